#pragma once

#include "AudioBuffer.h"

#include <QVector>

#include <deque>
#include <optional>

/**
 * @brief Maps a stream's sample positions to wall-clock time from the arrival times of its blocks.
 *
 * Delivery only ever delays a block, so the earliest arrival relative to its sample count over the
 * last few seconds is the best estimate of when the samples were captured. A block that arrives far
 * later than the samples account for (a gap: the stream was stopped or lost audio) starts over.
 */
class SampleClock
{
public:
    explicit SampleClock(double sampleRate = 48000.0)
        : m_sampleRate(sampleRate)
    {
    }

    /** @brief A block whose last sample has position @p endPosition - 1 arrived at @p arrivalMs. */
    void addBlock(qint64 endPosition, qint64 arrivalMs);
    /** @brief The estimated capture time (ms since the epoch) of @p position. */
    [[nodiscard]] double timeOfPosition(qint64 position) const;
    /** @brief The sample position captured at @p msecs. */
    [[nodiscard]] double positionAtTime(double msecs) const;
    [[nodiscard]] bool isValid() const { return !m_window.empty(); }
    void clear() { m_window.clear(); }

    static constexpr qint64 windowMs = 5000;
    static constexpr double gapMs = 100.0;

private:
    struct Entry
    {
        qint64 arrivalMs;
        double offsetMs; // arrival minus the duration of the samples before it
    };
    double m_sampleRate;
    std::deque<Entry> m_window; // offsets increase from front to back; the front is the minimum
};

/**
 * @brief Recent system audio indexed by absolute sample position, so that each microphone block
 * is filtered against the system audio that played at the same time.
 */
class EchoReferenceBuffer
{
public:
    /** @brief About 2.7 s at 48 kHz: far more than the alignment needs. */
    static constexpr qsizetype capacity = 1 << 17;

    EchoReferenceBuffer();

    /** @brief Appends a system-audio block; non-finite samples are stored as silence. */
    void appendSpeaker(const AudioBuffer &block);

    /**
     * @brief Registers @p block on the microphone clock and fills @p window with the reference
     * aligned with it, @p delay samples earlier than the capture times say (the echo path's delay):
     * @p historyLength samples before its first sample, then one per sample, 0 where no system audio
     * is known. @p undelayed, when given, receives the system audio captured at the block's own
     * sample times (0 where none). Returns false (and leaves @p window alone) when no system audio
     * covers any sample of the block, delayed or not.
     */
    bool alignMicrophone(const AudioBuffer &block, qsizetype historyLength, QVector<float> &window, qsizetype delay = 0,
                         QVector<float> *undelayed = nullptr);

    /** @brief True when some system audio has been stored since the last clear. */
    [[nodiscard]] bool hasReference() const { return m_end > m_start; }
    [[nodiscard]] qint64 startPosition() const { return m_start; }
    [[nodiscard]] qint64 endPosition() const { return m_end; }
    void clear();

private:
    static qint64 arrivalMs(const AudioBuffer &block);
    // Known system audio of positions [first, first + size) into out, silence elsewhere.
    void copyRange(qint64 first, qsizetype size, float *out) const;

    QVector<float> m_ring;
    qint64 m_start = 0; // oldest kept position
    qint64 m_end = 0;   // one past the newest position
    qint64 m_micEnd = 0;
    SampleClock m_speakerClock;
    SampleClock m_micClock;
};
