#pragma once

// Synthetic echo scenes shared by the echo-canceller tests and benchmark: a speech-like
// loudspeaker signal, its echo through a short room response, and near-end speech; and the two
// streams cut into blocks with the timing of the live capture.

#include "AdaptiveFilter.h"
#include "AudioBuffer.h"

#include <QList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <random>

namespace EchoSignals {

constexpr double sampleRate = 48000.0;
constexpr qsizetype blockSize = 1024;

/** @brief Coloured noise under a syllable-rate envelope with short pauses: close enough to speech for an adaptive filter. */
inline QVector<float> speechLike(qsizetype count, unsigned seed, float level = 0.2f)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    QVector<float> out(count);
    float low = 0.0f;
    float band = 0.0f;
    const double syllable = 3.0 + (seed % 5) * 0.4; // Hz
    for (qsizetype i = 0; i < count; ++i) {
        // Two one-pole stages give a spectrum falling off above a few hundred hertz, as voices do.
        low = 0.9f * low + 0.1f * noise(random);
        band = 0.6f * band + 0.4f * low;
        const double t = static_cast<double>(i) / sampleRate;
        const double envelope = std::max(0.0, std::sin(2.0 * M_PI * syllable * t)) * (0.6 + 0.4 * std::sin(2.0 * M_PI * 0.3 * t));
        out[i] = static_cast<float>(level * 4.0 * band * envelope);
    }
    return out;
}

/** @brief A small room: 2.5 ms direct path, then decaying reflections; 0.5 overall gain; 408 taps. */
inline QVector<float> roomResponse()
{
    QVector<float> h(408, 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sign(-1.0f, 1.0f);
    h[120] = 0.5f;
    for (qsizetype k = 121; k < h.size(); ++k)
        h[k] = 0.25f * sign(random) * std::exp(-static_cast<float>(k - 120) / 60.0f);
    return h;
}

inline QVector<float> convolve(const QVector<float> &x, const QVector<float> &h)
{
    QVector<float> y(x.size(), 0.0f);
    for (qsizetype i = 0; i < x.size(); ++i) {
        float sum = 0.0f;
        const qsizetype taps = std::min<qsizetype>(h.size(), i + 1);
        for (qsizetype k = 0; k < taps; ++k)
            sum += h[k] * x[i - k];
        y[i] = sum;
    }
    return y;
}

struct Scene
{
    QVector<float> speaker;    // what the computer plays (the reference)
    QVector<float> echo;       // the part of the microphone that is loudspeaker sound
    QVector<float> nearEnd;    // the user's own voice
    QVector<float> microphone; // echo + near end
};

/** @brief @p seconds of echo; from @p talkFrom to @p talkTo seconds the user talks over it (none when negative). */
inline Scene makeScene(double seconds, double talkFrom = -1.0, double talkTo = 1e9)
{
    const auto count = static_cast<qsizetype>(seconds * sampleRate);
    Scene scene;
    scene.speaker = speechLike(count, 1);
    scene.echo = convolve(scene.speaker, roomResponse());
    scene.nearEnd = QVector<float>(count, 0.0f);
    if (talkFrom >= 0.0) {
        const QVector<float> voice = speechLike(count, 2, 0.1f);
        const auto to = static_cast<qsizetype>(std::min(seconds, talkTo) * sampleRate);
        for (auto i = static_cast<qsizetype>(talkFrom * sampleRate); i < to; ++i)
            scene.nearEnd[i] = voice[i];
    }
    scene.microphone.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        scene.microphone[i] = scene.echo[i] + scene.nearEnd[i];
    return scene;
}

inline double energy(const float *x, qsizetype count)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

/** @brief Echo return loss enhancement in dB over [from, to): echo energy over residual-echo energy. */
inline double erle(const QVector<float> &echo, const QVector<float> &residualEcho, qsizetype from, qsizetype to)
{
    const double in = energy(echo.constData() + from, to - from);
    const double out = energy(residualEcho.constData() + from, to - from);
    return 10.0 * std::log10(in / std::max(out, 1e-30));
}

/** @brief @p h scaled so that speech through it comes out @p gainDb below what was played. */
inline QVector<float> scaledTo(QVector<float> h, double gainDb)
{
    double power = 0.0;
    for (float tap : h)
        power += static_cast<double>(tap) * tap;
    const double scale = std::pow(10.0, gainDb / 20.0) / std::sqrt(power);
    for (float &tap : h)
        tap = static_cast<float>(tap * scale);
    return h;
}

/**
 * @brief A room's impulse response of @p seconds: the direct sound at 0, a few early reflections,
 * then a diffuse tail falling by 60 dB in @p rt60 seconds; scaled so that speech through it comes
 * out @p gainDb below the original.
 */
inline QVector<float> roomImpulseResponse(double seconds, double rt60, double gainDb, unsigned seed = 11)
{
    const auto length = static_cast<qsizetype>(seconds * sampleRate);
    QVector<float> h(length, 0.0f);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_int_distribution<qsizetype> place(48, 480); // reflections 1 to 10 ms after the direct sound
    h[0] = 1.0f;
    for (int r = 0; r < 6; ++r)
        h[place(random)] += (r % 2 ? -0.5f : 0.5f) / static_cast<float>(r + 1);
    const double decay = std::log(1000.0) / (rt60 * sampleRate); // amplitude: -60 dB at rt60
    for (qsizetype k = 240; k < length; ++k)
        h[k] += 0.012f * noise(random) * static_cast<float>(std::exp(-decay * static_cast<double>(k)));
    return scaledTo(h, gainDb);
}

/** @brief y = x * h, by adding each tap's shifted copy (a loop the compiler vectorises). */
inline QVector<float> convolveLong(const QVector<float> &x, const QVector<float> &h)
{
    QVector<float> y(x.size(), 0.0f);
    for (qsizetype k = 0; k < h.size(); ++k) {
        const float tap = h[k];
        if (tap == 0.0f)
            continue;
        float *out = y.data() + k;
        const float *in = x.constData();
        const qsizetype n = x.size() - k;
        for (qsizetype i = 0; i < n; ++i)
            out[i] += tap * in[i];
    }
    return y;
}

/** @brief One stretch of a room scene: from @p fromSeconds on, the echo is @p delaySeconds late. */
struct DelayStretch
{
    double fromSeconds;
    double delaySeconds;
};

/**
 * @brief A loudspeaker heard through @p room, reaching the microphone with the delays of @p stretches
 * (the first starts at 0), the near end talking in [talkFrom, talkTo) seconds (each pair of @p talks),
 * over faint room noise (-66 dBFS). Scene::nearEnd holds the near end's voice plus the noise.
 * The far end talks throughout, or only in the turns of @p farTurns when given (10 ms fades).
 */
inline Scene makeRoomScene(double seconds, const QVector<float> &room, const QList<DelayStretch> &stretches,
                           const QList<std::pair<double, double>> &talks, const QList<std::pair<double, double>> &farTurns = {})
{
    const auto count = static_cast<qsizetype>(seconds * sampleRate);
    Scene scene;
    scene.speaker = speechLike(count, 1);
    if (!farTurns.isEmpty()) {
        QVector<float> turns(count, 0.0f);
        const double fade = 0.010 * sampleRate;
        for (const auto &[fromSeconds, toSeconds] : farTurns) {
            const auto from = static_cast<qsizetype>(fromSeconds * sampleRate);
            const auto to = std::min(count, static_cast<qsizetype>(toSeconds * sampleRate));
            for (qsizetype i = from; i < to; ++i)
                turns[i] = scene.speaker[i] * static_cast<float>(std::min(1.0, std::min<double>(i - from, to - 1 - i) / fade));
        }
        scene.speaker = turns;
    }
    const QVector<float> heard = convolveLong(scene.speaker, room);
    scene.echo = QVector<float>(count, 0.0f);
    for (qsizetype s = 0; s < stretches.size(); ++s) {
        const auto from = static_cast<qsizetype>(stretches[s].fromSeconds * sampleRate);
        const auto to = s + 1 < stretches.size() ? static_cast<qsizetype>(stretches[s + 1].fromSeconds * sampleRate) : count;
        const auto delay = static_cast<qsizetype>(stretches[s].delaySeconds * sampleRate);
        for (qsizetype i = std::max(from, delay); i < to; ++i)
            scene.echo[i] = heard[i - delay];
    }
    const QVector<float> voice = speechLike(count, 2, 0.1f);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    scene.nearEnd = QVector<float>(count, 0.0f);
    for (qsizetype i = 0; i < count; ++i)
        scene.nearEnd[i] = noise(random);
    for (const auto &[from, to] : talks) {
        for (auto i = static_cast<qsizetype>(from * sampleRate); i < std::min(count, static_cast<qsizetype>(to * sampleRate)); ++i)
            scene.nearEnd[i] += voice[i];
    }
    scene.microphone.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        scene.microphone[i] = scene.echo[i] + scene.nearEnd[i];
    return scene;
}

/**
 * @brief Both streams as the live capture hands them to the pipeline, in order of arrival: each
 * stream is read from the audio server in fragments (512 frames of the stereo output's monitor,
 * 1024 of the mono microphone) some time after its last sample was played or captured (the
 * monitor a little before: it hands over what the output renders ahead of playing it), with a
 * few milliseconds of jitter and now and then a read held up by a busy machine (for up to 400 ms),
 * which the next reads queue behind. The reads are cut into blocks of blockSize, each stamped in whole
 * milliseconds (from @p origin) with the read that completed it, as the capture stamps them.
 * @p seed draws the jitter. Sample i of @p speaker plays when sample i of @p microphone is captured.
 */
inline QList<AudioBuffer> liveBlocks(const QVector<float> &speaker, const QVector<float> &microphone, const QDateTime &origin,
                                     unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    struct Arrival
    {
        double readMs;
        AudioBuffer block;
    };
    QList<Arrival> arrivals;
    const auto deliver = [&](const QVector<float> &samples, qsizetype fragment, double latencyMs, AudioSource source) {
        double lastRead = -1e9;
        qsizetype cut = 0;
        for (qsizetype end = fragment; end <= samples.size(); end += fragment) {
            // A few milliseconds of scheduling, one read in thirty held up for up to 60 ms, and one
            // in three hundred for up to 400 ms (a machine busy with other work).
            double jitter = 3.0 * uniform(random);
            const double hold = uniform(random);
            if (hold < 1.0 / 300.0)
                jitter += 100.0 + 300.0 * uniform(random);
            else if (hold < 1.0 / 30.0)
                jitter += 5.0 + 55.0 * uniform(random);
            const double read = std::max(lastRead, static_cast<double>(end) * 1000.0 / sampleRate + latencyMs + jitter);
            lastRead = read;
            const QDateTime stamp = origin.addMSecs(static_cast<qint64>(std::floor(read)));
            for (; end - cut >= blockSize; cut += blockSize)
                arrivals.append({read, AudioBuffer(samples.mid(cut, blockSize), stamp, source)});
        }
    };
    deliver(speaker, blockSize / 2, -15.0, AudioSource::Speaker);
    deliver(microphone, blockSize, 10.0, AudioSource::Microphone);
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) { return a.readMs < b.readMs; });
    QList<AudioBuffer> blocks;
    blocks.reserve(arrivals.size());
    for (const Arrival &arrival : std::as_const(arrivals))
        blocks.append(arrival.block);
    return blocks;
}

/**
 * @brief The NLMS filter alone (no delay search, no guard) on @p reference already aligned with
 * @p microphone, block by block: what the guarded canceller is held against.
 */
inline QVector<float> bareFilter(const QVector<float> &reference, const QVector<float> &microphone)
{
    AdaptiveFilter filter;
    const qsizetype count = microphone.size() / blockSize;
    const qsizetype history = filter.filterLength() - 1;
    QVector<float> window(history + blockSize);
    QVector<float> output(count * blockSize);
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype first = k * blockSize - history; // the reference sample window[0] holds
        for (qsizetype j = 0; j < window.size(); ++j)
            window[j] = first + j >= 0 ? reference[first + j] : 0.0f;
        filter.processAligned(microphone.constData() + k * blockSize, blockSize, window.constData(), output.data() + k * blockSize);
    }
    return output;
}

} // namespace EchoSignals
