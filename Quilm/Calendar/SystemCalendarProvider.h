#pragma once

#include "CalendarProvider.h"

#include <QObject>
#include <QThreadPool>
#include <memory>

class SystemCalendarStore;
struct SystemCalendarEntry;

/**
 * @brief The desktop's calendars (provider id "apple"), read only, through a SystemCalendarStore.
 *
 * Access on Linux is the calendar server answering plus the user's own consent, kept in the
 * settings under "quilm.calendar.systemAccess" ("granted" or "denied"); connecting the calendar
 * is that consent. Store calls run one at a time on a thread of the provider's own.
 */
class SystemCalendarProvider : public CalendarProvider
{
public:
    static constexpr const char *consentKey = "quilm.calendar.systemAccess";

    explicit SystemCalendarProvider(std::unique_ptr<SystemCalendarStore> store);
    ~SystemCalendarProvider() override;

    QString providerId() const override { return QStringLiteral("apple"); }
    QString displayName() const override { return QStringLiteral("Apple Calendar"); }
    QFuture<bool> isAuthorized() override;
    QFuture<Result<bool>> requestAccess() override;
    QFuture<Result<QList<CalendarEvent>>> fetchEvents(const QDateTime &from, const QDateTime &to) override;
    QFuture<Result<QList<CalendarInfo>>> fetchCalendars() override;

    /** @brief Authorized with consent and a reachable server; NotDetermined when the server is missing. */
    QFuture<CalendarPermissionStatus> authorizationStatus();
    /** @brief False when the calendar server is not installed or does not answer. */
    QFuture<bool> isAvailable();

    /** @brief One store occurrence as a calendar event. */
    [[nodiscard]] static CalendarEvent convert(const SystemCalendarEntry &entry);
    /** @brief "#RRGGBB" from a stored colour; "#808080" when it cannot be read. */
    [[nodiscard]] static QString colorToHex(const QString &stored);

private:
    std::shared_ptr<SystemCalendarStore> m_store;
    QThreadPool m_pool;
    /** Continuations that touch the settings come back to the thread that made the provider. */
    QObject m_context;
};
