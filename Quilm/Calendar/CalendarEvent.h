#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

/** @brief An attendee's answer to an invitation, as the back ends report it. */
enum class AttendeeStatus { Accepted, Declined, Tentative, Pending, Unknown };

namespace AttendeeStatuses {
/** @brief "accepted", "declined", "tentative", "pending" or "unknown". */
[[nodiscard]] QString rawValue(AttendeeStatus status);
/** @brief Exactly one of the five raw values; any other text gives none. */
[[nodiscard]] std::optional<AttendeeStatus> fromRawValue(const QString &raw);
} // namespace AttendeeStatuses

/** @brief One participant of a calendar event. */
struct Attendee
{
    Q_GADGET
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString initials READ initials CONSTANT)
    Q_PROPERTY(QString emailText READ emailText CONSTANT)
    Q_PROPERTY(bool isOrganizer MEMBER isOrganizer CONSTANT)

public:
    std::optional<QString> name;
    std::optional<QString> email;
    bool isOrganizer = false;
    bool isCurrentUser = false;
    AttendeeStatus status = AttendeeStatus::Unknown;

    /** @brief E-mail, else name, else a fresh UUID on every read (no stable identity then). */
    [[nodiscard]] QString id() const;
    /** @brief Name (even an empty one), else e-mail, else "Unknown". */
    [[nodiscard]] QString displayName() const;
    /** @brief Two letters of the name's first two words, or of a one-word name; else the e-mail's first; else "?". */
    [[nodiscard]] QString initials() const;
    [[nodiscard]] QString emailText() const { return email.value_or(QString()); }

    friend bool operator==(const Attendee &, const Attendee &) = default;
};

/** @brief One calendar event as a provider delivers it; never written to disk. */
struct CalendarEvent
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QDateTime startDate MEMBER startDate CONSTANT)
    Q_PROPERTY(QDateTime endDate MEMBER endDate CONSTANT)
    Q_PROPERTY(QString locationText READ locationText CONSTANT)
    Q_PROPERTY(QString notesText READ notesText CONSTANT)
    Q_PROPERTY(QVariantList attendeeList READ attendeeList CONSTANT)
    Q_PROPERTY(int attendeeCount READ attendeeCount CONSTANT)
    Q_PROPERTY(QString providerId MEMBER providerId CONSTANT)
    Q_PROPERTY(QString calendarTitle MEMBER calendarTitle CONSTANT)
    Q_PROPERTY(bool isAllDay MEMBER isAllDay CONSTANT)
    Q_PROPERTY(QString formattedTimeRange READ formattedTimeRange CONSTANT)
    Q_PROPERTY(QString formattedDuration READ formattedDuration CONSTANT)
    Q_PROPERTY(bool isValid READ isValid CONSTANT)

public:
    QString id;
    QString title;
    QDateTime startDate;
    QDateTime endDate;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QUrl> url;
    QList<Attendee> attendees;
    QString calendarId;
    QString calendarTitle;
    QString providerId;
    bool isAllDay = false;

    /** @brief Whole minutes from start to end, truncated toward zero (negative when reversed). */
    [[nodiscard]] qint64 durationMinutes() const;
    /** @brief Start and end both inclusive, against @p now. */
    [[nodiscard]] bool isCurrentlyActive(const QDateTime &now = QDateTime::currentDateTime()) const;
    /** @brief Whole minutes until the end, truncated toward zero; negative once it has ended. */
    [[nodiscard]] qint64 minutesRemaining(const QDateTime &now = QDateTime::currentDateTime()) const;
    /** @brief Someone other than the user with an e-mail address takes part. */
    [[nodiscard]] bool hasExternalAttendees() const;
    /** @brief Start and end in the locale's short time format, joined by " - ". */
    [[nodiscard]] QString formattedTimeRange() const;
    /** @brief "45m", "2h" or "1h 30m". */
    [[nodiscard]] QString formattedDuration() const;

    [[nodiscard]] QString locationText() const { return location.value_or(QString()); }
    [[nodiscard]] QString notesText() const { return notes.value_or(QString()); }
    [[nodiscard]] QVariantList attendeeList() const;
    [[nodiscard]] int attendeeCount() const { return int(attendees.size()); }
    [[nodiscard]] bool isValid() const { return !id.isEmpty(); }

    friend bool operator==(const CalendarEvent &, const CalendarEvent &) = default;
};

/** @brief One calendar of a provider. */
struct CalendarInfo
{
    QString id;
    QString title;
    /** @brief "#RRGGBB". */
    QString color;
    QString providerId;
    bool isDefault = false;

    friend bool operator==(const CalendarInfo &, const CalendarInfo &) = default;
};

/** @brief The authorisation of the system calendar as the calendar service reports it. */
enum class CalendarPermissionStatus { NotDetermined, Authorized, Denied, Restricted };

namespace CalendarPermission {
/** @brief "Not Determined", "Authorized", "Denied" or "Restricted". */
[[nodiscard]] QString description(CalendarPermissionStatus status);
} // namespace CalendarPermission

/** @brief "HH:mm", whatever the locale: the one time format of the day list and the event detail. */
[[nodiscard]] QString timeOnly(const QDateTime &dateTime);

/** @brief Durations the way every calendar view prints them: "45m", "2h", "1h 30m". */
[[nodiscard]] QString formatDurationMinutes(qint64 minutes);

Q_DECLARE_METATYPE(Attendee)
Q_DECLARE_METATYPE(CalendarEvent)
