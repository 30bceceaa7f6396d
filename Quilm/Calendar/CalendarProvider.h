#pragma once

#include "CalendarEvent.h"
#include "Result.h"

#include <QFuture>
#include <QObject>

/**
 * @brief The failures of the calendar back ends, as Error values: the code is the case name
 * ("fetchFailed", "accessDenied", "accessRestricted", "notAvailable", "invalidDateRange") and the
 * message its fixed English text.
 */
namespace CalendarProviderError {
inline constexpr const char *fetchFailedCode = "fetchFailed";
inline constexpr const char *accessDeniedCode = "accessDenied";
inline constexpr const char *accessRestrictedCode = "accessRestricted";
inline constexpr const char *notAvailableCode = "notAvailable";
inline constexpr const char *invalidDateRangeCode = "invalidDateRange";

/** @brief "Failed to fetch events: " followed by @p underlying. */
[[nodiscard]] Error fetchFailed(const QString &underlying);
[[nodiscard]] Error accessDenied();
[[nodiscard]] Error accessRestricted();
[[nodiscard]] Error notAvailable();
[[nodiscard]] Error invalidDateRange();
[[nodiscard]] bool is(const Error &error, const char *code);
} // namespace CalendarProviderError

/** @brief Tells that a calendar store changed. */
class CalendarChangeNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

/**
 * @brief One calendar back end. Each provider serialises its own work; the calendar service asks
 * providers one after another. Every fallible call answers with a Result, never throws.
 */
class CalendarProvider
{
public:
    virtual ~CalendarProvider() = default;

    /** @brief "apple" for the system calendar, "google" for Google Calendar. */
    [[nodiscard]] virtual QString providerId() const = 0;
    [[nodiscard]] virtual QString displayName() const = 0;
    /** @brief Whether the provider can read events now. */
    virtual QFuture<bool> isAuthorized() = 0;
    /**
     * @brief Whether the provider can read events, when that is known without waiting (no I/O);
     * false when it is not.
     */
    [[nodiscard]] virtual bool isAuthorizedNow() const { return false; }
    /** @brief Asks for access; true when granted, false when refused, an error when it failed. */
    virtual QFuture<Result<bool>> requestAccess() = 0;
    /** @brief Events overlapping [from, to); all of them or an error. */
    virtual QFuture<Result<QList<CalendarEvent>>> fetchEvents(const QDateTime &from, const QDateTime &to) = 0;
    virtual QFuture<Result<QList<CalendarInfo>>> fetchCalendars() = 0;
    /** @brief Emits changed() when the underlying store changes; null when changes are not observed. */
    [[nodiscard]] virtual CalendarChangeNotifier *changeNotifier() { return nullptr; }
};
