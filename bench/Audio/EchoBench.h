#pragma once

// What the echo benchmarks share: one core and the thread's CPU time for the figures, the
// synthetic streams cut into stamped blocks as capture delivers them, and the three cancellers
// run over the same microphone and system audio (ours as the application feeds it, our bare
// NLMS filter, speexdsp's).

#include "AudioBuffer.h"

#include <QList>
#include <QVector>

#include <utility>

namespace EchoBench {

/** @brief Moves this thread to the last processor it may use (the first usually takes the interrupts). */
bool pinToOneCore();

/** @brief CPU time of this thread in seconds: meaningful on a machine busy with other work. */
double threadSeconds();

/** @brief Block @p k of @p samples, stamped (in UTC) with the moment its last sample was captured. */
AudioBuffer stampedBlock(const QVector<float> &samples, qsizetype k, AudioSource source);

/** @brief System audio and microphone cut into the stamped blocks a capture delivers. */
struct Blocks
{
    QList<AudioBuffer> speaker;
    QList<AudioBuffer> microphone;
};
Blocks stampedBlocks(const QVector<float> &speaker, const QVector<float> &microphone);

struct Run
{
    QVector<float> output;
    double timesRealTime = 0.0;
    qsizetype measuredDelay = -1; // our canceller's last measured echo delay (48 kHz samples)
};

/**
 * @brief Our canceller as the application runs it: each system-audio block, then the microphone
 * block captured at the same time; @p speaker is what it gets as system audio.
 */
Run runCanceller(const QVector<float> &speaker, const QVector<float> &microphone);

/**
 * @brief Our canceller behind the application's pipeline coordinator, fed with liveBlocks():
 * the output is the microphone as the recording receives it.
 */
Run runLive(const QVector<float> &speaker, const QVector<float> &microphone, unsigned seed);

/** @brief The NLMS filter alone, adapting all the time, against @p reference aligned with @p microphone. */
Run runFilter(const QVector<float> &reference, const QVector<float> &microphone);

/** @brief speexdsp's canceller on 16-bit samples, @p frameSize per call, @p filterLength taps of tail. */
Run runSpeex(const QVector<float> &speaker, const QVector<float> &microphone, int frameSize, int filterLength);

/** @brief The fastest of @p times runs. */
template<typename F>
Run fastestOf(int times, F run)
{
    Run result = run();
    for (int i = 1; i < times; ++i) {
        Run again = run();
        if (again.timesRealTime > result.timesRealTime)
            result = std::move(again);
    }
    return result;
}

} // namespace EchoBench
