/*
 * Derives from plain calendar data the values and texts that views show: attendee identity and
 * initials, durations, time ranges and status names. Results are computed on each call and not
 * stored, so time and duration texts follow the current language, while raw values and permission
 * names are fixed English. An event's duration text goes through formatDurationMinutes(), which
 * other callers can use for the same format.
 */
#include "CalendarEvent.h"

#include "LanguageManager.h"
#include "LocalFormat.h"

#include "Graphemes.h"

#include <QLocale>
#include <algorithm>
#include <QUuid>

namespace AttendeeStatuses {

QString rawValue(AttendeeStatus status)
{
    switch (status) {
    case AttendeeStatus::Accepted: return QStringLiteral("accepted");
    case AttendeeStatus::Declined: return QStringLiteral("declined");
    case AttendeeStatus::Tentative: return QStringLiteral("tentative");
    case AttendeeStatus::Pending: return QStringLiteral("pending");
    // Unknown shares the final return with any value outside the enumerators.
    case AttendeeStatus::Unknown: break;
    }
    return QStringLiteral("unknown");
}

// Searches by way of rawValue(), so both directions use one set of texts. A new status must also
// join this list to be recognised. The match is case-sensitive: "Accepted" gives none.
std::optional<AttendeeStatus> fromRawValue(const QString &raw)
{
    for (AttendeeStatus status : {AttendeeStatus::Accepted, AttendeeStatus::Declined, AttendeeStatus::Tentative,
                                  AttendeeStatus::Pending, AttendeeStatus::Unknown}) {
        if (rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}

} // namespace AttendeeStatuses

QString Attendee::id() const
{
    if (email)
        return *email;
    if (name)
        return *name;
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString Attendee::displayName() const
{
    if (name)
        return *name;
    if (email)
        return *email;
    return QStringLiteral("Unknown");
}

QString Attendee::initials() const
{
    // An empty name falls through to the e-mail here, whereas displayName() returns it as it is.
    if (name && !name->isEmpty()) {
        // Skipping empty parts keeps a double space from counting as a word: "first  second third"
        // gives "FS", with the third word unused.
        const QStringList pieces = name->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() >= 2)
            return (Graphemes::leading(pieces.at(0), 1) + Graphemes::leading(pieces.at(1), 1)).toUpper();
        return Graphemes::leading(*name, 2).toUpper();
    }
    if (email)
        return Graphemes::leading(*email, 1).toUpper();
    return QStringLiteral("?");
}

qint64 CalendarEvent::durationMinutes() const
{
    // Integer division drops the started minute: 1799 seconds give 29.
    return startDate.secsTo(endDate) / 60;
}

bool CalendarEvent::isCurrentlyActive(const QDateTime &now) const
{
    // With both ends inclusive, two back-to-back events are both active at the instant they share.
    return startDate <= now && endDate >= now;
}

qint64 CalendarEvent::minutesRemaining(const QDateTime &now) const
{
    return now.secsTo(endDate) / 60;
}

bool CalendarEvent::hasExternalAttendees() const
{
    // Only the presence of an address counts, not its domain, so a colleague's address is enough.
    return std::any_of(attendees.cbegin(), attendees.cend(),
                       [](const Attendee &attendee) { return !attendee.isCurrentUser && attendee.email.has_value(); });
}

QString CalendarEvent::formattedTimeRange() const
{
    return LocalFormat::time(startDate) + QStringLiteral(" - ") + LocalFormat::time(endDate);
}

QString CalendarEvent::formattedDuration() const
{
    return formatDurationMinutes(durationMinutes());
}

// Wraps each attendee in a QVariant so that QML can read the list and the gadget's properties.
QVariantList CalendarEvent::attendeeList() const
{
    QVariantList list;
    list.reserve(attendees.size());
    for (const Attendee &attendee : attendees)
        list.append(QVariant::fromValue(attendee));
    return list;
}

// Up to 59 minutes, negative values included, only minutes are printed. Above that, 120 splits
// into 2 hours and rest 0 and prints hours alone, while 90 gives 1 hour and rest 30 and prints
// both.
QString formatDurationMinutes(qint64 minutes)
{
    // The units are those of the interface language (the default locale's).
    if (minutes <= 59)
        return LanguageManager::interfaceText(QStringLiteral("duration_minutes")).arg(LocalFormat::number(double(minutes)));
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes - 60 * hours;
    if (rest == 0)
        return LanguageManager::interfaceText(QStringLiteral("duration_hours")).arg(LocalFormat::number(double(hours)));
    return LanguageManager::interfaceText(QStringLiteral("duration_hours_minutes"))
        .arg(LocalFormat::number(double(hours)), LocalFormat::number(double(rest)));
}

QString timeOnly(const QDateTime &dateTime)
{
    // Converted first, so an event delivered in UTC shows the user's own time: 14:00 UTC reads
    // "16:00" in a zone two hours ahead.
    return dateTime.toLocalTime().toString(QStringLiteral("HH:mm"));
}

namespace CalendarPermission {

QString description(CalendarPermissionStatus status)
{
    switch (status) {
    case CalendarPermissionStatus::NotDetermined: return QStringLiteral("Not Determined");
    case CalendarPermissionStatus::Authorized: return QStringLiteral("Authorized");
    case CalendarPermissionStatus::Denied: return QStringLiteral("Denied");
    case CalendarPermissionStatus::Restricted: return QStringLiteral("Restricted");
    }
    return QStringLiteral("Not Determined");
}

} // namespace CalendarPermission
