#pragma once

#include "MeetingType.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

/**
 * @brief The calendar event a recording was started from, carried in memory with the recording
 * (never written to disk as such; a saved record keeps only the event id, type and title).
 */
struct MeetingContext
{
    QString eventTitle;
    MeetingType type = MeetingType::Unknown;
    /** @brief The classifier's confidence for @c type; 0 when the classification failed. */
    float confidence = 0.0f;
    /** @brief One display name per attendee, in the event's attendee order. */
    QStringList participants;
    qint64 durationMinutes = 0;
    std::optional<QString> notes;
    QDateTime startTime;
    std::optional<QString> eventId;

    /** @brief The fixed English "MEETING CONTEXT:" block the AI generators put into their prompts. */
    [[nodiscard]] QString contextForUserPrompt() const;

    /**
     * @brief The most of an event's title a recording carries, in user-perceived characters. A title
     * names a meeting in a few words; an invitation's title is outside text of any length, and the
     * recording's title, every prompt of the meeting and the log take it.
     */
    static constexpr qsizetype maxTitleGraphemes = 200;
    /** @brief @p title cut to maxTitleGraphemes, ending in "…" when cut. */
    [[nodiscard]] static QString boundedTitle(const QString &title);

    /** @brief Same event: equal event ids (both none counts as equal) and equal titles. */
    friend bool operator==(const MeetingContext &a, const MeetingContext &b)
    {
        return a.eventId == b.eventId && a.eventTitle == b.eventTitle;
    }
};

Q_DECLARE_METATYPE(MeetingContext)
