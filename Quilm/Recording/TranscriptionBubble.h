#pragma once

#include "AudioSource.h"
#include "Transcription.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

/**
 * @brief One turn of a saved transcript, with its time span from the start of the recording and
 * its span in samples (48 kHz) of its own stream's file ("mic.wav" or "speaker.wav").
 */
struct TranscriptionBubble
{
    /** @brief In-memory identity only: new on every creation and every read; never written. */
    QUuid id;
    /** @brief The raw source text as stored: "microphone" or "speaker" (kept unchanged when read). */
    QString source;
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
    /** @brief 0 when the bubble has no sample position. */
    qint64 startSampleIndex = 0;
    /** @brief 0 when the bubble has no sample position. */
    qint64 endSampleIndex = 0;

    TranscriptionBubble() : id(QUuid::createUuid()) { }
    TranscriptionBubble(AudioSource source_, QString text_, qint64 startMs_, qint64 endMs_,
                        qint64 startSampleIndex_, qint64 endSampleIndex_)
        : id(QUuid::createUuid())
        , source(AudioSources::rawValue(source_))
        , text(std::move(text_))
        , startMs(startMs_)
        , endMs(endMs_)
        , startSampleIndex(startSampleIndex_)
        , endSampleIndex(endSampleIndex_)
    {
    }

    /** @brief The older name of the start time. */
    [[nodiscard]] qint64 timestampMs() const { return startMs; }
    /** @brief Speaker only for exactly "speaker"; every other text is the microphone. */
    [[nodiscard]] AudioSource audioSource() const
    {
        return source == QLatin1String("speaker") ? AudioSource::Speaker : AudioSource::Microphone;
    }
    /** @brief True when 0 < startSampleIndex < endSampleIndex: the span re-transcription can use. */
    [[nodiscard]] bool hasSampleSpan() const { return 0 < startSampleIndex && startSampleIndex < endSampleIndex; }

    /** @brief A live-transcript bubble (new id) timed @c startMs after @p recordingStartTime. */
    [[nodiscard]] Transcription toTranscription(const QDateTime &recordingStartTime) const;

    /** @brief Exactly the six keys source, text, startMs, endMs, startSampleIndex, endSampleIndex. */
    [[nodiscard]] QJsonObject toJson() const;
    /** @brief Reads the current form and the older "timestampMs"; fails on a missing text/source or a wrong type. */
    [[nodiscard]] static std::optional<TranscriptionBubble> fromJson(const QJsonValue &value, QString *error = nullptr);
};

Q_DECLARE_METATYPE(TranscriptionBubble)
