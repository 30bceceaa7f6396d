/*
 * Joins the calendar back ends into one service: it keeps which providers are connected, the
 * system calendar's permission, and the events they deliver. Event queries go through
 * fetchEvents(), which asks the connected providers in turn, or fetchEventsWithin(), which asks
 * them at once and stops waiting at a deadline; both merge by start and report each outcome to
 * noteFetchOutcome(). The connected set lives in the settings and is changed through
 * setConnected(), which saves and announces it. Continuations are bound to the service as context,
 * so its state is changed in its own thread.
 */
#include "CalendarService.h"

#include "AppLogger.h"
#include "GoogleCalendarProvider.h"
#include "GoogleSignInClient.h"
#include "MeetingTypeClassifier.h"
#include "SettingsManager.h"
#include "SystemCalendarProvider.h"
#include "SystemCalendarStore.h"

#include <QPromise>
#include <QTimer>
#include <algorithm>

namespace {

/** @brief Asks @p providers[index...] one after another and appends what each delivers. */
void fetchSequentially(std::shared_ptr<QPromise<QList<CalendarEvent>>> promise, QList<CalendarProvider *> providers, int index,
                       QDateTime from, QDateTime to, std::shared_ptr<QList<CalendarEvent>> merged, CalendarService *context)
{
    // Past the last provider the merged list is complete; with no provider at all this is reached
    // at once and the result is an empty list. The sort is stable, so events with equal starts
    // stay in the order in which the providers were asked.
    if (index >= providers.size()) {
        std::stable_sort(merged->begin(), merged->end(),
                         [](const CalendarEvent &a, const CalendarEvent &b) { return a.startDate < b.startDate; });
        promise->addResult(*merged);
        promise->finish();
        return;
    }
    CalendarProvider *provider = providers.at(index);
    // The copied shared pointers keep the promise and the list alive between answers. A failed
    // provider adds nothing and the chain goes on, so one broken calendar does not hide the
    // others.
    provider->fetchEvents(from, to).then(context, [=](const Result<QList<CalendarEvent>> &events) {
        if (events)
            merged->append(*events);
        else
            qCWarning(AppLogger::general()).noquote()
                << QStringLiteral("CalendarService: Failed to fetch from %1: %2").arg(provider->providerId(), events.error().message);
        context->noteFetchOutcome(provider->providerId(), events ? std::nullopt : std::optional<Error>(events.error()));
        fetchSequentially(promise, providers, index + 1, from, to, merged, context);
    });
}

} // namespace

// Either provider may be null and is then left out of m_providers. That map holds plain pointers;
// the two unique pointers own the objects. A null classifier makes classifyEvent() use the shared
// one.
CalendarService::CalendarService(std::unique_ptr<SystemCalendarProvider> system, std::unique_ptr<CalendarProvider> google,
                                 MeetingTypeClassifier *classifier, QObject *parent)
    : QObject(parent)
    , m_system(std::move(system))
    , m_google(std::move(google))
    , m_classifier(classifier)
{
    if (m_system)
        m_providers.insert(m_system->providerId(), m_system.get());
    if (m_google)
        m_providers.insert(m_google->providerId(), m_google.get());
    // Must come before the permission check, which looks into the connected set to decide whether
    // to connect the system calendar.
    loadConnectedProviders();
    // Deferred to the event loop, so whoever creates the service can connect to its signals before
    // the first status arrives.
    QTimer::singleShot(0, this, [this] { checkPermissionStatus(); });
}

CalendarService::~CalendarService() = default;

CalendarService *CalendarService::makeShared()
{
    return new CalendarService(std::make_unique<SystemCalendarProvider>(std::make_unique<EdsCalendarStore>()),
                               std::make_unique<GoogleCalendarProvider>(GoogleSignInClient::shared()));
}

// A QSet has no fixed order; sorting gives the stored list and the order in which providers are
// asked a stable one, "apple" before "google".
QStringList CalendarService::connectedProviderList() const
{
    QStringList ids(m_connectedProviders.cbegin(), m_connectedProviders.cend());
    ids.sort();
    return ids;
}

bool CalendarService::isProviderConnected(const QString &providerId) const
{
    return m_connectedProviders.contains(providerId);
}

// Takes the stored list whole or not at all: a value that is no list, or a single entry that is no
// string, leaves m_connectedProviders untouched. Hence the ids are gathered in a local set first.
void CalendarService::loadConnectedProviders()
{
    const QVariant stored = SettingsManager::shared().value(QLatin1String(connectedProvidersKey));
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList)
        return;
    QSet<QString> ids;
    for (const QVariant &value : stored.toList()) {
        if (value.typeId() != QMetaType::QString)
            return;
        ids.insert(value.toString());
    }
    m_connectedProviders = ids;
}

void CalendarService::saveConnectedProviders()
{
    SettingsManager::shared().setValue(QLatin1String(connectedProvidersKey), connectedProviderList());
}

// Saves before it signals, so a listener that reads the settings finds the new list. The signal is
// sent even when the set is the same as before.
void CalendarService::setConnected(QSet<QString> providers)
{
    m_connectedProviders = std::move(providers);
    saveConnectedProviders();
    emit connectedProvidersChanged();
}

void CalendarService::setPermissionStatus(CalendarPermissionStatus status)
{
    m_permissionStatus = status;
    emit permissionStatusChanged();
}

// Refreshes the status and, when access is granted, connects the system calendar unless the user
// has disconnected it. The future ends after the calendar list has been answered too, so a caller
// that waits for it can fetch events from a calendar connected here. Without a system provider it
// is ready at once and the status stays as it is.
QFuture<void> CalendarService::checkPermissionStatus()
{
    if (!m_system)
        return QtFuture::makeReadyFuture();
    return m_system->authorizationStatus()
        .then(this, [this](CalendarPermissionStatus status) {
            setPermissionStatus(status);
            // Without permission the connected set is left alone; just the status tells the
            // difference.
            if (status != CalendarPermissionStatus::Authorized)
                return QtFuture::makeReadyFuture();
            const bool userDisconnected = SettingsManager::shared().value(QLatin1String(systemDisconnectedKey)).toBool();
            if (!m_connectedProviders.contains(QStringLiteral("apple")) && !userDisconnected) {
                QSet<QString> providers = m_connectedProviders;
                providers.insert(QStringLiteral("apple"));
                setConnected(providers);
                qCInfo(AppLogger::general()).noquote() << "CalendarService: Auto-connected Apple Calendar";
            }
            return loadCalendars();
        })
        .unwrap();
}

// Needs m_system to exist. A failure is logged and the previous list stays.
QFuture<void> CalendarService::loadCalendars()
{
    // Loads overlap (the screen's, a check, a connection): one that answers after a newer one
    // holds an older list.
    const quint64 load = ++m_calendarLoadsStarted;
    return m_system->fetchCalendars().then(this, [this, load](const Result<QList<CalendarInfo>> &calendars) {
        // Suppose loads 1 and 2 run and 2 answers first: m_calendarLoadShown becomes 2, and 1 is
        // dropped as 1 < 2. Had 2 failed, the mark would not have moved and the list of 1 would
        // still be taken.
        if (load < m_calendarLoadShown)
            return;
        if (!calendars) {
            qCWarning(AppLogger::general()).noquote() << "CalendarService: Failed to load calendars:" << calendars.error().message;
            return;
        }
        m_calendarLoadShown = load;
        m_availableCalendars = *calendars;
        emit availableCalendarsChanged();
        qCInfo(AppLogger::general()).noquote() << QStringLiteral("CalendarService: Loaded %1 calendars").arg(calendars->size());
    });
}

// Delivers false for an unknown id, for an error and for a refusal alike; the log tells an unknown
// id and an error apart from a refusal.
QFuture<bool> CalendarService::connectProvider(const QString &providerId)
{
    CalendarProvider *provider = m_providers.value(providerId);
    if (!provider) {
        qCWarning(AppLogger::general()).noquote() << "CalendarService: Unknown provider:" << providerId;
        return QtFuture::makeReadyFuture(false);
    }
    return provider->requestAccess()
        .then(this, [this, providerId](const Result<bool> &granted) -> QFuture<bool> {
            if (!granted) {
                qCWarning(AppLogger::general()).noquote()
                    << QStringLiteral("CalendarService: Failed to connect %1: %2").arg(providerId, granted.error().message);
                return QtFuture::makeReadyFuture(false);
            }
            if (!*granted)
                return QtFuture::makeReadyFuture(false);
            // Marked before the check below, which then finds "apple" in the set and does not
            // connect it a second time.
            markConnected(providerId);
            qCInfo(AppLogger::general()).noquote() << "CalendarService: Connected" << providerId;
            if (providerId != QLatin1String("apple"))
                return QtFuture::makeReadyFuture(true);
            // The system calendar also has a permission status and a calendar list to refresh, so
            // true is delivered after both.
            return checkPermissionStatus().then([] { return true; });
        })
        .unwrap();
}

// Keeps one problem per provider for display; no error clears it. The change is made on a copy so
// that the signal is sent just when something differs: a first accessDenied from "google" stores
// "signInAgain" and signals, the same error again is silent, and a success removes the entry and
// signals once more. An error from a provider that is not connected is ignored, so an answer
// arriving after a disconnection leaves no problem behind.
void CalendarService::noteFetchOutcome(const QString &providerId, const std::optional<Error> &error)
{
    QVariantMap problems = m_providerProblems;
    // Refused access is the user's to renew; anything else may pass with another try.
    if (!error)
        problems.remove(providerId);
    else if (m_connectedProviders.contains(providerId))
        problems.insert(providerId, CalendarProviderError::is(*error, CalendarProviderError::accessDeniedCode) ? QStringLiteral("signInAgain")
                                                                                                             : QStringLiteral("retry"));
    if (problems == m_providerProblems)
        return;
    m_providerProblems = problems;
    emit providerProblemsChanged();
}

// Clears what stands in the way of a fresh connection: an old problem and, for the system
// calendar, the mark that the user disconnected it. With that mark left in place,
// checkPermissionStatus() would not reconnect the calendar if it were missing from the set.
void CalendarService::markConnected(const QString &providerId)
{
    noteFetchOutcome(providerId, std::nullopt);
    if (providerId == QLatin1String("apple"))
        SettingsManager::shared().remove(QLatin1String(systemDisconnectedKey));
    QSet<QString> providers = m_connectedProviders;
    providers.insert(providerId);
    setConnected(providers);
}

void CalendarService::disconnectProvider(const QString &providerId)
{
    QSet<QString> providers = m_connectedProviders;
    providers.remove(providerId);
    noteFetchOutcome(providerId, std::nullopt);
    // The permission stays granted; without this mark the next check would connect it again.
    if (providerId == QLatin1String("apple"))
        SettingsManager::shared().setValue(QLatin1String(systemDisconnectedKey), true);
    // Comes after the mark is written, so a permission check started by a listener already finds
    // it.
    setConnected(providers);
    qCInfo(AppLogger::general()).noquote() << "CalendarService: Disconnected" << providerId;
}

// Asks for the system calendar alone and turns the answer into a status: accessRestricted gives
// Restricted, while a refusal or any other error gives Denied. On success the calendar is
// connected and the future waits for its list. Needs m_system to exist.
QFuture<bool> CalendarService::requestAccess()
{
    return m_system->requestAccess()
        .then(this, [this](const Result<bool> &granted) -> QFuture<bool> {
            if (!granted) {
                const Error &error = granted.error();
                if (CalendarProviderError::is(error, CalendarProviderError::accessRestrictedCode)) {
                    setPermissionStatus(CalendarPermissionStatus::Restricted);
                } else {
                    // Restricted and denied access are expected answers; the rest is logged, since
                    // Denied alone would hide the cause.
                    if (!CalendarProviderError::is(error, CalendarProviderError::accessDeniedCode))
                        qCWarning(AppLogger::general()).noquote() << "CalendarService: Access request failed:" << error.message;
                    setPermissionStatus(CalendarPermissionStatus::Denied);
                }
                return QtFuture::makeReadyFuture(false);
            }
            if (!*granted) {
                setPermissionStatus(CalendarPermissionStatus::Denied);
                return QtFuture::makeReadyFuture(false);
            }
            setPermissionStatus(CalendarPermissionStatus::Authorized);
            markConnected(QStringLiteral("apple"));
            return loadCalendars().then([] { return true; });
        })
        .unwrap();
}

// Finishes with a list even when providers fail; their failures show in the provider problems, not
// in the result. There is no time limit, so one slow provider delays the whole answer.
QFuture<QList<CalendarEvent>> CalendarService::fetchEvents(const QDateTime &from, const QDateTime &to)
{
    QList<CalendarProvider *> providers;
    for (const QString &id : connectedProviderList()) {
        // A stored id may have no provider in this service; value() then gives null and the id is
        // passed over.
        if (CalendarProvider *provider = m_providers.value(id))
            providers.append(provider);
    }
    auto promise = std::make_shared<QPromise<QList<CalendarEvent>>>();
    promise->start();
    QFuture<QList<CalendarEvent>> future = promise->future();
    fetchSequentially(promise, providers, 0, from, to, std::make_shared<QList<CalendarEvent>>(), this);
    return future;
}

// Asks all connected providers at the same time and delivers when the last one has answered or
// after waitMs, whichever comes first. Take two providers and a wait of 500 ms, one answering
// after 100 ms and the other after 900: at 500 the first one's events are delivered. At 900 the
// second still fills its slot and updates its problem entry, but the result stays as delivered.
QFuture<QList<CalendarEvent>> CalendarService::fetchEventsWithin(const QDateTime &from, const QDateTime &to, int waitMs)
{
    QList<CalendarProvider *> providers;
    for (const QString &id : connectedProviderList()) {
        if (CalendarProvider *provider = m_providers.value(id))
            providers.append(provider);
    }
    struct Gathering
    {
        QPromise<QList<CalendarEvent>> promise;
        // One slot per provider, so the merge follows the provider order and not the order of
        // arrival. A slot stays empty when the provider failed or has not answered yet.
        QList<std::optional<QList<CalendarEvent>>> answers;
        qsizetype pending = 0;
        bool finished = false;

        void finish()
        {
            // Both the last answer and the timer may get here; the second call must not add
            // another result to a finished promise.
            if (finished)
                return;
            finished = true;
            QList<CalendarEvent> merged;
            for (const std::optional<QList<CalendarEvent>> &answer : std::as_const(answers)) {
                if (answer)
                    merged.append(*answer);
            }
            std::stable_sort(merged.begin(), merged.end(),
                             [](const CalendarEvent &a, const CalendarEvent &b) { return a.startDate < b.startDate; });
            promise.addResult(merged);
            promise.finish();
        }
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->promise.start();
    QFuture<QList<CalendarEvent>> future = gathering->promise.future();
    // Slots and count are set up before the first request, so a provider that answers at once
    // finds its slot and cannot bring the count to 0 too early.
    gathering->answers.resize(providers.size());
    gathering->pending = providers.size();
    if (providers.isEmpty()) {
        gathering->finish();
        return future;
    }
    for (qsizetype index = 0; index < providers.size(); ++index) {
        const QString id = providers.at(index)->providerId();
        providers.at(index)->fetchEvents(from, to).then(this, [this, gathering, index, id](const Result<QList<CalendarEvent>> &events) {
            if (events)
                gathering->answers[index] = *events;
            else
                qCWarning(AppLogger::general()).noquote()
                    << QStringLiteral("CalendarService: Failed to fetch from %1: %2").arg(id, events.error().message);
            noteFetchOutcome(id, events ? std::nullopt : std::optional<Error>(events.error()));
            if (--gathering->pending == 0)
                gathering->finish();
        });
    }
    // The timer is not stopped when all have answered; it then finds finished set and does
    // nothing. Its copy of the pointer keeps the shared state alive until it fires.
    QTimer::singleShot(waitMs, this, [gathering, waitMs] {
        if (gathering->finished)
            return;
        qCInfo(AppLogger::general()).noquote()
            << QStringLiteral("CalendarService: %1 calendar(s) did not answer within %2 ms").arg(gathering->pending).arg(waitMs);
        gathering->finish();
    });
    return future;
}

// Looks from 5 minutes ago to 10 minutes ahead and takes the first active event that is not
// all-day. As the events come sorted by start, the earliest start wins when meetings overlap. With
// no match m_currentEvent is empty, and the signal is sent either way.
QFuture<std::optional<CalendarEvent>> CalendarService::fetchCurrentEvent()
{
    const QDateTime now = QDateTime::currentDateTime();
    return fetchEvents(now.addSecs(-300), now.addSecs(600)).then(this, [this](const QList<CalendarEvent> &events) {
        // Read again because the fetch may take a while, and the event has to be active when the
        // answer is used.
        const QDateTime testedAt = QDateTime::currentDateTime();
        m_currentEvent.reset();
        for (const CalendarEvent &event : events) {
            if (!event.isAllDay && event.isCurrentlyActive(testedAt)) {
                m_currentEvent = event;
                break;
            }
        }
        emit currentEventChanged();
        return m_currentEvent;
    });
}

QFuture<QList<CalendarEvent>> CalendarService::fetchUpcoming(int hours)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Widened to 64 bits before multiplying, so a large number of hours does not overflow int; 24
    // hours give 86400 seconds.
    return fetchEvents(now, now.addSecs(qint64(hours) * 3600)).then(this, [this](QList<CalendarEvent> events) {
        events.removeIf([](const CalendarEvent &event) { return event.isAllDay; });
        m_upcomingEvents = events;
        emit upcomingEventsChanged();
        return events;
    });
}

// Puts active events first and orders both groups by start. With starts at 9:00, 9:45 and 10:15 of
// which just the second is active, the result is 9:45, 9:00, 10:15.
void CalendarService::sortNearby(QList<CalendarEvent> &events, const QDateTime &now)
{
    // The clock is read once by the caller: a comparator whose answers drift would break the sort.
    std::stable_sort(events.begin(), events.end(), [&now](const CalendarEvent &a, const CalendarEvent &b) {
        const bool aActive = a.isCurrentlyActive(now);
        const bool bActive = b.isCurrentlyActive(now);
        if (aActive != bActive)
            return aActive;
        return a.startDate < b.startDate;
    });
}

// Without waitMs the providers are asked in turn with no limit; with it, late ones are left out.
// The window begins a day back and ends upcomingMinutes ahead.
QFuture<QList<CalendarEvent>> CalendarService::fetchNearbyEventList(int upcomingMinutes, std::optional<int> waitMs)
{
    const QDateTime now = m_clock();
    const QDateTime from = now.addSecs(-86400), to = now.addSecs(qint64(upcomingMinutes) * 60);
    QFuture<QList<CalendarEvent>> fetched = waitMs ? fetchEventsWithin(from, to, *waitMs) : fetchEvents(from, to);
    return fetched.then(this, [now](QList<CalendarEvent> events) {
        // Works with the time taken before the fetch, the same for filter and sort. All-day events
        // go, and so do those already over; an end exactly at now counts as over.
        events.removeIf([&now](const CalendarEvent &event) { return event.isAllDay || !(event.endDate > now); });
        sortNearby(events, now);
        return events;
    });
}

QFuture<QVariantList> CalendarService::fetchNearbyEvents(int upcomingMinutes)
{
    // A recording's start: what the calendars deliver in time is offered, the recording is not held for the rest.
    return fetchNearbyEventList(upcomingMinutes, nearbyWaitMs).then(this, [](const QList<CalendarEvent> &events) {
        QVariantList list;
        for (const CalendarEvent &event : events)
            list.append(QVariant::fromValue(event));
        return list;
    });
}

// Answers without waiting. The system calendar is judged by the last known status, which is why it
// is skipped in the search below; another connected provider counts when it can tell at once that
// it is authorized.
bool CalendarService::isAuthorized() const
{
    if (m_permissionStatus == CalendarPermissionStatus::Authorized)
        return true;
    // A user who connected only another calendar (Google) is offered its events as well.
    return std::any_of(m_connectedProviders.cbegin(), m_connectedProviders.cend(), [this](const QString &id) {
        const CalendarProvider *provider = m_providers.value(id);
        return provider && provider != m_system.get() && provider->isAuthorizedNow();
    });
}

QUrl CalendarService::eventPickerView() const
{
    return QUrl(QStringLiteral("qrc:/Quilm/Calendar/EventSelectionSheet.qml"));
}

QFuture<QList<CalendarEvent>> CalendarService::fetchEventsForDay(const QDate &day)
{
    const QDateTime start = day.startOfDay();
    // addDays() steps in calendar time, so a day of 23 or 25 hours at a clock change is covered to
    // its end. Adding 86400 seconds would stop an hour late or early.
    return fetchEvents(start, start.addDays(1));
}

// The title is shortened to its bound while the notes are passed on whole. A default
// classification gives the context of an event not yet classified.
MeetingContext CalendarService::meetingContext(const CalendarEvent &event, const MeetingClassification &classification)
{
    MeetingContext context;
    context.eventTitle = MeetingContext::boundedTitle(event.title);
    for (const Attendee &attendee : event.attendees)
        context.participants.append(attendee.displayName());
    context.durationMinutes = event.durationMinutes();
    context.notes = event.notes;
    context.startTime = event.startDate;
    context.eventId = event.id;
    context.type = classification.type;
    context.confidence = classification.confidence;
    return context;
}

// The classifier receives the full title and notes, not the bounded ones.
QFuture<MeetingContext> CalendarService::classifyEvent(const CalendarEvent &event)
{
    // Prepared in advance as the answer for a classifier that throws. The future therefore still
    // delivers a context, which the calendar screen relies on to move on to its next event.
    const MeetingContext context = meetingContext(event, {});
    MeetingTypeClassifier &classifier = m_classifier ? *m_classifier : MeetingTypeClassifier::shared();
    return classifier.classify(event.title, event.notes, int(event.attendees.size()), event.hasExternalAttendees())
        .then(this, [event](const MeetingClassification &classification) { return meetingContext(event, classification); })
        .onFailed(this, [context] {
            qCWarning(AppLogger::general()).noquote() << "CalendarService: Classification failed: the classifier broke off";
            return context;
        });
}

// A second call returns early; a second connection would run the fetches twice for one change.
// Starting fetches nothing by itself, and without a notifier just the flag is set.
void CalendarService::startMonitoring()
{
    if (m_isMonitoring)
        return;
    m_isMonitoring = true;
    qCInfo(AppLogger::general()).noquote() << "CalendarService: Started monitoring";
    if (CalendarChangeNotifier *notifier = m_system ? m_system->changeNotifier() : nullptr) {
        m_monitoring = connect(notifier, &CalendarChangeNotifier::changed, this, [this] {
            // The second fetch waits for the first, so one change does not put both queries to the
            // providers at once.
            fetchCurrentEvent().then(this, [this](const std::optional<CalendarEvent> &) { fetchUpcoming(24); });
        });
    }
}

// Cuts the connection to the notifier; a fetch already under way still completes and updates its
// events.
void CalendarService::stopMonitoring()
{
    QObject::disconnect(m_monitoring);
    m_isMonitoring = false;
    qCInfo(AppLogger::general()).noquote() << "CalendarService: Stopped monitoring";
}

// Reports the outcome as a signal for callers that do not handle a future; failures arrive as
// false.
void CalendarService::requestConnect(const QString &providerId)
{
    connectProvider(providerId).then(this, [this, providerId](bool connected) { emit connectFinished(providerId, connected); });
}

// The signal also comes when access is missing, because the check finishes normally in that case.
void CalendarService::requestPermissionCheck()
{
    checkPermissionStatus().then(this, [this] { emit permissionCheckFinished(); });
}
