#pragma once

#include "CalendarEvent.h"
#include "CalendarEventSource.h"
#include "CalendarProvider.h"
#include "MeetingContext.h"
#include "MeetingTypeClassifier.h"
#include "SharedInstance.h"

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class MeetingTypeClassifier;
class SystemCalendarProvider;

/**
 * @brief The one owner of the calendar back ends: which providers the user connected (kept in the
 * settings under "quilm.calendar.connectedProviders"), the system calendar's permission, the
 * merged events of every connected provider sorted by start, the time windows the rest of the
 * application asks about, and the meeting context of a chosen event.
 *
 * Providers are asked one after another. Nothing fails outward: failures are logged and become an
 * empty list, false or a context of unknown type. GUI thread only.
 */
class CalendarService : public QObject, public CalendarEventSource, public SharedInstance<CalendarService>
{
    Q_OBJECT
    /** @brief CalendarPermissionStatus of the system calendar, as an int. */
    Q_PROPERTY(int permissionStatus READ permissionStatusValue NOTIFY permissionStatusChanged)
    /** @brief Connected provider ids in ascending order. */
    Q_PROPERTY(QStringList connectedProviders READ connectedProviderList NOTIFY connectedProvidersChanged)
    Q_PROPERTY(int availableCalendarCount READ availableCalendarCount NOTIFY availableCalendarsChanged)
    /**
     * @brief Connected providers whose last read failed, id to what the user can do: "signInAgain"
     * (access expired, was revoked or refused) or "retry" (the service failed, answered nonsense or
     * not in time). A provider leaves it when a read succeeds, or when it is connected anew or disconnected.
     */
    Q_PROPERTY(QVariantMap providerProblems READ providerProblems NOTIFY providerProblemsChanged)

public:
    static constexpr const char *connectedProvidersKey = "quilm.calendar.connectedProviders";
    /** @brief Set when the user disconnected the system calendar; the permission check then leaves it alone. */
    static constexpr const char *systemDisconnectedKey = "quilm.calendar.systemDisconnectedByUser";
    /** @brief How long a recording's start waits for the nearby events: what comes later is not offered. */
    static constexpr int nearbyWaitMs = 2000;

    /** @brief A service over @p system and @p google; the shared classifier when @p classifier is null. */
    CalendarService(std::unique_ptr<SystemCalendarProvider> system, std::unique_ptr<CalendarProvider> google,
                    MeetingTypeClassifier *classifier = nullptr, QObject *parent = nullptr);
    ~CalendarService() override;

    [[nodiscard]] CalendarPermissionStatus permissionStatus() const { return m_permissionStatus; }
    [[nodiscard]] int permissionStatusValue() const { return int(m_permissionStatus); }
    [[nodiscard]] QSet<QString> connectedProviders() const { return m_connectedProviders; }
    [[nodiscard]] QStringList connectedProviderList() const;
    [[nodiscard]] QVariantMap providerProblems() const { return m_providerProblems; }
    /** @brief Notes the outcome of a read of @p providerId: the problem its @p error means, or none. */
    void noteFetchOutcome(const QString &providerId, const std::optional<Error> &error);
    [[nodiscard]] QList<CalendarInfo> availableCalendars() const { return m_availableCalendars; }
    [[nodiscard]] int availableCalendarCount() const { return int(m_availableCalendars.size()); }
    [[nodiscard]] std::optional<CalendarEvent> currentEvent() const { return m_currentEvent; }
    [[nodiscard]] QList<CalendarEvent> upcomingEvents() const { return m_upcomingEvents; }

    /** @brief Reads the system calendar's permission; when granted connects it (unless the user disconnected it) and loads its calendars. */
    QFuture<void> checkPermissionStatus();
    /** @brief Asks the provider for access; on success records the connection. */
    QFuture<bool> connectProvider(const QString &providerId);
    /** @brief Forgets the connection (access itself is left as it is). */
    Q_INVOKABLE void disconnectProvider(const QString &providerId);
    /** @brief Records a connection made elsewhere (the Google sign-in) and saves it. */
    Q_INVOKABLE void markConnected(const QString &providerId);
    [[nodiscard]] Q_INVOKABLE bool isProviderConnected(const QString &providerId) const;
    /** @brief Asks the system calendar for access and records the outcome. */
    QFuture<bool> requestAccess();

    /** @brief Merged events of all connected providers overlapping [from, to), sorted by start (stable). */
    QFuture<QList<CalendarEvent>> fetchEvents(const QDateTime &from, const QDateTime &to);
    /** @brief The earliest timed event in progress now; also kept in currentEvent(). */
    QFuture<std::optional<CalendarEvent>> fetchCurrentEvent();
    /** @brief Timed events of the next @p hours; also kept in upcomingEvents(). */
    QFuture<QList<CalendarEvent>> fetchUpcoming(int hours);
    /**
     * @brief Merged events of the connected providers that answer within @p waitMs, all asked at
     * once and sorted by start (stable, in provider id order); a provider that answers later is
     * left out of this answer.
     */
    QFuture<QList<CalendarEvent>> fetchEventsWithin(const QDateTime &from, const QDateTime &to, int waitMs);
    /**
     * @brief Timed events still running or starting within @p upcomingMinutes, running ones first,
     * then by start; with @p waitMs, only what the providers deliver in that time.
     */
    QFuture<QList<CalendarEvent>> fetchNearbyEventList(int upcomingMinutes, std::optional<int> waitMs = std::nullopt);
    /** @brief Every event of the calendar day of @p day. */
    QFuture<QList<CalendarEvent>> fetchEventsForDay(const QDate &day);
    /** @brief The event's meeting context with its classified type; type unknown when classification fails. */
    QFuture<MeetingContext> classifyEvent(const CalendarEvent &event);
    /** @brief The meeting context of @p event with the meeting type @p classification gives. */
    [[nodiscard]] static MeetingContext meetingContext(const CalendarEvent &event, const MeetingClassification &classification);

    /** @brief Refreshes currentEvent() and upcomingEvents() whenever the system calendar reports a change. */
    void startMonitoring();
    void stopMonitoring();

    // CalendarEventSource
    /** @brief The system calendar's access is granted, or a connected provider can read events now. */
    bool isAuthorized() const override;
    QFuture<QVariantList> fetchNearbyEvents(int upcomingMinutes) override;
    QUrl eventPickerView() const override;

    /** @brief Orders @p events running-first then by start, against one reading of the clock @p now. */
    static void sortNearby(QList<CalendarEvent> &events, const QDateTime &now);
    /** @brief Where the service reads the time (the system clock by default). */
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Forms for QML: the result arrives through the signals below.
    Q_INVOKABLE void requestConnect(const QString &providerId);
    Q_INVOKABLE void requestPermissionCheck();

signals:
    void permissionStatusChanged();
    void connectedProvidersChanged();
    void availableCalendarsChanged();
    void providerProblemsChanged();
    void currentEventChanged();
    void upcomingEventsChanged();
    /** @brief A requestConnect() ended. */
    void connectFinished(const QString &providerId, bool connected);
    void permissionCheckFinished();

private:
    friend class SharedInstance<CalendarService>;
    static CalendarService *makeShared();

    void loadConnectedProviders();
    void saveConnectedProviders();
    void setConnected(QSet<QString> providers);
    void setPermissionStatus(CalendarPermissionStatus status);
    QFuture<void> loadCalendars();

    std::unique_ptr<SystemCalendarProvider> m_system;
    std::unique_ptr<CalendarProvider> m_google;
    MeetingTypeClassifier *m_classifier;
    QMap<QString, CalendarProvider *> m_providers;
    CalendarPermissionStatus m_permissionStatus = CalendarPermissionStatus::NotDetermined;
    QVariantMap m_providerProblems;
    QSet<QString> m_connectedProviders;
    QList<CalendarInfo> m_availableCalendars;
    /** The number of the last calendar load started, and of the newest one whose list is shown. */
    quint64 m_calendarLoadsStarted = 0;
    quint64 m_calendarLoadShown = 0;
    std::optional<CalendarEvent> m_currentEvent;
    QList<CalendarEvent> m_upcomingEvents;
    QMetaObject::Connection m_monitoring;
    bool m_isMonitoring = false;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};

/** @brief QML's singleton CalendarService. */
struct CalendarServiceQml
{
    Q_GADGET
    QML_FOREIGN(CalendarService)
    QML_NAMED_ELEMENT(CalendarService)
    QML_SINGLETON

public:
    static CalendarService *create(QQmlEngine *, QJSEngine *) { return CalendarService::qmlInstance(); }
};
