/*
 * Runs the calendar service over a calendar store held in memory and a second provider whose
 * replies the test sets, and checks connection, merging, read problems, nearby events and
 * classification. Most tests call makeService(), which hands both doubles to a new service but
 * keeps raw pointers, so their public fields can still be changed afterwards. Settings sit in a
 * new temporary directory for each test and reach the service through the shared SettingsManager,
 * so stored consent and connections must be written before the step that reads them. Futures are
 * waited for with await(). The last test leaves the service aside and drives EventRecordingStarter
 * against a RecordingStateManager and a shared ActivityCoordinator.
 */
#include "ActivityCoordinator.h"
#include "CalendarService.h"
#include "EventRecordingStarter.h"
#include "MeetingTypeClassifier.h"
#include "RecordingSessionBackend.h"
#include "RecordingStateManager.h"
#include "SettingsManager.h"
#include "SystemCalendarProvider.h"
#include "SystemCalendarStore.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Waits by running the event loop rather than blocking in result(), so continuations that are
// delivered to the test's own thread can still run. After 10 seconds the whole run is aborted,
// because there is no value that could be returned in place of the missing one.
template<typename T>
T await(QFuture<T> future)
{
    if (!QTest::qWaitFor([&future] { return future.isFinished(); }, 10000))
        qFatal("a future did not finish");
    // A QFuture<void> has no value to return; the branch is dropped at compile time so that one
    // helper serves both kinds.
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

/** The desktop's calendars in memory. */
class MemoryStore : public SystemCalendarStore
{
public:
    // Atomic, like held below, because the test writes it while the provider's thread may be
    // reading it.
    std::atomic<bool> available = true;
    // Has no lock, unlike the two atomic flags, so a test may replace it only while no read is
    // running on the provider's thread.
    QList<SystemCalendarEntry> stored;
    QList<SystemCalendarSource> sources {{QStringLiteral("cal-1"), QStringLiteral("Personal"), QStringLiteral("#ff8000"), true}};
    /** While held, a call waits in isAvailable() on the provider's thread until the test lets it go. */
    std::atomic<bool> held = false;
    // Gains one permit for each call that found held set, which lets a test wait until a call is
    // really inside. Such a call then needs one permit from release; clearing held does not wake
    // it.
    QSemaphore entered;
    QSemaphore release;

    bool isAvailable() override
    {
        if (held) {
            // Signalled before the wait begins: the other way round, a test waiting on entered
            // would never learn that the call had arrived.
            entered.release();
            release.acquire();
        }
        // Read after the wait, so a held call answers with the value that stands when it is let
        // go.
        return available;
    }
    Result<QList<SystemCalendarSource>> calendars() override { return sources; }
    Result<QList<SystemCalendarEntry>> entries(const QDateTime &from, const QDateTime &to) override
    {
        QList<SystemCalendarEntry> found;
        for (const SystemCalendarEntry &entry : stored) {
            // Both comparisons are strict, so an event that only touches the range is left out:
            // one from 10:00 to 11:00 is not found by a read that starts at 11:00.
            if (entry.start < to && entry.end > from)
                found.append(entry);
        }
        return found;
    }
};

/** A second provider whose answer the test decides. */
class ScriptedProvider : public CalendarProvider
{
public:
    // Unset means that a read fails as offline, while a set but empty list is a successful read
    // without events. The tests of failed reads depend on this difference.
    std::optional<QList<CalendarEvent>> events;
    /** When set, every read fails with it. */
    std::optional<Error> error;
    int fetches = 0;
    QString providerId() const override { return QStringLiteral("google"); }
    QString displayName() const override { return QStringLiteral("Google Calendar"); }
    QFuture<bool> isAuthorized() override { return QtFuture::makeReadyFuture(true); }
    QFuture<Result<bool>> requestAccess() override { return QtFuture::makeReadyFuture(Result<bool>(true)); }
    QFuture<Result<QList<CalendarEvent>>> fetchEvents(const QDateTime &, const QDateTime &) override
    {
        ++fetches;
        // Checked before events, so a set error wins whatever events holds.
        if (error)
            return QtFuture::makeReadyFuture(Result<QList<CalendarEvent>>(*error));
        if (!events)
            return QtFuture::makeReadyFuture(Result<QList<CalendarEvent>>(CalendarProviderError::fetchFailed(QStringLiteral("offline"))));
        return QtFuture::makeReadyFuture(Result<QList<CalendarEvent>>(*events));
    }
    QFuture<Result<QList<CalendarInfo>>> fetchCalendars() override { return QtFuture::makeReadyFuture(Result<QList<CalendarInfo>>(QList<CalendarInfo>())); }
};

// The id doubles as the title, and the calendar id is that of the single source in MemoryStore, so
// the entry belongs to a calendar the store knows.
SystemCalendarEntry entry(const QString &id, const QDateTime &start, qint64 seconds, bool allDay = false)
{
    SystemCalendarEntry e;
    e.id = id;
    e.title = id;
    e.start = start;
    e.end = start.addSecs(seconds);
    e.isAllDay = allDay;
    e.calendarId = QStringLiteral("cal-1");
    e.calendarTitle = QStringLiteral("Personal");
    return e;
}

// Lasts 30 minutes, a length that later tests count on for their expected duration and end time.
// The provider id is the one ScriptedProvider reports.
CalendarEvent googleEvent(const QString &id, const QDateTime &start)
{
    CalendarEvent event;
    event.id = id;
    event.title = id;
    event.startDate = start;
    event.endDate = start.addSecs(1800);
    event.providerId = QStringLiteral("google");
    return event;
}

// Keeps the order of the events, so comparing the result checks the sorting as well as which
// events came through.
QStringList ids(const QList<CalendarEvent> &events)
{
    QStringList list;
    for (const CalendarEvent &event : events)
        list.append(event.id);
    return list;
}

} // namespace

/** The calendar service over an in-memory desktop calendar and a scripted second provider. */
class TestCalendarService : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A new directory for each test keeps the consent and the connected providers stored by
        // one test from reaching the next.
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<SettingsManager>(m_dir->filePath(QStringLiteral("settings.json")));
        // makeService() passes no settings on, so the shared instance has to be in place before a
        // service or provider is built.
        SettingsManager::setShared(m_settings.get());
    }

    void cleanup()
    {
        // The service is destroyed while the shared settings are still set; in the opposite order
        // its last steps would run without them.
        m_service.reset();
        SettingsManager::setShared(nullptr);
    }

    void nothingConnectedGivesNothing()
    {
        makeService();
        QCOMPARE(m_service->permissionStatus(), CalendarPermissionStatus::NotDetermined);
        // Began a minute ago and lasts ten, so it is running now and lies well inside the range
        // read below. The empty answers therefore come from no provider being connected, not from
        // the time filter.
        m_store->stored = {entry(QStringLiteral("a"), QDateTime::currentDateTime().addSecs(-60), 600)};
        QVERIFY(await(m_service->fetchEvents(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(1))).isEmpty());
        QVERIFY(!await(m_service->fetchCurrentEvent()));
        QVERIFY(!m_service->isAuthorized());
    }

    void grantedPermissionConnectsOnceAndDisconnectSticks()
    {
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
        makeService();
        await(m_service->checkPermissionStatus());
        QCOMPARE(m_service->permissionStatus(), CalendarPermissionStatus::Authorized);
        // Nobody called connectProvider(): the permission check alone connected the provider,
        // because consent was already stored.
        QCOMPARE(m_service->connectedProviderList(), QStringList {QStringLiteral("apple")});
        QCOMPARE(m_service->availableCalendars().size(), 1);
        // The store holds the colour as "#ff8000"; the service hands it out in upper case.
        QCOMPARE(m_service->availableCalendars().first().color, QStringLiteral("#FF8000"));
        QCOMPARE(m_settings->value(QLatin1String(CalendarService::connectedProvidersKey)).toStringList(), QStringList {QStringLiteral("apple")});

        // The user's disconnect holds across the next permission check and the next start.
        m_service->disconnectProvider(QStringLiteral("apple"));
        await(m_service->checkPermissionStatus());
        QVERIFY(!m_service->isProviderConnected(QStringLiteral("apple")));
        // Builds a new store and service over the same settings, which stands for a restart: only
        // what was written to the settings survives it.
        makeService();
        await(m_service->checkPermissionStatus());
        QVERIFY(m_service->connectedProviderList().isEmpty());

        // Connecting again is the user's own choice and ends that.
        QVERIFY(await(m_service->connectProvider(QStringLiteral("apple"))));
        await(m_service->checkPermissionStatus());
        QVERIFY(m_service->isProviderConnected(QStringLiteral("apple")));
    }

    void connectAsksForConsentOnce()
    {
        makeService();
        QVERIFY(await(m_service->connectProvider(QStringLiteral("apple"))));
        QCOMPARE(m_settings->value(QLatin1String(SystemCalendarProvider::consentKey)).toString(), QStringLiteral("granted"));
        QCOMPARE(m_service->permissionStatus(), CalendarPermissionStatus::Authorized);
        // The service was given no provider with this id, so the request fails and must leave the
        // list of connected ones as it was.
        QVERIFY(!await(m_service->connectProvider(QStringLiteral("outlook"))));
        QCOMPARE(m_service->connectedProviderList(), QStringList {QStringLiteral("apple")});
    }

    void missingCalendarServerIsSkipped()
    {
        makeService();
        // Has to follow makeService(), which replaces the store that m_store points to.
        m_store->available = false;
        await(m_service->checkPermissionStatus());
        QCOMPARE(m_service->permissionStatus(), CalendarPermissionStatus::NotDetermined);
        QVERIFY(!await(m_service->connectProvider(QStringLiteral("apple"))));
        QVERIFY(!await(m_service->requestAccess()));
        // A plain permission check left the status undetermined; it reads as denied after the
        // explicit requests for access have failed.
        QCOMPARE(m_service->permissionStatus(), CalendarPermissionStatus::Denied);
        QVERIFY(m_service->connectedProviderList().isEmpty());
    }

    void mergedFetchSortsAndSurvivesAFailingProvider()
    {
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
        // No provider object exists for "exchange". A stored id still counts as connected, and the
        // merged read has to get by without it.
        m_settings->setValue(QLatin1String(CalendarService::connectedProvidersKey),
                             QStringList {QStringLiteral("apple"), QStringLiteral("google"), QStringLiteral("exchange")});
        makeService();
        QVERIFY(m_service->isProviderConnected(QStringLiteral("exchange")));
        const QDateTime t = QDateTime::currentDateTime().addSecs(3600);
        // Stored latest first, so the expected order can only come from sorting. Around t the
        // starts are -600 s, twice 0 s and +600 s, and the two equal ones test the tie.
        m_store->stored = {entry(QStringLiteral("apple-late"), t.addSecs(600), 60), entry(QStringLiteral("apple-same"), t, 60)};
        m_google->events = QList<CalendarEvent> {googleEvent(QStringLiteral("google-early"), t.addSecs(-600)),
                                                 googleEvent(QStringLiteral("google-same"), t)};
        const QDateTime from = t.addDays(-1), to = t.addDays(1);
        // Providers are visited in id order ("apple" before "google"): equal starts keep that order.
        QCOMPARE(ids(await(m_service->fetchEvents(from, to))),
                 (QStringList {QStringLiteral("google-early"), QStringLiteral("apple-same"), QStringLiteral("google-same"), QStringLiteral("apple-late")}));
        // With events unset the scripted provider fails as offline. Only its own events may vanish
        // from the result; the desktop's two must still arrive.
        m_google->events.reset();
        QCOMPARE(ids(await(m_service->fetchEvents(from, to))), (QStringList {QStringLiteral("apple-same"), QStringLiteral("apple-late")}));
    }

    void aFailedReadIsNotedUntilTheNextSucceeds()
    {
        // Google is the sole connected provider, so the whole map of problems can be compared with
        // a single entry.
        m_settings->setValue(QLatin1String(CalendarService::connectedProvidersKey), QStringList {QStringLiteral("google")});
        makeService();
        const QDateTime from = QDateTime::currentDateTime(), to = from.addDays(1);
        const auto problems = [this] { return m_service->providerProblems(); };
        QVERIFY(problems().isEmpty());
        // the service failed: another try may help
        m_google->events.reset();
        await(m_service->fetchEvents(from, to));
        QCOMPARE(problems(), (QVariantMap {{QStringLiteral("google"), QStringLiteral("retry")}}));
        // access refused (expired or revoked grant): the user must sign in again
        m_google->error = CalendarProviderError::accessDenied();
        await(m_service->fetchEvents(from, to));
        QCOMPARE(problems(), (QVariantMap {{QStringLiteral("google"), QStringLiteral("signInAgain")}}));
        // a read that works clears it; so does a new connection, and a disconnection
        m_google->error.reset();
        m_google->events = QList<CalendarEvent> {};
        await(m_service->fetchEvents(from, to));
        QVERIFY(problems().isEmpty());
        m_google->events.reset();
        await(m_service->fetchEvents(from, to));
        QVERIFY(!problems().isEmpty());
        // Clears the note without any read. The provider is still failing, so the next fetch
        // brings the note back, and the disconnection then has something to clear.
        m_service->markConnected(QStringLiteral("google"));
        QVERIFY(problems().isEmpty());
        await(m_service->fetchEvents(from, to));
        QVERIFY(!problems().isEmpty());
        m_service->disconnectProvider(QStringLiteral("google"));
        QVERIFY(problems().isEmpty());
    }

    void nearbyEvents()
    {
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
        makeService();
        await(m_service->checkPermissionStatus());
        const QDateTime now = QDateTime::currentDateTime();
        // With a window of 15 minutes, "soon" (in 10) is kept and "too-late" (in 40) is not;
        // "over" ended 30 minutes ago. "marathon" began 20 hours ago and has one hour left, so the
        // read must reach far enough back to find it. "all-day" covers the present moment and is
        // left out because of its flag alone.
        m_store->stored = {
            entry(QStringLiteral("soon"), now.addSecs(10 * 60), 1800),
            entry(QStringLiteral("all-day"), QDateTime(now.date(), QTime(0, 0)), 86400, true),
            entry(QStringLiteral("marathon"), now.addSecs(-20 * 3600), 21 * 3600),
            entry(QStringLiteral("running"), now.addSecs(-600), 3600),
            entry(QStringLiteral("over"), now.addSecs(-3600), 1800),
            entry(QStringLiteral("too-late"), now.addSecs(40 * 60), 1800),
        };
        const QList<CalendarEvent> nearby = await(m_service->fetchNearbyEventList(15));
        QCOMPARE(ids(nearby), (QStringList {QStringLiteral("marathon"), QStringLiteral("running"), QStringLiteral("soon")}));
        QVERIFY(m_service->isAuthorized());
        const QVariantList forPanel = await(m_service->fetchNearbyEvents(15));
        QCOMPARE(forPanel.size(), 3);
        QCOMPARE(forPanel.first().value<CalendarEvent>().id, QStringLiteral("marathon"));
        const std::optional<CalendarEvent> current = await(m_service->fetchCurrentEvent());
        QVERIFY(current);
        QCOMPARE(current->id, QStringLiteral("marathon"));  // the earliest start among those running
    }

    // A recording's start asks every calendar at once and offers what came within its wait: a
    // desktop calendar that hangs leaves Google's meeting on offer, and the start is not held.
    void nearbyEventsForARecordingWaitNoLongerThanTheirBound()
    {
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
        m_settings->setValue(QLatin1String(CalendarService::connectedProvidersKey), QStringList {QStringLiteral("apple"), QStringLiteral("google")});
        makeService();
        await(m_service->checkPermissionStatus());
        // Gives reads begun by the permission check time to end, since the entries are replaced
        // without a lock and the hold must catch only the calls made below.
        QTest::qWait(100);
        const QDateTime now = QDateTime::currentDateTime();
        m_store->stored = {entry(QStringLiteral("desktop"), now.addSecs(-60), 1800)};
        m_google->events = QList<CalendarEvent> {googleEvent(QStringLiteral("google"), now.addSecs(-600))};
        m_store->held = true;
        // Also covers a failed comparison, which returns early and would leave the provider's
        // thread waiting for good. The flag is cleared before the permits are given, so later
        // calls pass without taking any; spare permits do no harm.
        const auto release = qScopeGuard([this] {
            m_store->held = false;
            m_store->release.release(4);
        });
        QElapsedTimer waited;
        waited.start();
        const QVariantList offered = await(m_service->fetchNearbyEvents(15));
        // The three extra seconds allow for a slow machine; a start that waited for the held
        // calendar would run into the limit of await() instead.
        QVERIFY2(waited.elapsed() < CalendarService::nearbyWaitMs + 3000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered.first().value<CalendarEvent>().id, QStringLiteral("google"));
        // Once the desktop answers, both are offered again.
        m_store->held = false;
        m_store->release.release(4);
        // Proves that the desktop calendar was asked and held, and was not merely left out of the
        // first answer. Nothing in this test takes permits from entered, so the count remains
        // readable.
        QTRY_VERIFY(m_store->entered.available() >= 1);
        QCOMPARE(await(m_service->fetchNearbyEvents(15)).size(), 2);
    }

    void nearbyOrderUsesOneClockReading()
    {
        // A clock that moves ten minutes on every reading, starting ten minutes before the system's:
        // a second reading anywhere in the filter or the sort, of either clock, drops "ending" or
        // puts "soon" among the running ones.
        m_settings->setValue(QLatin1String(CalendarService::connectedProvidersKey), QStringList {QStringLiteral("google")});
        makeService();
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-600);
        auto readings = std::make_shared<int>(0);
        // The counter is shared, so copies of this function go on counting together. The first
        // reading gives t0, the second t0 + 10 min.
        m_service->setClock([t0, readings] { return t0.addSecs(600 * (*readings)++); });
        CalendarEvent ending = googleEvent(QStringLiteral("ending"), t0.addSecs(-25 * 60));  // ends at t0 + 5 min
        CalendarEvent running = googleEvent(QStringLiteral("running"), t0.addSecs(-60 * 60));
        // The default length would end it at t0 - 30 min, already over at the first reading, so
        // the end is moved to t0 + 60 min.
        running.endDate = t0.addSecs(3600);
        CalendarEvent soon = googleEvent(QStringLiteral("soon"), t0.addSecs(5 * 60));
        m_google->events = QList<CalendarEvent> {soon, ending, running};
        // At t0 the starts are -60, -25 and +5 minutes, which is the expected order. At t0 + 10
        // min "ending" would be over and "soon" would have begun.
        QCOMPARE(ids(await(m_service->fetchNearbyEventList(15))),
                 (QStringList {QStringLiteral("running"), QStringLiteral("ending"), QStringLiteral("soon")}));
    }

    void consentIsReadWhereItIsWritten()
    {
        // The provider's thread asks only the calendar server: the consent it answers with is the
        // one stored when the question was asked, however the settings change meanwhile.
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
        auto store = std::make_unique<MemoryStore>();
        // Taken before the move. Ownership passes to the provider but the object stays where it
        // is, so the reference holds for as long as the provider lives.
        MemoryStore &gate = *store;
        SystemCalendarProvider provider(std::move(store));
        gate.held = true;
        QFuture<CalendarPermissionStatus> status = provider.authorizationStatus();
        // Only once the call is known to be inside isAvailable() is the consent changed; changed
        // sooner, it might be stored before the question was asked. Blocking here is fine because
        // the call runs on another thread.
        QVERIFY(gate.entered.tryAcquire(1, 10000));
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("denied"));
        // Cleared before the waiting call is let go, so the second authorizationStatus() below is
        // not held as well.
        gate.held = false;
        gate.release.release();
        QCOMPARE(await(status), CalendarPermissionStatus::Authorized);
        QCOMPARE(await(provider.authorizationStatus()), CalendarPermissionStatus::Denied);
    }

    void classifyBuildsTheMeetingContext()
    {
        makeService();
        CalendarEvent event = googleEvent(QStringLiteral("ev-9"), QDateTime(QDate(2025, 3, 3), QTime(9, 0)));
        event.title = QStringLiteral("Weekly team sync");
        event.notes = QStringLiteral("Agenda");
        // One attendee for each step of the naming: the name if there is one, else the address,
        // else "Unknown".
        event.attendees = {Attendee {QStringLiteral("Ann"), QStringLiteral("ann@x.org"), true, true, AttendeeStatus::Accepted},
                           Attendee {std::nullopt, QStringLiteral("bo@y.org"), false, false, AttendeeStatus::Pending},
                           Attendee {std::nullopt, std::nullopt, false, false, AttendeeStatus::Unknown}};
        const MeetingContext context = await(m_service->classifyEvent(event));
        QCOMPARE(context.eventTitle, event.title);
        QCOMPARE(context.type, MeetingType::TeamMeeting);  // no model here: the fallback's "team"
        QCOMPARE(context.confidence, 0.5f);
        QCOMPARE(context.participants, (QStringList {QStringLiteral("Ann"), QStringLiteral("bo@y.org"), QStringLiteral("Unknown")}));
        QCOMPARE(context.durationMinutes, 30);
        QCOMPARE(context.notes, QStringLiteral("Agenda"));
        QCOMPARE(context.startTime, event.startDate);
        QCOMPARE(context.eventId, QStringLiteral("ev-9"));

        event.attendees.clear();
        event.title = QStringLiteral("Daily standup");
        const MeetingContext bare = await(m_service->classifyEvent(event));
        QVERIFY(bare.participants.isEmpty());
        QCOMPARE(bare.type, MeetingType::Standup);

        // An invitation's title of any length: the recording, its prompts and its log carry the start.
        event.title = QStringLiteral("Daily standup ") + QStringLiteral("x").repeated(120000);
        const MeetingContext capped = await(m_service->classifyEvent(event));
        // "Daily standup " has 14 characters, so 186 of the x's fill the title up to 200, and the
        // ellipsis is added after them.
        QCOMPARE(capped.eventTitle, QStringLiteral("Daily standup ") + QString(186, QLatin1Char('x')) + QChar(0x2026));
        QVERIFY(capped.contextForUserPrompt().contains(QStringLiteral("- Event: ") + capped.eventTitle + QLatin1Char('\n')));
    }

    void startFromAnEventRefusesWhatTheRecordButtonRefuses_data()
    {
        QTest::addColumn<bool>("modelMissing");
        QTest::addColumn<bool>("modelReady");
        QTest::addColumn<bool>("dictating");
        QTest::addColumn<QString>("messageKey");
        QTest::addColumn<QString>("previousRecording"); // where the previous recording stands
        // The model is neither present nor ready here, and the message about the missing one is
        // expected: that check comes before the one for loading.
        QTest::newRow("no speech model") << true << false << false << QStringLiteral("speech_model_needed") << QString();
        QTest::newRow("model still loading") << false << false << false << QStringLiteral("speech_model_loading") << QString();
        QTest::newRow("dictation running") << false << true << true << QStringLiteral("recording_blocked_by_activity") << QString();
        QTest::newRow("previous recording saving") << false << true << false << QStringLiteral("recording_blocked_by_activity")
                                                   << QStringLiteral("saving");
        QTest::newRow("previous recording held after a failed save")
            << false << true << false << QStringLiteral("recording_blocked_by_activity") << QStringLiteral("held");
    }

    void startFromAnEventRefusesWhatTheRecordButtonRefuses()
    {
        QFETCH(bool, modelMissing);
        QFETCH(bool, modelReady);
        QFETCH(bool, dictating);
        QFETCH(QString, messageKey);
        QFETCH(QString, previousRecording);
        ActivityCoordinator activity;
        ActivityCoordinator::setShared(&activity);
        if (dictating)
            QVERIFY(activity.tryAcquireDictation());
        // The previous recording is saved, and its save either never ends or fails.
        struct Backend : RecordingSessionBackend
        {
            bool saveFails = false;
            QString startRecording(const std::shared_ptr<const MeetingContext> &) override { return {}; }
            void pauseRecording() override {}
            void resumeRecording() override {}
            void discard() override {}
            void finalizeAndSave(std::function<void(const SaveOutcome &)> done) override
            {
                // When the save is to succeed, done is never called, so it stays under way for the
                // whole test. When it is to fail, done is called before this function returns, so
                // no waiting is needed after the save action.
                if (saveFails)
                    done(SaveOutcome{false, {}, {}, QStringLiteral("No space left on device")});
            }
        } backend;
        backend.saveFails = previousRecording == QLatin1String("held");
        RecordingStateManager manager(&backend);
        if (!previousRecording.isEmpty()) {
            manager.perform(RecordingAction::start);
            QTRY_VERIFY(manager.isRecording());
            manager.perform(RecordingAction::pause);
            manager.perform(RecordingAction::save);
            QCOMPARE(manager.canRetrySave(), backend.saveFails);
            // The manager no longer counts as active in either case, yet the previous recording
            // still blocks a new one; that is what the last two rows test.
            QVERIFY(!manager.isActive());
        }
        EventRecordingStarter starter;
        starter.setStateManager(&manager);
        starter.setSpeechModelMissing(modelMissing);
        starter.setModelReady(modelReady);
        // Both spies exist before start() because the refusal is reported during that call; the
        // counts below are compared without waiting.
        QSignalSpy alerts(&starter, &EventRecordingStarter::alertRequested);
        QSignalSpy finished(&starter, &EventRecordingStarter::finished);
        starter.start(QVariant::fromValue(googleEvent(QStringLiteral("ev"), QDateTime::currentDateTime())));
        // Taken back before the comparisons, since a failing one returns at once and would leave
        // the shared pointer aimed at a local object.
        ActivityCoordinator::setShared(nullptr);
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.first().first().toString(), messageKey);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!starter.isStarting());
        // A refused start neither takes nor frees the activity: whoever held it before, dictation,
        // the earlier recording or nobody, holds it still.
        QCOMPARE(activity.current(), dictating ? ActivityCoordinator::Activity::dictation
                                     : previousRecording.isEmpty() ? ActivityCoordinator::Activity::none
                                                                   : ActivityCoordinator::Activity::sessionRecording);
    }

private:
    void makeService()
    {
        // The old service goes first, and the two doubles it owns go with it, so m_store and
        // m_google are stale until they are set again below.
        m_service.reset();
        auto store = std::make_unique<MemoryStore>();
        m_store = store.get();
        auto google = std::make_unique<ScriptedProvider>();
        m_google = google.get();
        m_service = std::make_unique<CalendarService>(std::make_unique<SystemCalendarProvider>(std::move(store)), std::move(google), &m_classifier);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    // Built without a language model, so types come from the title rules. Declared before
    // m_service, which keeps a pointer to it and is destroyed first.
    MeetingTypeClassifier m_classifier {nullptr};
    std::unique_ptr<CalendarService> m_service;
    // Owned by the provider inside m_service, as m_google is by the service; valid only between
    // makeService() and the next reset.
    MemoryStore *m_store = nullptr;
    ScriptedProvider *m_google = nullptr;
};

// Needs an event loop but no windows, so the test runs without a display.
QTEST_GUILESS_MAIN(TestCalendarService)
#include "tst_calendarservice.moc"
