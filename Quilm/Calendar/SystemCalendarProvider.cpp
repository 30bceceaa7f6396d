/*
 * Offers the desktop's calendars through a store whose calls may block, so they run on a pool with
 * a single thread while the settings are read and written outside it. Each fetch reads the stored
 * consent first and hands it to the pool job as a plain value; the job then checks the store,
 * queries it and converts the entries. requestAccess goes the other way: it asks the store on the
 * pool and returns to the provider's context to record the consent. The jobs hold their own copy
 * of the store pointer and do not use the provider itself.
 */
#include "SystemCalendarProvider.h"

#include "SettingsManager.h"
#include "SystemCalendarStore.h"

#include <QColor>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// These spellings belong to the store: "needs-action" has a hyphen, unlike the Google API's
// "needsAction", so the two mappings cannot be merged as they are.
AttendeeStatus statusOf(const QString &stored)
{
    if (stored == QLatin1String("accepted"))
        return AttendeeStatus::Accepted;
    if (stored == QLatin1String("declined"))
        return AttendeeStatus::Declined;
    if (stored == QLatin1String("tentative"))
        return AttendeeStatus::Tentative;
    if (stored == QLatin1String("needs-action"))
        return AttendeeStatus::Pending;
    return AttendeeStatus::Unknown;
}

// Empty when nothing was ever stored, which the callers treat as not yet decided.
QString storedConsent()
{
    return SettingsManager::shared().value(QLatin1String(SystemCalendarProvider::consentKey)).toString();
}

} // namespace

SystemCalendarProvider::SystemCalendarProvider(std::unique_ptr<SystemCalendarStore> store)
    : m_store(std::move(store))
{
    // With one thread the jobs run one after another, so the store is not entered by two of them
    // at once.
    m_pool.setMaxThreadCount(1);
    // GLib objects of the store stay with one thread for the life of the provider.
    m_pool.setExpiryTimeout(-1);
}

SystemCalendarProvider::~SystemCalendarProvider()
{
    // Blocks until the running and queued jobs are done, so a slow store delays the destruction.
    m_pool.waitForDone();
}

QFuture<CalendarPermissionStatus> SystemCalendarProvider::authorizationStatus()
{
    // The consent lives in the settings, which only this thread may touch: it is read here, and
    // the pool thread only asks the calendar server.
    const QString consent = storedConsent();
    // Without consent the answer is ready at once and the store is not asked. Any stored text
    // other than "granted" or "denied" counts as NotDetermined.
    if (consent != QLatin1String("granted"))
        return QtFuture::makeReadyFuture(consent == QLatin1String("denied") ? CalendarPermissionStatus::Denied
                                                                            : CalendarPermissionStatus::NotDetermined);
    return QtConcurrent::run(&m_pool, [store = m_store] {
        // Consent with an unreachable store gives NotDetermined and not Denied, because the user
        // has refused nothing.
        return store->isAvailable() ? CalendarPermissionStatus::Authorized : CalendarPermissionStatus::NotDetermined;
    });
}

QFuture<bool> SystemCalendarProvider::isAuthorized()
{
    return authorizationStatus().then([](CalendarPermissionStatus status) { return status == CalendarPermissionStatus::Authorized; });
}

// Tells only whether the store can be reached; the consent plays no part.
QFuture<bool> SystemCalendarProvider::isAvailable()
{
    return QtConcurrent::run(&m_pool, [store = m_store] { return store->isAvailable(); });
}

// Checks the store first, so consent is not recorded for a calendar that cannot be reached. The
// second step runs through m_context because it touches the settings, which the pool thread must
// not do.
QFuture<Result<bool>> SystemCalendarProvider::requestAccess()
{
    return QtConcurrent::run(&m_pool, [store = m_store]() -> Result<bool> {
        if (!store->isAvailable())
            return CalendarProviderError::notAvailable();
        return true;
    }).then(&m_context, [](const Result<bool> &answer) -> Result<bool> {
        if (!answer)
            return answer;
        const QString consent = storedConsent();
        // A stored denial is left as it is; a new request does not overwrite it.
        if (consent == QLatin1String("denied"))
            return CalendarProviderError::accessDenied();
        // Asking here is the user's own press of "connect": that press is the consent.
        if (consent != QLatin1String("granted"))
            SettingsManager::shared().setValue(QLatin1String(consentKey), QStringLiteral("granted"));
        return true;
    });
}

QFuture<Result<QList<CalendarEvent>>> SystemCalendarProvider::fetchEvents(const QDateTime &from, const QDateTime &to)
{
    // Read when the call is made. A change of consent while the job waits in the queue does not
    // affect that job.
    const bool consented = storedConsent() == QLatin1String("granted");
    return QtConcurrent::run(&m_pool, [store = m_store, consented, from, to]() -> Result<QList<CalendarEvent>> {
        // Here an unreachable store is reported as accessDenied too, whereas requestAccess reports
        // it as notAvailable.
        if (!consented || !store->isAvailable())
            return CalendarProviderError::accessDenied();
        if (!(from < to))
            return CalendarProviderError::invalidDateRange();
        Result<QList<SystemCalendarEntry>> entries = store->entries(from, to);
        if (!entries)
            return CalendarProviderError::fetchFailed(entries.error().message);
        QList<CalendarEvent> events;
        // Each entry gives exactly one event, since convert rejects none, so the final size is
        // known.
        events.reserve(entries->size());
        for (const SystemCalendarEntry &entry : *entries)
            events.append(convert(entry));
        return events;
    });
}

QFuture<Result<QList<CalendarInfo>>> SystemCalendarProvider::fetchCalendars()
{
    const bool consented = storedConsent() == QLatin1String("granted");
    return QtConcurrent::run(&m_pool, [store = m_store, consented]() -> Result<QList<CalendarInfo>> {
        if (!consented || !store->isAvailable())
            return CalendarProviderError::accessDenied();
        Result<QList<SystemCalendarSource>> sources = store->calendars();
        if (!sources)
            return CalendarProviderError::fetchFailed(sources.error().message);
        QList<CalendarInfo> calendars;
        // The provider id has to stay the same as the one convert puts into the events, so that
        // both carry the same origin.
        for (const SystemCalendarSource &source : *sources)
            calendars.append(CalendarInfo {source.id, source.title, colorToHex(source.color), QStringLiteral("apple"), source.isDefault});
        return calendars;
    });
}

CalendarEvent SystemCalendarProvider::convert(const SystemCalendarEntry &entry)
{
    CalendarEvent event;
    event.id = entry.id;
    // Only a missing title is replaced; one that is present but empty stays empty.
    event.title = entry.title.value_or(QStringLiteral("Untitled"));
    event.startDate = entry.start;
    event.endDate = entry.end;
    event.location = entry.location;
    event.notes = entry.notes;
    if (entry.url) {
        // A link that does not parse is dropped and the event is kept without it.
        const QUrl url(*entry.url);
        if (url.isValid())
            event.url = url;
    }
    for (const SystemCalendarParticipant &participant : entry.participants) {
        Attendee attendee;
        attendee.name = participant.name;
        // Works on a copy, because replace changes the string in place and the entry is const.
        // What remains is the address without its "mailto:" prefix.
        attendee.email = QString(participant.address).replace(QStringLiteral("mailto:"), QString());
        attendee.isCurrentUser = participant.isCurrentUser;
        // Only the user's own organising is marked; another organiser is not.
        attendee.isOrganizer = participant.isCurrentUser && participant.isOrganizer;
        attendee.status = statusOf(participant.status);
        event.attendees.append(attendee);
    }
    event.calendarId = entry.calendarId;
    event.calendarTitle = entry.calendarTitle;
    event.providerId = QStringLiteral("apple");
    event.isAllDay = entry.isAllDay;
    return event;
}

// Brings any colour text that QColor understands into the form "#RRGGBB": "red" becomes "#FF0000".
// Transparency is lost, and empty or unreadable text gives a neutral grey.
QString SystemCalendarProvider::colorToHex(const QString &stored)
{
    const QColor color = QColor::fromString(stored);
    if (stored.isEmpty() || !color.isValid())
        return QStringLiteral("#808080");
    // Each part is padded to two hexadecimal digits, without which the length would vary: red 10,
    // green 0 and blue 255 give "#0a00ff", then "#0A00FF".
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}
