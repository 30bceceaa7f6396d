#pragma once

#include "AnalysisItem.h"
#include "MeetingType.h"
#include "TranscriptionBubble.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

/** @brief Status of a saved record, stored as its text. */
enum class RecordStatus {
    Recording,
    Completed,
    Error,
};

namespace RecordStatuses {
/** @brief "recording", "completed" or "error". */
[[nodiscard]] QString rawValue(RecordStatus status);
[[nodiscard]] std::optional<RecordStatus> fromRawValue(const QString &raw);
} // namespace RecordStatuses

/**
 * @brief One saved meeting recording: the whole content of its "metadata.json".
 * Build it with designated initializers; the four optional fields default to none.
 */
struct VoiceRecord
{
    QString id;
    QString title;
    /** @brief Start of the recording; kept at whole-second precision on disk. */
    QDateTime createdAt;
    qint64 durationMs = 0;
    qint64 sampleRate = 48000;
    std::optional<QString> language;
    bool hasSpeakerAudio = false;
    qint64 fileSizeBytes = 0;
    RecordStatus status = RecordStatus::Completed;
    QList<TranscriptionBubble> transcriptionBubbles;
    QList<AnalysisItem> analyses;
    std::optional<QString> eventId;
    std::optional<MeetingType> meetingType;
    std::optional<QString> eventTitle;
    /**
     * @brief Speech still waiting for recognition when the recording was saved is missing from the
     * bubbles (its audio is in the files); re-transcription fills it in. Stored only when set, so
     * older files without the key read as complete.
     */
    bool transcriptIncomplete = false;

    /** @brief "You: ..."/"They: ..." of the first three bubbles, at most 80 characters. */
    [[nodiscard]] QString previewText() const;
    /** @brief "MM:SS", minutes not wrapped into hours (90 minutes is "90:00"). */
    [[nodiscard]] QString formattedDuration() const;
    /** @brief The size in kilobytes or megabytes. */
    [[nodiscard]] QString formattedFileSize() const;

    [[nodiscard]] QJsonObject toJson() const;
    /** @brief Pretty-printed JSON with sorted keys, the form of "metadata.json". */
    [[nodiscard]] QByteArray toJsonBytes() const;

    /**
     * @brief Reads a record. A missing required key, a wrong type, a bad date or a bad bubble fails
     * the whole record. A bad analysis item is dropped, an unfinished analysis or one with an
     * unknown status is read as failed, and an unknown status or meeting type of the record is
     * replaced (status error, meeting type none) so one unreadable detail does not hide the
     * recording; each such repair is described in @p warnings.
     */
    [[nodiscard]] static std::optional<VoiceRecord> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                             QStringList *warnings = nullptr);
    [[nodiscard]] static std::optional<VoiceRecord> fromJsonBytes(const QByteArray &bytes, QString *error = nullptr,
                                                                  QStringList *warnings = nullptr);
};

Q_DECLARE_METATYPE(VoiceRecord)
