#pragma once

// AccumulatedChunk lives in its own header, AccumulatedChunk.h, included here.
#include "AccumulatedChunk.h"
#include "AudioBuffer.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <limits>
#include <optional>

/**
 * @brief Cuts each live stream into speech chunks: at a pause after speech, or at 10 s, keeping
 * the last 1.5 s as the start of the next chunk. Microphone and system audio are kept apart.
 * Only audio that holds new speech (marked since the previous cut) leaves as a chunk: 10 s without
 * speech are dropped (the last 1.5 s stay as the lead-in of the next phrase), so is the pause after
 * a phrase whose end the previous cut already took, and a flush without new speech cuts nothing.
 * Sample counts assume 48 kHz. Not thread-safe: call from one thread (the GUI thread).
 */
class AudioBufferAccumulator
{
public:
    AudioBufferAccumulator() = default;

    /** @brief Adds one microphone block; returns a chunk when one is cut. */
    std::optional<AccumulatedChunk> accumulateMicWithVAD(const AudioBuffer &buffer, bool isSpeech);
    /** @brief Adds one system-audio block; returns a chunk when one is cut. */
    std::optional<AccumulatedChunk> accumulateSpeakerWithVAD(const AudioBuffer &buffer, bool isSpeech);

    /**
     * @brief Cuts all pending microphone samples (no overlap kept) when there are at least
     * @p minDuration seconds and they hold new speech.
     */
    std::optional<AccumulatedChunk> flushMicrophoneBufferWithMinDuration(double minDuration);
    /** @brief flushMicrophoneBufferWithMinDuration(1.0). */
    std::optional<AccumulatedChunk> flushMicrophoneBuffer();
    /** @brief flushMicrophoneBufferWithMinDuration(0.3). */
    std::optional<AccumulatedChunk> forceFlushMicrophoneBuffer();
    /** @brief Cuts all pending system-audio samples when there is at least 1 s of them holding new speech. */
    std::optional<AccumulatedChunk> flushSpeakerBuffer();

    /** @brief Forgets everything pending on both streams and restarts the chunk numbering. */
    void clearBuffers();

    [[nodiscard]] qsizetype getMicrophoneBufferSize() const { return m_mic.buffer.size(); }
    [[nodiscard]] qsizetype getSpeakerBufferSize() const { return m_speaker.buffer.size(); }
    /** @brief Pending microphone seconds at 48 kHz. */
    [[nodiscard]] double getMicrophoneBufferDuration() const;
    /** @brief Pending system-audio seconds at 48 kHz. */
    [[nodiscard]] double getSpeakerBufferDuration() const;

    static constexpr qint64 sampleRate = 48000;
    static constexpr double maxBufferSeconds = 15.0;
    static constexpr double overlapSeconds = 1.5;
    static constexpr qint64 pauseThreshold = 15;
    static constexpr double minSpeechSeconds = 1.0;
    static constexpr double maxChunkSeconds = 10.0;

private:
    struct Stream
    {
        explicit Stream(const char *streamName)
            : name(streamName)
        {
        }
        const char *name; // "mic" or "speaker", for log lines
        QVector<float> buffer;
        std::optional<QDateTime> firstSpeechTime;
        // Set when the previous chunk was cut at its length limit in the middle of speech: the
        // next chunk's speech, once the detector marks it, goes on from that cut; without a mark
        // before the pause the phrase ended there.
        std::optional<QDateTime> speechContinuesFrom;
        // The end of the newest speech block since the previous cut.
        std::optional<QDateTime> lastSpeechTime;
        // When the newest block's last sample was captured: a flush cuts there.
        std::optional<QDateTime> lastBlockTime;
        // Samples added since the end of the newest speech block (any chunk).
        qsizetype samplesSinceSpeech = std::numeric_limits<qsizetype>::max() / 2;
        // The pending samples begin with this many samples of a previous chunk's tail that may hold speech.
        qsizetype overlapSpeechSamples = 0;
        bool speechStarted = false;
        qint64 silenceFrameCount = 0;
        qint64 chunkCounter = 0;
    };

    std::optional<AccumulatedChunk> accumulate(Stream &stream, const AudioBuffer &buffer, bool isSpeech);
    std::optional<AccumulatedChunk> flush(Stream &stream, qsizetype minSamples, const QString &minText);
    static AccumulatedChunk takeChunk(Stream &stream, qsizetype keepSamples, bool speechGoesOn, const QDateTime &cutTime);
    /** Speech was marked since the previous cut, or goes on from it: silence now counts toward a pause. */
    static bool holdsSpeech(const Stream &stream) { return stream.speechStarted || stream.speechContinuesFrom.has_value(); }
    static void dropSilence(Stream &stream);
    /** Keeps the newest @p keep samples of @p source as the head of the next chunk. */
    static void keepTail(Stream &stream, const QVector<float> &source, qsizetype keep);

    Stream m_mic{"mic"};
    Stream m_speaker{"speaker"};
};
