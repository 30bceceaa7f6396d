/*
 * Runs the system calendar provider, its store and the calendar service against a real Evolution
 * Data Server. Setup creates one test calendar and fills it with events placed relative to a
 * single captured time, and every later expectation is computed from that same time. The tests
 * share this calendar and one settings object, while the consent and connection settings are
 * cleared before each test. Access therefore has to be requested, or the provider connected,
 * before a test can read events through the provider or service; the store itself is also queried
 * directly.
 */
#include "CalendarService.h"
#include "EdsFixture.h"
#include "GoogleCalendarProvider.h"
#include "GoogleSignInClient.h"
#include "MeetingTypeClassifier.h"
#include "SettingsManager.h"
#include "SystemCalendarProvider.h"
#include "SystemCalendarStore.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Waits while still processing events, so work delivered through this thread's event loop can
// complete; a plain blocking wait would hold it up. After 60 seconds the whole run aborts, because
// there is no result to return.
template<typename T>
T awaitEds(QFuture<T> future)
{
    if (!QTest::qWaitFor([&future] { return future.isFinished(); }, 60000))
        qFatal("a future did not finish");
    // A QFuture<void> has no result to return, so this branch must be discarded at compile time
    // for void.
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// Formats a time as an iCalendar UTC stamp: 14:05:09 at UTC+2 ends in T120509Z. Milliseconds are
// lost, so later comparisons work in whole seconds.
std::string icalUtc(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
}

QList<CalendarEvent> withTitle(const QList<CalendarEvent> &events, const QString &title)
{
    QList<CalendarEvent> found;
    for (const CalendarEvent &event : events) {
        if (event.title == title)
            found.append(event);
    }
    return found;
}

} // namespace

/**
 * The desktop calendar through the session's real Evolution Data Server: a local calendar made by
 * the test with a single, an all-day and a recurring event, read by the provider and the service.
 */
class TestSystemCalendar : public QObject
{
    Q_OBJECT

private slots:
    // The settings object is shared before the tests build any provider, and the calendar must
    // exist before events are added to it. The fixture reports success as an empty string and
    // otherwise returns the error text shown on failure.
    void initTestCase()
    {
        m_now = QDateTime::currentDateTime();
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(m_settings.get());
        const std::string created = m_fixture.create("Quilm Test Calendar");
        QVERIFY2(created.empty(), created.c_str());
        // The single event runs from 10 minutes ago to 50 minutes ahead, 60 minutes in all. The
        // all-day event ends on the next date because DTEND is exclusive. The weekly one starts 14
        // days ago plus 10 minutes and repeats four times, so it falls on days -14, -7, 0 and +7,
        // each time 10 minutes after the captured time of day. The last event has no SUMMARY, to
        // exercise the title given to unnamed events.
        const std::vector<std::string> events {
            "BEGIN:VEVENT\r\nUID:single@quilm.test\r\nSUMMARY:Interview with a candidate\r\nDTSTART:" + icalUtc(m_now.addSecs(-600))
                + "\r\nDTEND:" + icalUtc(m_now.addSecs(3000)) + "\r\nLOCATION:Room 4\r\nDESCRIPTION:Backend role\r\n"
                  "ORGANIZER;CN=Olga:mailto:olga@example.com\r\n"
                  "ATTENDEE;CN=Olga;PARTSTAT=ACCEPTED:mailto:olga@example.com\r\n"
                  "ATTENDEE;CN=Pat Lee;PARTSTAT=TENTATIVE:mailto:pat@example.org\r\n"
                  "ATTENDEE;PARTSTAT=DELEGATED:mailto:sam@example.org\r\n"
                  "ATTENDEE;PARTSTAT=NEEDS-ACTION:urn:uuid:room-4\r\nEND:VEVENT\r\n",
            "BEGIN:VEVENT\r\nUID:allday@quilm.test\r\nSUMMARY:Company holiday\r\nDTSTART;VALUE=DATE:"
                + m_now.date().toString(QStringLiteral("yyyyMMdd")).toStdString() + "\r\nDTEND;VALUE=DATE:"
                + m_now.date().addDays(1).toString(QStringLiteral("yyyyMMdd")).toStdString() + "\r\nEND:VEVENT\r\n",
            "BEGIN:VEVENT\r\nUID:weekly@quilm.test\r\nSUMMARY:Weekly planning\r\nDTSTART:" + icalUtc(m_now.addDays(-14).addSecs(600))
                + "\r\nDTEND:" + icalUtc(m_now.addDays(-14).addSecs(600 + 1800)) + "\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nEND:VEVENT\r\n",
            "BEGIN:VEVENT\r\nUID:untitled@quilm.test\r\nDTSTART:" + icalUtc(m_now.addDays(3)) + "\r\nDTEND:"
                + icalUtc(m_now.addDays(3).addSecs(900)) + "\r\nEND:VEVENT\r\n",
        };
        for (const std::string &event : events) {
            const std::string added = m_fixture.addEvent(event);
            QVERIFY2(added.empty(), added.c_str());
        }
    }

    // The shared pointer is cleared because the settings object belongs to this test class and is
    // destroyed with it.
    void cleanupTestCase()
    {
        m_fixture.remove();
        SettingsManager::setShared(nullptr);
    }

    // Runs before every test function. Without it, consent granted or denied in one test would
    // decide the outcome of the next.
    void init()
    {
        m_settings->remove(QLatin1String(SystemCalendarProvider::consentKey));
        m_settings->remove(QLatin1String(CalendarService::connectedProvidersKey));
        m_settings->remove(QLatin1String(CalendarService::systemDisconnectedKey));
    }

    void withoutConsentNothingIsRead()
    {
        SystemCalendarProvider provider(std::make_unique<EdsCalendarStore>());
        QVERIFY(awaitEds(provider.isAvailable()));
        QCOMPARE(awaitEds(provider.authorizationStatus()), CalendarPermissionStatus::NotDetermined);
        // The range is a valid day, so the error comes from the missing consent and not from the
        // range check.
        QCOMPARE(awaitEds(provider.fetchEvents(m_now, m_now.addDays(1))).error().code, QStringLiteral("accessDenied"));
        QCOMPARE(awaitEds(provider.fetchCalendars()).error().code, QStringLiteral("accessDenied"));
        // A stored refusal also makes a new access request fail, whereas with no stored value the
        // request succeeds, as the next test shows.
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("denied"));
        QCOMPARE(awaitEds(provider.authorizationStatus()), CalendarPermissionStatus::Denied);
        QCOMPARE(awaitEds(provider.requestAccess()).error().code, QStringLiteral("accessDenied"));
    }

    void rangeQueries()
    {
        SystemCalendarProvider provider(std::make_unique<EdsCalendarStore>());
        const Result<bool> granted = awaitEds(provider.requestAccess());
        QVERIFY(granted.ok() && *granted);
        QCOMPARE(awaitEds(provider.authorizationStatus()), CalendarPermissionStatus::Authorized);
        // An empty range, with start equal to end, is rejected. Access was granted above, so
        // accessDenied cannot hide this error.
        QCOMPARE(awaitEds(provider.fetchEvents(m_now, m_now)).error().code, QStringLiteral("invalidDateRange"));

        const auto calendars = awaitEds(provider.fetchCalendars());
        QVERIFY(calendars.ok());
        // The session may hold other calendars, so ours is found by the fixture's uid rather than
        // by position or count.
        const auto ours = std::find_if(calendars->cbegin(), calendars->cend(),
                                       [this](const CalendarInfo &info) { return info.id == QString::fromStdString(m_fixture.uid()); });
        QVERIFY(ours != calendars->cend());
        QCOMPARE(ours->title, QStringLiteral("Quilm Test Calendar"));
        QCOMPARE(ours->providerId, QStringLiteral("apple"));
        QVERIFY(QRegularExpression(QStringLiteral("^#[0-9A-F]{6}$")).match(ours->color).hasMatch());

        // Four weeks back and ahead: all four occurrences of the weekly event, each with its own id.
        const auto month = awaitEds(provider.fetchEvents(m_now.addDays(-28), m_now.addDays(28)));
        // The error is read only when the query failed; on success the message is an empty string.
        QVERIFY2(month.ok(), qPrintable(month.ok() ? QString() : month.error().message));
        const QList<CalendarEvent> weekly = withTitle(*month, QStringLiteral("Weekly planning"));
        QCOMPARE(weekly.size(), 4);
        // A set drops duplicates, so four entries prove that no two occurrences share an id.
        QSet<QString> ids;
        for (const CalendarEvent &event : weekly) {
            ids.insert(event.id);
            QCOMPARE(event.durationMinutes(), 30);
        }
        QCOMPARE(ids.size(), 4);
        QCOMPARE(withTitle(*month, QStringLiteral("Untitled")).size(), 1);

        // Today only: the single event, the all-day event and today's occurrence.
        const auto today = awaitEds(provider.fetchEvents(m_now.addSecs(-3600), m_now.addSecs(3600)));
        QVERIFY(today.ok());
        // The window reaches one hour either way. The occurrence 10 minutes ahead is inside it,
        // and its neighbours are a week away.
        QCOMPARE(withTitle(*today, QStringLiteral("Weekly planning")).size(), 1);
        const QList<CalendarEvent> holiday = withTitle(*today, QStringLiteral("Company holiday"));
        QCOMPARE(holiday.size(), 1);
        QVERIFY(holiday.first().isAllDay);
        // A date-only start must stay on the same local date and not shift with the time zone.
        QCOMPARE(holiday.first().startDate.date(), m_now.date());

        const QList<CalendarEvent> single = withTitle(*today, QStringLiteral("Interview with a candidate"));
        QCOMPARE(single.size(), 1);
        const CalendarEvent &interview = single.first();
        // A non-recurring event keeps its plain UID as id.
        QCOMPARE(interview.id, QStringLiteral("single@quilm.test"));
        // Compared in seconds because the iCalendar text dropped the milliseconds that m_now still
        // carries.
        QCOMPARE(interview.startDate.toSecsSinceEpoch(), m_now.addSecs(-600).toSecsSinceEpoch());
        QCOMPARE(interview.location, QStringLiteral("Room 4"));
        QCOMPARE(interview.notes, QStringLiteral("Backend role"));
        QCOMPARE(interview.calendarTitle, QStringLiteral("Quilm Test Calendar"));
        QCOMPARE(interview.providerId, QStringLiteral("apple"));
        // Olga is both organiser and attendee but is counted once, giving four.
        QCOMPARE(interview.attendees.size(), 4);
        QCOMPARE(interview.attendees.at(0).email, QStringLiteral("olga@example.com"));
        QCOMPARE(interview.attendees.at(0).status, AttendeeStatus::Accepted);
        // Organised by someone who is not the user: nobody is marked as organiser.
        QVERIFY(std::none_of(interview.attendees.cbegin(), interview.attendees.cend(), [](const Attendee &a) { return a.isOrganizer; }));
        QCOMPARE(interview.attendees.at(1).name, QStringLiteral("Pat Lee"));
        QCOMPARE(interview.attendees.at(1).status, AttendeeStatus::Tentative);
        QCOMPARE(interview.attendees.at(2).status, AttendeeStatus::Unknown);  // delegated
        // Without a CN the name stays empty; it is not filled from the email address.
        QVERIFY(!interview.attendees.at(2).name);
        // Only the mailto: prefix is removed; an address with another scheme is kept whole.
        QCOMPARE(interview.attendees.at(3).email, QStringLiteral("urn:uuid:room-4"));
        QCOMPARE(interview.attendees.at(3).status, AttendeeStatus::Pending);
    }

    void aCalendarThatCannotConnectIsSkipped()
    {
        // A calendar whose backend is not installed (its package was removed) fails to connect;
        // the events of the others still come, on every query, and the failure is logged once.
        EdsFixture broken;
        const std::string created = broken.create("Quilm Broken Calendar", "quilm-removed-backend");
        QVERIFY2(created.empty(), created.c_str());
        // One store serves both queries, and it is used directly, so the consent cleared before
        // this test plays no part.
        EdsCalendarStore store;
        const QRegularExpression skipped(QStringLiteral("System calendar .* skipped"));
        // Must be registered before the first query. It also makes the test fail if the warning
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, skipped);
        for (int query = 0; query < 2; ++query) {
            // From the second query on, a repeated warning counts as a failure, which checks that
            // it is logged only once.
            if (query == 1)
                QTest::failOnWarning(skipped);
            const auto entries = store.entries(m_now.addSecs(-3600), m_now.addSecs(3600));
            QVERIFY2(entries.ok(), qPrintable(entries.ok() ? QString() : entries.error().message));
            QVERIFY(std::any_of(entries->cbegin(), entries->cend(),
                                [](const SystemCalendarEntry &entry) { return entry.title == QStringLiteral("Interview with a candidate"); }));
        }
    }

    void serviceOffersNearbyEventsAndTheirContext()
    {
        auto google = std::make_unique<GoogleCalendarProvider>(m_client);
        CalendarService service(std::make_unique<SystemCalendarProvider>(std::make_unique<EdsCalendarStore>()), std::move(google), &m_classifier);
        // Connecting is what grants access here: the stored consent was just cleared, yet the
        // status below is Authorized.
        QVERIFY(awaitEds(service.connectProvider(QStringLiteral("apple"))));
        QCOMPARE(service.permissionStatus(), CalendarPermissionStatus::Authorized);
        QVERIFY(service.availableCalendars().size() >= 1);

        // Other tests of the session may keep calendars of their own: only ours is looked at.
        QList<CalendarEvent> nearby = awaitEds(service.fetchNearbyEventList(15));
        nearby.removeIf([this](const CalendarEvent &event) { return event.calendarId != QString::fromStdString(m_fixture.uid()); });
        QStringList titles;
        for (const CalendarEvent &event : nearby)
            titles.append(event.title);
        // In progress first; the all-day event never; the weekly one starts in ten minutes.
        QCOMPARE(titles, (QStringList {QStringLiteral("Interview with a candidate"), QStringLiteral("Weekly planning")}));

        // The title comparison above ends the test on a mismatch, so both entries are known to
        // exist here.
        const MeetingContext interview = awaitEds(service.classifyEvent(nearby.first()));
        QCOMPARE(interview.type, MeetingType::Interview);
        // This is the confidence of a quick title rule; the classifier has no model to ask.
        QCOMPARE(interview.confidence, 0.95f);
        // Participants keep the attendee order and use the name where there is one, otherwise the
        // address.
        QCOMPARE(interview.participants,
                 (QStringList {QStringLiteral("Olga"), QStringLiteral("Pat Lee"), QStringLiteral("sam@example.org"), QStringLiteral("urn:uuid:room-4")}));
        QCOMPARE(interview.eventId, QStringLiteral("single@quilm.test"));
        QCOMPARE(interview.durationMinutes, 60);
        const MeetingContext weekly = awaitEds(service.classifyEvent(nearby.at(1)));
        QCOMPARE(weekly.type, MeetingType::Unknown);  // no model installed and no rule matches

        const QList<CalendarEvent> day = awaitEds(service.fetchEventsForDay(m_now.date()));
        // Unlike the nearby list, the day list includes all-day events.
        QVERIFY(!withTitle(day, QStringLiteral("Company holiday")).isEmpty());
        // Events with equal start times may come in either order; only a later start before an
        // earlier one fails.
        QVERIFY(std::is_sorted(day.cbegin(), day.cend(), [](const CalendarEvent &a, const CalendarEvent &b) { return a.startDate < b.startDate; }));
    }

private:
    // Captured once in initTestCase. Reading the clock again in a test would drift from the times
    // stored in the calendar.
    QDateTime m_now;
    // Declared before the settings so that it is destroyed after them, and the directory of the
    // settings file outlives the object using it.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    EdsFixture m_fixture;
    GoogleSignInClient m_client;
    // Built without a model, so classification relies on the rules and the fallback. Services take
    // its address, and as a member it outlives those created inside a test.
    MeetingTypeClassifier m_classifier {nullptr};
};

// Starts a QCoreApplication, which provides the event loop that awaitEds relies on without needing
// a display.
QTEST_GUILESS_MAIN(TestSystemCalendar)
#include "tst_systemcalendar.moc"
