#pragma once

#include "Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

/** @brief One participant of a system calendar event. */
struct SystemCalendarParticipant
{
    std::optional<QString> name;
    /** @brief The participant's address as stored, e.g. "mailto:ann@example.com". */
    QString address;
    bool isCurrentUser = false;
    bool isOrganizer = false;
    /** @brief "accepted", "declined", "tentative", "needs-action", "delegated", "completed", "in-process" or "unknown". */
    QString status;
};

/** @brief One occurrence of an event of a system calendar (recurrences come expanded). */
struct SystemCalendarEntry
{
    /** @brief Stable per occurrence: the event's uid, plus the occurrence's start for recurring events. */
    QString id;
    std::optional<QString> title;
    QDateTime start;
    QDateTime end;
    bool isAllDay = false;
    std::optional<QString> location;
    std::optional<QString> notes;
    std::optional<QString> url;
    QList<SystemCalendarParticipant> participants;
    QString calendarId;
    QString calendarTitle;
};

/** @brief One enabled calendar of the desktop. */
struct SystemCalendarSource
{
    QString id;
    QString title;
    /** @brief As the desktop stores it ("#rrggbb" or a colour name); empty when none. */
    QString color;
    bool isDefault = false;
};

/**
 * @brief The desktop's calendars, read only. Calls block until the calendar server answered, so
 * callers keep them off the GUI thread and make them one at a time.
 */
class SystemCalendarStore
{
public:
    virtual ~SystemCalendarStore() = default;
    /** @brief The calendar server answers (it is installed and its registry is reachable). */
    [[nodiscard]] virtual bool isAvailable() = 0;
    /** @brief Every enabled calendar; an Unavailable error when the server does not answer. */
    [[nodiscard]] virtual Result<QList<SystemCalendarSource>> calendars() = 0;
    /**
     * @brief Occurrences overlapping [from, to) in every enabled calendar, recurrences expanded. A
     * calendar that cannot be read is skipped (and logged once); the error comes only when none can.
     */
    [[nodiscard]] virtual Result<QList<SystemCalendarEntry>> entries(const QDateTime &from, const QDateTime &to) = 0;
};

/** @brief The Evolution Data Server store (libecal), the calendars of GNOME and its online accounts. */
class EdsCalendarStore : public SystemCalendarStore
{
public:
    EdsCalendarStore();
    ~EdsCalendarStore() override;
    EdsCalendarStore(const EdsCalendarStore &) = delete;
    EdsCalendarStore &operator=(const EdsCalendarStore &) = delete;

    bool isAvailable() override;
    Result<QList<SystemCalendarSource>> calendars() override;
    Result<QList<SystemCalendarEntry>> entries(const QDateTime &from, const QDateTime &to) override;

private:
    struct State;
    State *m_state;
};
