#pragma once

#include "MeetingContext.h"
#include "RecordingData.h"
#include "StreamingWavWriter.h"
#include "Transcription.h"
#include "TranscriptionBubble.h"

#include <QDateTime>
#include <QObject>
#include <QVector>

#include <memory>
#include <optional>

/**
 * @brief Everything of the recording in progress until it is saved or thrown away: the record id,
 * the "mic.wav" and "speaker.wav" writers with their sample counters, and the saved transcript.
 *
 * Both files keep one timeline: a side whose stream captured nothing for more than awayAfterMs
 * while the other side went on (a lost device, an audio server back with one side first, system
 * audio that comes late) gets silence for that time where its capture stopped, when it is back or
 * at the end, so that a sample index means the same moment in both files. What a side missed is
 * judged by when its blocks were captured, not by when they arrived: a side whose blocks come late
 * and all at once (a busy machine) missed nothing. The silence never exceeds what the other side
 * recorded meanwhile, so a step of the system clock is no absence.
 *
 * Audio goes straight to disk as it arrives, so memory does not grow with the recording. Each saved
 * bubble follows one live bubble (same speaker and same start), and its time and sample span run from
 * where its speech began in its own file to where its speech ended (the live bubble's end); a live
 * bubble without an end is taken to end where its file stood when its text arrived. A failed write
 * is reported once (writeFailed) and stops the writing until the recording is resumed, so a full
 * disk neither floods the log nor leaves holes in the middle of a file. GUI thread only.
 */
class AudioRecordingBuffer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    static constexpr int sampleRate = 48000;
    /**
     * @brief How long a side's capture may stop before it counts as away and the time is filled
     * with silence: a stream that drops a period or two on a busy machine is left alone.
     */
    static constexpr qint64 awayAfterMs = 1000;

    /** @brief @p recordingsFolder: where record folders are made; empty means the record file storage's. */
    explicit AudioRecordingBuffer(const QString &recordingsFolder = {}, QObject *parent = nullptr);
    ~AudioRecordingBuffer() override;

    /** @brief Makes a new record id and opens its "mic.wav"; false with @p error when that fails. */
    bool startRecording(const std::optional<MeetingContext> &eventContext, QString *error = nullptr);
    void pauseRecording();
    void resumeRecording();

    /**
     * @brief Writes one processed microphone block while recording; false with @p error on a write
     * error. @p capturedAt: when its last sample was captured (invalid: now).
     */
    bool appendMicrophoneAudio(const QVector<float> &samples, const QDateTime &capturedAt = {}, QString *error = nullptr);
    /** @brief Writes one system-audio block while recording; the first one creates "speaker.wav". */
    bool appendSpeakerAudio(const QVector<float> &samples, const QDateTime &capturedAt = {}, QString *error = nullptr);

    /** @brief Takes the newest live bubble after every change of the live transcript. */
    void updateLastTranscription(const Transcription &transcription);
    /**
     * @brief Takes the whole live transcript after a change: text merged into an older bubble and a
     * bubble inserted before the newest reach the saved transcript too, not only the newest bubble.
     */
    void updateTranscriptions(const QList<Transcription> &live);
    /** @brief Adds a saved bubble for @p transcription. */
    void appendTranscription(const Transcription &transcription);

    /**
     * @brief Completes both files and returns the recording; nullopt with no @p error when none was
     * started, nullopt with @p error when a writer could not be completed (everything stays held).
     */
    std::optional<RecordingData> finalize(QString *error = nullptr);
    /** @brief Drops the recording and removes its folder in the background. */
    void discard();

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] std::optional<QString> recordId() const { return m_recordId; }
    [[nodiscard]] QString recordFolder() const;
    [[nodiscard]] qint64 currentMicSampleIndex() const { return m_micSamples; }
    [[nodiscard]] qint64 currentSpeakerSampleIndex() const { return m_speakerSamples; }
    [[nodiscard]] const QList<TranscriptionBubble> &bubbles() const { return m_bubbles; }
    [[nodiscard]] std::optional<QDateTime> recordingStartTime() const { return m_startTime; }

    std::optional<QString> detectedLanguage;
    std::optional<MeetingContext> eventContext;
    /** @brief Set when the save could not wait for the last speech's text; the record is marked. */
    bool transcriptIncomplete = false;

    /** @brief Why a file stopped taking audio (a full disk); empty while writing works. */
    [[nodiscard]] QString writeError() const { return m_writeError; }

Q_SIGNALS:
    void isRecordingChanged();
    /**
     * @brief The first write of the recording that failed (a full or read-only disk). What was
     * written stays in the files; nothing more is written until the recording is resumed.
     */
    void writeFailed(const QString &error);

private:
    /** Where a file stood at a moment: milliseconds since the start and samples written by then. */
    struct Anchor
    {
        qint64 ms;
        qint64 samples;
    };
    struct Stream
    {
        std::unique_ptr<StreamingWavWriter> writer;
        qint64 *counter;
        QVector<Anchor> anchors;
        /** How far the other file was ahead of this one at this one's last block. */
        qint64 otherAhead = 0;
        /** When this side's first and last captured samples were taken (ms since the start), since the start or the resumption. */
        std::optional<qint64> firstMs;
        std::optional<qint64> lastMs;
    };

    /** @p atMs: the time the block's last sample is known by (none: now), where it is remembered. */
    bool append(Stream &stream, const QVector<float> &samples, QString *error, std::optional<qint64> atMs = std::nullopt);
    /** Writes one block that @p stream captured, keeping both files on one timeline. */
    bool appendCaptured(Stream &stream, Stream &other, const QVector<float> &samples, const QDateTime &capturedAt, QString *error);
    /**
     * Fills @p stream with silence for the time from its last captured sample (or, before its
     * first, from @p other's first) to @p untilMs, when that is longer than awayAfterMs and @p other
     * went on meanwhile.
     */
    bool keepInStep(Stream &stream, const Stream &other, qint64 untilMs, QString *error);
    /** While recording, fills either side that stopped before the other one with silence up to the other's end. */
    bool keepBothInStep(QString *error);
    void reportWriteFailure(const QString &error);
    void setRecording(bool recording);
    [[nodiscard]] qint64 msSinceStart(const QDateTime &at) const;
    [[nodiscard]] Stream &streamFor(const QString &source);
    [[nodiscard]] const Stream &streamFor(const QString &source) const;
    /** The end of @p transcription's audio (ms since the start, sample of its file), or none when unknown. */
    [[nodiscard]] std::optional<Anchor> audioEnd(const Transcription &transcription) const;
    /** The sample of @p stream's file that was being captured @p ms after the start. */
    [[nodiscard]] qint64 sampleAt(const Stream &stream, qint64 ms) const;
    void finalizePreviousBubble();
    [[nodiscard]] qsizetype savedIndexOf(const Transcription &transcription) const;
    void insertEarlierTranscription(const Transcription &transcription);
    void clearBubbles();

    QString m_recordingsFolder;
    std::optional<QString> m_recordId;
    qint64 m_micSamples = 0;
    qint64 m_speakerSamples = 0;
    Stream m_mic{nullptr, &m_micSamples, {}};
    Stream m_speaker{nullptr, &m_speakerSamples, {}};
    QList<TranscriptionBubble> m_bubbles;
    /** Beside each saved bubble: the start of the live bubble it follows (with its source, its key). */
    QList<QDateTime> m_liveStarts;
    /** Beside each saved bubble: whether its end came from its live bubble's audio (never moved to "now"). */
    QList<bool> m_endKnown;
    std::optional<QDateTime> m_startTime;
    bool m_isRecording = false;
    QString m_writeError;
};
