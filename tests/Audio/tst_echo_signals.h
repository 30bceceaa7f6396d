#pragma once

// Synthetic echo scenes shared by the echo-canceller tests and benchmark: a speech-like
// loudspeaker signal, its echo through a short room response, and near-end speech.

#include <QVector>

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

} // namespace EchoSignals
