#pragma once

// Loudspeaker meetings drawn from a seed, for judging the echo canceller on scenes it was not
// tuned on: a room (reverberation time, how much of its sound lies beyond the filter's taps, how
// late and how loud the echo reaches the microphone), two voices, and turns that go back and forth
// quickly or run long, with or without the user talking over the far end.

#include "tst_echo_signals.h"

#include <QString>

#include <complex>

namespace EchoSignals {

/** @brief How long each meeting lasts, and from when the echo removed is judged (the delay found, the room learnt). */
constexpr double meetingSeconds = 12.0;
constexpr double meetingJudgedFrom = 4.0;
/** @brief The meetings judged by the tests: never used while the canceller's thresholds were chosen. */
constexpr unsigned heldOutMeetingSeeds[] = {811, 829, 853, 877, 907, 929, 953, 977};
/** @brief Meetings whose rooms have early reflections as strong as the direct sound, or stronger. */
constexpr unsigned strongReflectionMeetingSeeds[] = {101, 102, 103, 104, 105, 106};

/** @brief x * h through the FFT, in blocks (overlap-add): rooms of half a second cost milliseconds. */
inline QVector<float> convolveFast(const QVector<float> &x, const QVector<float> &h)
{
    using Complex = std::complex<double>;
    const auto transform = [](std::vector<Complex> &a, bool inverse) {
        const qsizetype n = static_cast<qsizetype>(a.size());
        for (qsizetype i = 1, j = 0; i < n; ++i) {
            qsizetype bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(a[i], a[j]);
        }
        for (qsizetype length = 2; length <= n; length <<= 1) {
            const Complex root = std::polar(1.0, (inverse ? 2.0 : -2.0) * M_PI / static_cast<double>(length));
            for (qsizetype i = 0; i < n; i += length) {
                Complex w(1.0, 0.0);
                for (qsizetype k = 0; k < length / 2; ++k) {
                    const Complex u = a[i + k];
                    const Complex v = a[i + k + length / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + length / 2] = u - v;
                    w *= root;
                }
            }
        }
    };
    QVector<float> y(x.size(), 0.0f);
    if (h.isEmpty() || x.isEmpty())
        return y;
    qsizetype size = 1;
    while (size < 2 * h.size())
        size <<= 1;
    const qsizetype step = size - h.size() + 1;
    std::vector<Complex> response(size);
    std::copy(h.cbegin(), h.cend(), response.begin());
    transform(response, false);
    std::vector<Complex> part(size);
    for (qsizetype from = 0; from < x.size(); from += step) {
        std::fill(part.begin(), part.end(), Complex());
        const qsizetype count = std::min(step, x.size() - from);
        std::copy(x.cbegin() + from, x.cbegin() + from + count, part.begin());
        transform(part, false);
        for (qsizetype k = 0; k < size; ++k)
            part[k] *= response[k];
        transform(part, true);
        for (qsizetype k = 0; k < size && from + k < y.size(); ++k)
            y[from + k] += static_cast<float>(part[k].real() / static_cast<double>(size));
    }
    return y;
}

/**
 * @brief A voice from @p seed: a pitch between 85 and 240 Hz, voiced syllables shaped by three
 * formants that change from syllable to syllable, some unvoiced ones, pauses between syllables
 * and words, at @p level root mean square while it sounds.
 */
inline QVector<float> voice(qsizetype count, unsigned seed, float level)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    QVector<float> out(count, 0.0f);
    const double pitch = 85.0 + 155.0 * uniform(random);
    const double syllable = 0.12 + 0.16 * uniform(random); // mean length, seconds
    const double tilt = 0.85 + 0.12 * uniform(random);     // how dark the voice is
    double phase = 0.0;
    double source = 0.0;
    qsizetype i = static_cast<qsizetype>(0.05 * sampleRate * uniform(random));
    while (i < count) {
        const auto length = static_cast<qsizetype>(syllable * (0.5 + uniform(random)) * sampleRate);
        const bool voiced = uniform(random) < 0.8;
        // Three formants in cascade, each of unit gain at 0 Hz (as a vocal tract shapes its source).
        const double formants[3] = {300.0 + 500.0 * uniform(random), 900.0 + 1400.0 * uniform(random), 2300.0 + 900.0 * uniform(random)};
        double coefficients[3][3];
        for (int f = 0; f < 3; ++f) {
            const double radius = std::exp(-M_PI * (80.0 + 120.0 * uniform(random)) / sampleRate);
            const double c = 2.0 * radius * std::cos(2.0 * M_PI * formants[f] / sampleRate);
            coefficients[f][0] = 1.0 - c + radius * radius;
            coefficients[f][1] = c;
            coefficients[f][2] = -radius * radius;
        }
        double state[3][2] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
        const double glide = 1.0 + 0.15 * (uniform(random) - 0.5); // the pitch moves over the syllable
        for (qsizetype n = 0; n < length && i + n < count; ++n) {
            const double t = static_cast<double>(n) / static_cast<double>(length);
            double excitation = 0.0;
            if (voiced) {
                phase += pitch * (1.0 + (glide - 1.0) * t) / sampleRate;
                if (phase >= 1.0) {
                    phase -= 1.0;
                    excitation = 1.0;
                }
                excitation += 0.02 * noise(random); // breath
            } else {
                excitation = 0.1 * noise(random);
            }
            source = tilt * source + (1.0 - tilt) * excitation;
            double sum = voiced ? source : excitation - source; // a fricative: the bright part of the noise
            for (int f = 0; f < 3; ++f) {
                const double y = coefficients[f][0] * sum + coefficients[f][1] * state[f][0] + coefficients[f][2] * state[f][1];
                state[f][1] = state[f][0];
                state[f][0] = y;
                sum = y;
            }
            const double envelope = std::sin(M_PI * t) * std::min(1.0, 4.0 * std::min(t, 1.0 - t) + 0.2);
            out[i + n] = static_cast<float>(sum * envelope);
        }
        i += length;
        // A short gap between syllables, now and then a pause between words.
        i += static_cast<qsizetype>((uniform(random) < 0.2 ? 0.2 + 0.3 * uniform(random) : 0.01 + 0.08 * uniform(random)) * sampleRate);
    }
    double power = 0.0;
    qsizetype sounding = 0;
    for (float s : out) {
        power += static_cast<double>(s) * s;
        sounding += s != 0.0f;
    }
    const double scale = sounding > 0 && power > 0.0 ? level / std::sqrt(power / static_cast<double>(sounding)) : 0.0;
    for (float &s : out)
        s = static_cast<float>(s * scale);
    return out;
}

struct Span
{
    double from;
    double to;
};

/** @brief A meeting through a loudspeaker, with what it was made of. */
struct Meeting
{
    Scene scene;
    QList<Span> farTurns;
    QList<Span> nearTurns;
    QVector<float> room; // the echo path after its delay
    double rt60 = 0.0;
    double delaySeconds = 0.0;
    double echoDb = 0.0;        // the echo's level against the far end's
    double tailDb = 0.0;        // the room's energy beyond the filter's taps against all of it
    double nearToEchoDb = 0.0;  // the user's voice against the echo, while each sounds
    bool shortTurns = false;
    bool doubleTalk = false;

    /** @brief One line for reports. */
    [[nodiscard]] QString describe() const
    {
        return QStringLiteral("RT60 %1 s, tail %2 dB, echo %3 ms late at %4 dB, voice %5 dB over echo, %6 turns%7")
            .arg(rt60, 0, 'f', 2)
            .arg(tailDb, 0, 'f', 1)
            .arg(delaySeconds * 1000.0, 0, 'f', 0)
            .arg(echoDb, 0, 'f', 1)
            .arg(nearToEchoDb, 0, 'f', 1)
            .arg(shortTurns ? QStringLiteral("short") : QStringLiteral("long"))
            .arg(doubleTalk ? QStringLiteral(", double talk") : QString());
    }
};

/** @brief Whether sample @p i lies within one of @p spans, widened by @p margin seconds after each. */
inline bool within(const QList<Span> &spans, qsizetype i, double margin = 0.0)
{
    const double t = static_cast<double>(i) / sampleRate;
    return std::any_of(spans.cbegin(), spans.cend(), [&](const Span &s) { return t >= s.from && t < s.to + margin; });
}

/**
 * @brief A room of reverberation time 0.1 to 0.6 s: the direct sound, early reflections within
 * 12 ms, then a diffuse tail whose level against the direct sound varies from room to room.
 * Scaled so that speech through it comes out @p gainDb below what was played.
 */
inline QVector<float> randomRoom(std::mt19937 &random, double rt60, double gainDb)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const auto length = static_cast<qsizetype>(std::min(0.7, rt60 * 1.1) * sampleRate); // about -65 dB at the end
    QVector<float> h(length, 0.0f);
    h[0] = 1.0f;
    const int reflections = 4 + static_cast<int>(6 * uniform(random));
    for (int r = 0; r < reflections; ++r) {
        const auto at = static_cast<qsizetype>((1.0 + 11.0 * uniform(random)) * sampleRate / 1000.0);
        h[at] += static_cast<float>((uniform(random) < 0.5 ? -1.0 : 1.0) * (0.2 + 0.5 * uniform(random)));
    }
    const double diffuse = 0.006 + 0.02 * uniform(random); // from a close loudspeaker to a far one
    const double decay = std::log(1000.0) / (rt60 * sampleRate);
    const auto onset = static_cast<qsizetype>(0.003 * sampleRate);
    for (qsizetype k = onset; k < length; ++k)
        h[k] += static_cast<float>(diffuse * noise(random) * std::exp(-decay * static_cast<double>(k)) * std::min(1.0, double(k - onset) / 96.0));
    return scaledTo(h, gainDb);
}

/**
 * @brief @p seconds of a meeting drawn from @p seed. Short turns go back and forth every 1 to 3 s;
 * long ones let the far end talk for 4 to 8 s with the user answering briefly. Without
 * @p doubleTalk the user talks only in the far end's pauses; with it, most of the user's turns
 * start while the far end is still talking, for 0.6 to 2 s. The same seed gives the same room,
 * voices and levels either way.
 */
inline Meeting makeMeeting(unsigned seed, double seconds, bool doubleTalk)
{
    std::mt19937 random(seed * 7919u + 17u);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto between = [&](double low, double high) { return low + (high - low) * uniform(random); };
    Meeting m;
    m.doubleTalk = doubleTalk;
    m.rt60 = between(0.1, 0.6);
    m.delaySeconds = between(0.020, 0.200);
    m.echoDb = -between(6.0, 20.0);
    m.nearToEchoDb = between(-4.0, 10.0);
    m.shortTurns = uniform(random) < 0.5;
    m.room = randomRoom(random, m.rt60, m.echoDb);
    double all = 0.0;
    double beyond = 0.0;
    for (qsizetype k = 0; k < m.room.size(); ++k) {
        const double p = static_cast<double>(m.room[k]) * m.room[k];
        all += p;
        if (k >= 1024)
            beyond += p;
    }
    m.tailDb = 10.0 * std::log10(std::max(beyond, 1e-30) / all);

    // Turns: the far end opens; the user answers after a pause, or over the far end's last words.
    double t = between(0.1, 0.4);
    while (t < seconds) {
        const double far = m.shortTurns ? between(1.0, 3.0) : between(4.0, 8.0);
        const Span farTurn{t, std::min(seconds, t + far)};
        m.farTurns.append(farTurn);
        const double near = m.shortTurns ? between(1.0, 3.0) : between(1.0, 2.5);
        const bool over = doubleTalk && uniform(random) < 0.8;
        const double nearFrom = over ? farTurn.to - between(0.6, std::min(2.0, far - 0.3)) : farTurn.to + between(0.15, 0.6);
        const Span nearTurn{nearFrom, std::min(seconds, std::max(nearFrom + near, farTurn.to + 0.3))};
        if (nearTurn.from < seconds)
            m.nearTurns.append(nearTurn);
        t = nearTurn.to + between(0.1, 0.6);
    }

    const auto count = static_cast<qsizetype>(seconds * sampleRate);
    const unsigned farVoice = static_cast<unsigned>(random());
    const unsigned nearVoice = static_cast<unsigned>(random());
    const auto gate = [&](const QVector<float> &signal, const QList<Span> &spans) {
        QVector<float> out(count, 0.0f);
        const double fade = 0.010 * sampleRate;
        for (const Span &span : spans) {
            const auto from = static_cast<qsizetype>(span.from * sampleRate);
            const auto to = std::min(count, static_cast<qsizetype>(span.to * sampleRate));
            for (qsizetype i = from; i < to; ++i)
                out[i] = signal[i] * static_cast<float>(std::min(1.0, std::min<double>(i - from, to - 1 - i) / fade));
        }
        return out;
    };
    Scene &scene = m.scene;
    scene.speaker = gate(voice(count, farVoice, 0.15f), m.farTurns);
    const QVector<float> heard = convolveFast(scene.speaker, m.room);
    const auto delay = static_cast<qsizetype>(m.delaySeconds * sampleRate);
    scene.echo = QVector<float>(count, 0.0f);
    for (qsizetype i = delay; i < count; ++i)
        scene.echo[i] = heard[i - delay];
    // The user's voice at the microphone, nearToEchoDb over the echo of the far end's voice.
    const float echoLevel = static_cast<float>(0.15 * std::pow(10.0, m.echoDb / 20.0));
    const QVector<float> nearVoiceSamples = voice(count, nearVoice, echoLevel * static_cast<float>(std::pow(10.0, m.nearToEchoDb / 20.0)));
    scene.nearEnd = gate(nearVoiceSamples, m.nearTurns);
    std::normal_distribution<float> hiss(0.0f, static_cast<float>(std::pow(10.0, -between(70.0, 60.0) / 20.0)));
    scene.microphone.resize(count);
    for (qsizetype i = 0; i < count; ++i) {
        scene.nearEnd[i] += hiss(random);
        scene.microphone[i] = scene.echo[i] + scene.nearEnd[i];
    }
    return m;
}

/** @brief The system audio as the microphone hears it: delayed by the meeting's true echo delay. */
inline QVector<float> trulyDelayed(const Meeting &m)
{
    const auto delay = static_cast<qsizetype>(m.delaySeconds * sampleRate);
    QVector<float> out(m.scene.speaker.size(), 0.0f);
    for (qsizetype i = delay; i < out.size(); ++i)
        out[i] = m.scene.speaker[i - delay];
    return out;
}

/**
 * @brief Echo removed (dB) from @p fromSeconds on where only the far end talks: the echo's energy over
 * what @p output keeps of it, outside the user's turns (and 0.2 s after each, the room still ringing
 * with the user's voice is no echo but its stretch is not single talk either).
 */
inline double singleTalkErle(const Meeting &m, const QVector<float> &output, double fromSeconds)
{
    double echo = 0.0;
    double left = 0.0;
    const qsizetype to = std::min(output.size(), m.scene.echo.size());
    for (auto i = static_cast<qsizetype>(fromSeconds * sampleRate); i < to; ++i) {
        if (within(m.nearTurns, i, 0.2) || !within(m.farTurns, i, 0.3))
            continue;
        const double residual = output[i] - m.scene.nearEnd[i];
        echo += static_cast<double>(m.scene.echo[i]) * m.scene.echo[i];
        left += residual * residual;
    }
    return 10.0 * std::log10(std::max(echo, 1e-30) / std::max(left, 1e-30));
}

/**
 * @brief While both talk (from @p fromSeconds on): the user's voice over everything else @p output
 * holds (the echo left and whatever the filter did to the voice), in dB.
 */
inline double doubleTalkVoice(const Meeting &m, const QVector<float> &output, double fromSeconds)
{
    double voiceEnergy = 0.0;
    double other = 0.0;
    const qsizetype to = std::min(output.size(), m.scene.echo.size());
    for (auto i = static_cast<qsizetype>(fromSeconds * sampleRate); i < to; ++i) {
        if (!within(m.nearTurns, i) || !within(m.farTurns, i))
            continue;
        const double error = output[i] - m.scene.nearEnd[i];
        voiceEnergy += static_cast<double>(m.scene.nearEnd[i]) * m.scene.nearEnd[i];
        other += error * error;
    }
    return 10.0 * std::log10(std::max(voiceEnergy, 1e-30) / std::max(other, 1e-30));
}

} // namespace EchoSignals
