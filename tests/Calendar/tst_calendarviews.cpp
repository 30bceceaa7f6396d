/*
 * Loads the calendar's QML views into real windows and checks them through clicks, signals and the
 * properties of items found by object name. initTestCase() builds one chain of settings, storage,
 * repository and service over a store in memory and publishes it through the shared pointers that
 * the views use. The tests share that chain, so those that swap the service, the calendars, the
 * language or the stored connections put them back with scope guards. Where timing matters,
 * HeldModel and HeldProvider collect unanswered promises, and the test answers them by number in
 * whatever order it needs. load() creates a window from QML text, while find() and click() act on
 * its items.
 */
#include "CalendarScreenModel.h"
#include "CalendarService.h"
#include "EventSelectionModel.h"
#include "FileStorageManager.h"
#include "LanguageManager.h"
#include "MeetingTypeClassifier.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"
#include "SystemCalendarProvider.h"
#include "SystemCalendarStore.h"

#include <QEasingCurve>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QQmlComponent>
#include <QQmlEngineExtensionPlugin>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The QML modules are linked in as static plugins; without these lines the imports in the test
// windows would not find them.
Q_IMPORT_QML_PLUGIN(Quilm_CalendarPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_CorePlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)


/** The value of a data column inside an expression (QFETCH only declares a variable). */
#define FETCHED(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

namespace {

/** The desktop's calendars in memory. */
class ViewsMemoryStore : public SystemCalendarStore
{
public:
    // Has no lock: it is filled before the store is handed to a provider and is not changed after
    // that.
    QList<SystemCalendarEntry> stored;
    bool isAvailable() override { return true; }
    // (read on the provider's thread while a test changes them)
    QList<SystemCalendarSource> sources() const
    {
        // The copy is made while the lock is held, so the caller gets a list of its own that a
        // later setSources() cannot alter.
        QMutexLocker locker(&m_lock);
        return m_sources;
    }
    void setSources(const QList<SystemCalendarSource> &sources)
    {
        QMutexLocker locker(&m_lock);
        m_sources = sources;
    }
    // Goes through sources() so that the provider's thread takes the same lock as the test.
    Result<QList<SystemCalendarSource>> calendars() override { return sources(); }
    Result<QList<SystemCalendarEntry>> entries(const QDateTime &from, const QDateTime &to) override
    {
        QList<SystemCalendarEntry> found;
        for (const SystemCalendarEntry &entry : stored) {
            // Strict on both sides: an event that ends exactly at the start of the range, or
            // starts exactly at its end, is not found.
            if (entry.start < to && entry.end > from)
                found.append(entry);
        }
        return found;
    }

private:
    // Mutable because sources() is const and still has to lock it.
    mutable QMutex m_lock;
    // The id is the one entry() gives its entries, so the events belong to this calendar until a
    // test replaces the list.
    QList<SystemCalendarSource> m_sources {{QStringLiteral("cal"), QStringLiteral("Work"), QStringLiteral("#3366ff"), true}};
};

SystemCalendarEntry entry(const QString &id, const QString &title, const QDateTime &start, qint64 seconds)
{
    SystemCalendarEntry e;
    e.id = id;
    e.title = title;
    e.start = start;
    e.end = start.addSecs(seconds);
    e.calendarId = QStringLiteral("cal");
    e.calendarTitle = QStringLiteral("Work");
    return e;
}

SystemCalendarParticipant person(const QString &name, const QString &address, bool me = false)
{
    // The address takes the form of a mailto URI, and the one flag fills both boolean fields.
    return SystemCalendarParticipant {name, QStringLiteral("mailto:") + address, me, me, QStringLiteral("accepted")};
}

/** A language model that answers only when the test says so. */
class HeldModel : public MeetingTypeLanguageModel
{
public:
    // One promise per question, in the order asked, so the size tells how many questions went out
    // and the index names one of them. The model keeps the promises alive: a QPromise destroyed
    // before it finishes cancels its future.
    QList<std::shared_ptr<QPromise<Result<QString>>>> asked;
    QFuture<Result<QString>> generateChat(const QString &, const QString &, int) override
    {
        auto promise = std::make_shared<QPromise<Result<QString>>>();
        // Marks the future as running. It stays unfinished until answer() is called, which is how
        // a slow model looks to the caller.
        promise->start();
        asked.append(promise);
        return promise->future();
    }
    void answer(int request, const QString &text)
    {
        // The result goes in before finish(), since a future that has finished takes no more
        // results. The request must have been asked already, so tests wait for the size of asked
        // before they answer.
        asked.at(request)->addResult(Result<QString>(text));
        asked.at(request)->finish();
    }
};

/** A second calendar whose reads answer only when the test says so. */
class HeldProvider : public CalendarProvider
{
public:
    using Answer = Result<QList<CalendarEvent>>;
    // Works like the list in HeldModel: one entry for each read, in the order made. Only the
    // reading of events is held; authorisation and the list of calendars are answered at once.
    QList<std::shared_ptr<QPromise<Answer>>> asked;
    QString providerId() const override { return QStringLiteral("google"); }
    QString displayName() const override { return QStringLiteral("Google Calendar"); }
    QFuture<bool> isAuthorized() override { return QtFuture::makeReadyFuture(true); }
    QFuture<Result<bool>> requestAccess() override { return QtFuture::makeReadyFuture(Result<bool>(true)); }
    QFuture<Answer> fetchEvents(const QDateTime &, const QDateTime &) override
    {
        auto promise = std::make_shared<QPromise<Answer>>();
        promise->start();
        asked.append(promise);
        return promise->future();
    }
    QFuture<Result<QList<CalendarInfo>>> fetchCalendars() override
    {
        return QtFuture::makeReadyFuture(Result<QList<CalendarInfo>>(QList<CalendarInfo>()));
    }
    void answer(int request, const QList<CalendarEvent> &events)
    {
        // May be called out of order, which is how a test lets an older read finish after a newer
        // one was started.
        asked.at(request)->addResult(Answer(events));
        asked.at(request)->finish();
    }
};

// Began two minutes ago and lasts an hour, so it is running while the test is. With three
// attendees they are Person 0 to Person 2; with none the list is empty.
CalendarEvent meeting(const QString &id, const QString &title, int attendees)
{
    CalendarEvent event;
    event.id = id;
    event.title = title;
    event.startDate = QDateTime::currentDateTime().addSecs(-120);
    event.endDate = event.startDate.addSecs(3600);
    for (int i = 0; i < attendees; ++i)
        event.attendees.append(Attendee {QStringLiteral("Person %1").arg(i), QStringLiteral("p%1@example.org").arg(i)});
    return event;
}

/** @brief The first item named @p name in the visual tree below @p root (delegates have no object parent). */
QQuickItem *findIn(QQuickItem *root, const QString &name)
{
    // Searches depth first: a child is compared before its own children, and those before its next
    // sibling. The root itself is not compared. The first match wins, so names that repeat in
    // every row have to be looked up from that row. Hidden items are found too, which is why tests
    // ask isVisible() separately.
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

// Gives null while a view has not created the item yet, so callers poll it with QTRY_VERIFY where
// delegates appear later.
QQuickItem *find(QQuickWindow *window, const QString &name)
{
    return findIn(window->contentItem(), name);
}

// A failed check in here returns only from this helper: the failure is recorded, but the calling
// test goes on to its next line.
void click(QQuickWindow *window, QQuickItem *item)
{
    QVERIFY(item);
    QVERIFY(item->isVisible());
    // Mouse events use window coordinates, so the item's centre is mapped to the scene first: an
    // unscaled item of 100 by 40 placed at (20, 10) is clicked at (70, 30).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace

/**
 * The calendar's views offscreen over an in-memory desktop calendar: the event picker, and the
 * calendar screen with its month grid, day list and event detail.
 */
class TestCalendarViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The settings are published before the service is built, because its constructor is not
        // given them.
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(m_settings.get());
        // With consent stored beforehand, a permission check connects the desktop calendar without
        // asking anyone.
        m_settings->setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
        m_storage = std::make_unique<FileStorageManager>(m_dir.filePath(QStringLiteral("data")));
        m_repository = std::make_unique<RecordsRepository>(m_storage.get());
        RecordsRepository::setShared(m_repository.get());

        // Local midnight of the day the run starts; the fixed meetings are placed as offsets from
        // it.
        m_today = QDateTime(QDate::currentDate(), QTime(0, 0));
        auto store = std::make_unique<ViewsMemoryStore>();
        m_store = store.get();
        // Nine hours after midnight and 5400 s long, so 09:00 to 10:30, the text the detail view
        // is expected to show.
        SystemCalendarEntry sync = entry(QStringLiteral("sync"), QStringLiteral("Weekly team sync"), m_today.addSecs(9 * 3600), 5400);
        sync.participants = {person(QStringLiteral("Me Myself"), QStringLiteral("me@x.org"), true), person(QStringLiteral("Ann Lee"), QStringLiteral("ann@y.org")),
                             person(QStringLiteral("Bo"), QStringLiteral("bo@y.org"))};
        sync.notes = QStringLiteral("Quarterly goals");
        sync.location = QStringLiteral("Room 4");
        // The 14:00 demo comes first, so a day list in the right order must have been sorted.
        // "sync" stands before "standup" with the same start, and that order has to survive the
        // sorting. The interview is placed 400 s from now and so moves with the time of day.
        store->stored = {entry(QStringLiteral("demo"), QStringLiteral("Demo for Acme"), m_today.addSecs(14 * 3600), 2700), sync,
                         entry(QStringLiteral("standup"), QStringLiteral("Daily standup"), m_today.addSecs(9 * 3600), 900),
                         entry(QStringLiteral("soon"), QStringLiteral("Interview with a candidate"), QDateTime::currentDateTime().addSecs(400), 1800)};
        // There is no second provider, and the classifier has no model. Its rules decide the
        // types, which makes them predictable.
        m_service = std::make_unique<CalendarService>(std::make_unique<SystemCalendarProvider>(std::move(store)), nullptr, &m_classifier);
        CalendarService::setShared(m_service.get());

        VoiceRecord record;
        record.id = QStringLiteral("rec_1740992400_AB12CD34");
        record.title = QStringLiteral("Sync notes");
        record.createdAt = QDateTime::currentDateTimeUtc();
        record.durationMs = 65432;
        // Ties the recording to the "sync" event, so it must show up as a related recording in
        // that event's detail.
        record.eventId = QStringLiteral("sync");
        QString error;
        QVERIFY(!m_storage->createRecordingDirectory(record.id).isEmpty());
        QVERIFY2(m_repository->saveRecord(record, &error), qPrintable(error));

        // The modules live in the program's resources, so the engine is told to look for imports
        // there.
        m_engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void cleanupTestCase()
    {
        // The shared pointers are cleared here, before the members they point to are destroyed
        // along with the test object.
        CalendarService::setShared(nullptr);
        RecordsRepository::setShared(nullptr);
        SettingsManager::setShared(nullptr);
    }

    // Minutes are rounded down, and the colour does not follow the text. 330 s gives 5 whole
    // minutes and orange; 370 s gives 6 and blue. 40 s gives 0 minutes, so the text already says
    // it is happening, while the colour stays orange because the meeting has not begun. The last
    // row lies a minute past the end of a one-hour meeting and gets the same pair.
    void timeStatus_data()
    {
        QTest::addColumn<qint64>("startOffset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("in progress") << qint64(-60) << "Happening now" << "green";
        QTest::newRow("5:30 ahead") << qint64(330) << "In 5 min" << "orange";
        QTest::newRow("6:10 ahead") << qint64(370) << "In 6 min" << "blue";
        QTest::newRow("40 s ahead") << qint64(40) << "Happening now" << "orange";
        QTest::newRow("ended") << qint64(-3600 - 60) << "Happening now" << "orange";
    }

    void timeStatus()
    {
        // A fixed moment is passed in, so the result does not depend on when the test runs.
        const QDateTime now(QDate(2025, 3, 3), QTime(10, 0));
        CalendarEvent event;
        event.startDate = now.addSecs(FETCHED(qint64, startOffset));
        event.endDate = event.startDate.addSecs(3600);
        QCOMPARE(EventSelectionModel::timeStatus(event, now), FETCHED(QString, text));
        QCOMPARE(EventSelectionModel::statusColor(event, now), FETCHED(QString, colour));
    }

    void pickerOffersThreeAndStartsOnce()
    {
        // Connects the desktop calendar as a side effect; without a connection the read below
        // would return nothing.
        await(m_service->checkPermissionStatus());
        QList<CalendarEvent> offered = await(m_service->fetchEvents(m_today, m_today.addDays(1)));
        // At least four are needed to show the limit: rows 0 to 2 must exist and row 3 must not.
        QVERIFY(offered.size() >= 4);
        QVariantList events;
        for (const CalendarEvent &event : offered)
            events.append(QVariant::fromValue(event));

        // The alias gives C++ a way to the sheet, which is otherwise known only by its QML id.
        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 420; height: 520; visible: true\n"
                                                                 "  property alias sheet: sheet\n"
                                                                 "  EventSelectionSheet { id: sheet; anchors.fill: parent } }")));
        QVERIFY(window);
        QObject *sheet = window->property("sheet").value<QObject *>();
        // The signal is declared in QML and has no C++ member to point to, so the spy is set up
        // with its textual signature.
        QSignalSpy selected(sheet, SIGNAL(selected(QVariant)));
        QSignalSpy skipped(sheet, SIGNAL(skipped()));
        sheet->setProperty("events", events);
        QTRY_VERIFY(find(window.get(), QStringLiteral("eventRow_0")));
        QVERIFY(find(window.get(), QStringLiteral("eventRow_2")));
        QVERIFY(!find(window.get(), QStringLiteral("eventRow_3")));
        // Clicks land where the rows are only once the column has laid them out.
        QTRY_VERIFY(find(window.get(), QStringLiteral("eventRow_2"))->y() > find(window.get(), QStringLiteral("eventRow_0"))->y());

        // The first click makes the choice. The second on the same row, the one on another row and
        // the one on skip must all be ignored, or the recording could be started twice or both
        // started and skipped.
        click(window.get(), find(window.get(), QStringLiteral("eventRow_0")));
        click(window.get(), find(window.get(), QStringLiteral("eventRow_0")));
        click(window.get(), find(window.get(), QStringLiteral("eventRow_1")));
        click(window.get(), find(window.get(), QStringLiteral("skipButton")));
        QTRY_COMPARE(selected.size(), 1);
        // A choice is reported from the event loop: one that a second tap made would be delivered by now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(skipped.size(), 0);
        // The sheet reports a finished meeting context, not the event that was clicked.
        const MeetingContext context = selected.first().first().value<MeetingContext>();
        QCOMPARE(context.eventId, offered.first().id);
        // The first event offered depends on the time of day (the interview starts in a few minutes).
        const QHash<QString, MeetingType> typeOf {{QStringLiteral("Daily standup"), MeetingType::Standup},
                                                  {QStringLiteral("Weekly team sync"), MeetingType::TeamMeeting},
                                                  {QStringLiteral("Interview with a candidate"), MeetingType::Interview},
                                                  {QStringLiteral("Demo for Acme"), MeetingType::Sales}};
        QVERIFY2(typeOf.contains(offered.first().title), qPrintable(offered.first().title));
        QCOMPARE(context.type, typeOf.value(offered.first().title));
    }

    void pickerShowsTheEventsBeforeTheirTypes()
    {
        // A language model that has not answered yet (one loading, or a server that answers 503
        // for half a minute per question).
        HeldModel model;
        // Declared in the order model, classifier, service, so that each is destroyed before the
        // one it points to.
        MeetingTypeClassifier classifier(&model);
        // Its store holds no entries; the sheet gets its events through the property below, and
        // the service is there to classify them.
        CalendarService service(std::make_unique<SystemCalendarProvider>(std::make_unique<ViewsMemoryStore>()), nullptr, &classifier);
        CalendarService::setShared(&service);
        // Questions left unanswered end before the service that waits for them.
        const auto restore = qScopeGuard([this, &model] {
            // This guard is declared after the service and therefore runs before the service is
            // destroyed. Questions already answered are left alone; the others are finished
            // without a result, so nothing goes on waiting for them.
            for (const auto &question : std::as_const(model.asked))
                if (!question->future().isFinished())
                    question->finish();
            CalendarService::setShared(m_service.get());
        });

        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 420; height: 520; visible: true\n"
                                                                 "  property alias sheet: sheet\n"
                                                                 "  EventSelectionSheet { id: sheet; anchors.fill: parent } }")));
        QVERIFY(window);
        QObject *sheet = window->property("sheet").value<QObject *>();
        QSignalSpy selected(sheet, SIGNAL(selected(QVariant)));
        // Two events the model must classify, one that a title rule classifies at once.
        const QList<CalendarEvent> events {meeting(QStringLiteral("sync"), QStringLiteral("Weekly team sync"), 3),
                                           meeting(QStringLiteral("roadmap"), QStringLiteral("Roadmap sync"), 3),
                                           meeting(QStringLiteral("standup"), QStringLiteral("Daily standup"), 3)};
        QVariantList offered;
        for (const CalendarEvent &event : events)
            offered.append(QVariant::fromValue(event));
        sheet->setProperty("events", offered);

        // Every event is listed while the model has not answered the first question.
        QTRY_VERIFY(find(window.get(), QStringLiteral("eventRow_2")));
        // Two of the three events need the model, yet only one question is out: they are asked one
        // at a time, the next after an answer.
        QCOMPARE(model.asked.size(), 1);
        // Looks inside a single row, because the parts carry the same object names in each row.
        const auto rowPart = [&window](int row, const char *part) {
            return findIn(find(window.get(), QStringLiteral("eventRow_%1").arg(row)), QString::fromLatin1(part));
        };
        QCOMPARE(findIn(find(window.get(), QStringLiteral("eventRow_0")), QStringLiteral("eventTitle"))->property("text").toString(),
                 QStringLiteral("Weekly team sync"));
        QVERIFY(rowPart(0, "meetingTypePending")->isVisible());
        QVERIFY(!rowPart(0, "meetingType")->isVisible());
        QVERIFY(rowPart(1, "meetingTypePending")->isVisible());
        QVERIFY(rowPart(2, "meetingType")->isVisible());
        QCOMPARE(rowPart(2, "meetingType")->property("type").toString(), QStringLiteral("standup"));

        // The first answer shows in its row, which stays the same row; the next question goes out.
        QPointer<QQuickItem> firstRow = find(window.get(), QStringLiteral("eventRow_0"));
        // The rules alone would call this title a team meeting, so a client call in the row can
        // only have come from the model.
        model.answer(0, QStringLiteral("clientCall"));
        QTRY_VERIFY(rowPart(0, "meetingType")->isVisible());
        QCOMPARE(rowPart(0, "meetingType")->property("type").toString(), QStringLiteral("clientCall"));
        QVERIFY(!rowPart(0, "meetingTypePending")->isVisible());
        // The guarded pointer turns null if the row is destroyed, so a list that rebuilt its rows
        // for the new type would fail here, even with an identical row in the same place.
        QCOMPARE(find(window.get(), QStringLiteral("eventRow_0")), firstRow.data());
        QTRY_COMPARE(model.asked.size(), 2);

        // Chosen while its type is still on its way: the recording is not held for the model; its
        // context takes the type the rules give without it.
        QTRY_VERIFY(find(window.get(), QStringLiteral("eventRow_2"))->y() > find(window.get(), QStringLiteral("eventRow_1"))->y());
        click(window.get(), find(window.get(), QStringLiteral("eventRow_1")));
        QTRY_COMPARE(selected.size(), 1);
        const MeetingContext context = selected.first().first().value<MeetingContext>();
        QCOMPARE(context.eventId.value_or(QString()), QStringLiteral("roadmap"));
        QCOMPARE(context.eventTitle, QStringLiteral("Roadmap sync"));
        QCOMPARE(context.participants.size(), 3);
        // The type the rules find in "Roadmap sync". The model's answer, given afterwards, is
        // deliberately a different one, so a late change would be noticed.
        QCOMPARE(context.type, MeetingType::TeamMeeting);
        // The late answer changes nothing, and no more questions are asked.
        model.answer(1, QStringLiteral("interview"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(selected.size(), 1);
        // Still two: "Daily standup" was settled by its title and never needed a question.
        QCOMPARE(model.asked.size(), 2);
    }

    // Loads of the screen overlap (a retry, a calendar connected or disconnected meanwhile): only
    // the latest one's events are shown, and only its end ends the loading.
    void anOlderLoadAnsweringLastIsNotShown()
    {
        // The connected providers are kept in the shared settings, which the main service uses
        // too. The guard is declared before the local service, so the old value is written back
        // after that service is gone.
        const QVariant stored = m_settings->value(QLatin1String(CalendarService::connectedProvidersKey));
        const auto restore = qScopeGuard([this, stored] {
            m_settings->setValue(QLatin1String(CalendarService::connectedProvidersKey), stored);
        });
        auto held = std::make_unique<HeldProvider>();
        HeldProvider &google = *held;
        // Without a desktop provider, every event on the screen must have come from the held one.
        CalendarService service(nullptr, std::move(held), &m_classifier);
        service.markConnected(QStringLiteral("google"));
        CalendarScreenModel screen;
        screen.setService(&service);
        const auto shownIds = [&screen] {
            QStringList ids;
            for (const CalendarEvent &event : screen.events())
                ids.append(event.id);
            return ids;
        };

        screen.load();
        // Waits until the first read is really out before the second load starts; otherwise the
        // two might not overlap, and the numbers used in answer() would not be certain.
        QTRY_COMPARE(google.asked.size(), 1);
        screen.load();
        QTRY_COMPARE(google.asked.size(), 2);
        google.answer(0, {meeting(QStringLiteral("older"), QStringLiteral("Daily standup"), 0)});
        // That nothing happens cannot be waited for, so the screen gets 100 ms in which a wrong
        // update would show.
        QTest::qWait(100);
        QVERIFY(screen.isLoading());
        QVERIFY(shownIds().isEmpty());
        // Request 1 belongs to the latest load: its answer both fills the list and ends the
        // loading, which the answer to request 0 was not allowed to do.
        google.answer(1, {meeting(QStringLiteral("latest"), QStringLiteral("Daily standup"), 0)});
        QTRY_VERIFY(!screen.isLoading());
        QCOMPARE(shownIds(), QStringList {QStringLiteral("latest")});

        // Disconnected while a load waits for it: the next load shows nothing, and the late
        // answer of the disconnected calendar does not bring its events back.
        screen.load();
        QTRY_COMPARE(google.asked.size(), 3);
        service.disconnectProvider(QStringLiteral("google"));
        // With nothing connected this load has no one to ask and ends by itself, while request 2
        // of the load before it is still open.
        screen.load();
        QTRY_VERIFY(!screen.isLoading());
        QVERIFY(shownIds().isEmpty());
        // The provider object still answers although it was disconnected, so the screen has to
        // drop the events of a load that is no longer the latest.
        google.answer(2, {meeting(QStringLiteral("gone"), QStringLiteral("Daily standup"), 0)});
        QTest::qWait(100);
        QVERIFY(shownIds().isEmpty());
        QVERIFY(!screen.isLoading());
    }

    // The chip of each meeting type: its name in the interface language, drawn in the type's colour
    // (lightened for the text) on that colour at 15%.
    void meetingTypeChip_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("interview") << "interview" << "Interview" << "Собеседование" << QColor(0xD0, 0x8C, 0xF7) << "person.fill.questionmark";
        QTest::newRow("sales") << "sales" << "Sales Call" << "Продажи" << QColor(0x34, 0xC7, 0x59) << "dollarsign.circle.fill";
        QTest::newRow("standup") << "standup" << "Stand-up" << "Стендап" << QColor(0xFF, 0x95, 0x00) << "person.3.fill";
        QTest::newRow("oneOnOne") << "oneOnOne" << "One-on-One" << "Встреча один на один" << QColor(0x8C, 0xC4, 0xFF) << "person.2.fill";
        QTest::newRow("teamMeeting") << "teamMeeting" << "Team Meeting" << "Командная встреча" << QColor(0x32, 0xAD, 0xE6) << "person.3.sequence.fill";
        QTest::newRow("clientCall") << "clientCall" << "Client Meeting" << "Встреча с клиентом" << QColor(0x98, 0x96, 0xFA) << "building.2.fill";
        QTest::newRow("presentation") << "presentation" << "Presentation" << "Презентация" << QColor(0xFF, 0x64, 0x82) << "play.rectangle.fill";
        QTest::newRow("brainstorm") << "brainstorm" << "Brainstorm" << "Мозговой штурм" << QColor(0xFF, 0xCC, 0x00) << "lightbulb.fill";
        QTest::newRow("unknown") << "unknown" << "Meeting" << "Встреча" << QColor::fromRgbF(0.84f, 0.84f, 0.86f) << "calendar";
        // A type without an entry of its own must look exactly like "unknown": same name, colour
        // and symbol, never an empty chip.
        QTest::newRow("a type not known here") << "retro" << "Meeting" << "Встреча" << QColor::fromRgbF(0.84f, 0.84f, 0.86f) << "calendar";
    }

    void meetingTypeChip()
    {
        QFETCH(QString, type);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QFETCH(QColor, colour);
        QFETCH(QString, symbol);
        // Links the engine to the language manager, so that changing the language further down
        // renews the texts in windows that are already open.
        LanguageManager::shared().attachEngine(&m_engine);
        // The language is shared by the whole run, and other tests compare English texts, so it is
        // set back even when a check fails.
        const auto backToEnglish = qScopeGuard([] { LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en")); });
        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 300; height: 100; visible: true\n"
                                                                 "  property alias chip: chip\n"
                                                                 "  MeetingTypeIndicator { id: chip; type: \"%1\"; showLabel: true; size: \"large\" } }")
                                                      .arg(type)));
        QVERIFY(window);
        QObject *chip = window->property("chip").value<QObject *>();
        QQuickItem *label = find(window.get(), QStringLiteral("meetingTypeLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), english);
        QCOMPARE(chip->property("tint").value<QColor>().name(), colour.name());
        const QColor background = chip->property("color").value<QColor>();
        QCOMPARE(background.rgb() & 0xFFFFFF, colour.rgb() & 0xFFFFFF);
        // Compared as a rounded percentage, because a colour stores its alpha in fixed steps and
        // need not give back exactly 0.15.
        QCOMPARE(qRound(background.alphaF() * 100), 15);
        // the name and the symbol in the colour lightened, never darker than it
        const QColor ink = label->property("color").value<QColor>();
        QVERIFY(ink.lightnessF() >= colour.lightnessF());
        // the type's symbol, a bundled drawing (no text glyph), at the size's icon size
        QQuickItem *icon = find(window.get(), QStringLiteral("meetingTypeIcon"));
        QVERIFY(icon && icon->isVisible());
        QCOMPARE(icon->property("source").toUrl().fileName(), symbol + QStringLiteral(".svg"));
        // QFile names a resource by a colon and its path, not by a URL, so qrc:/a/b.svg is looked
        // up as :/a/b.svg. An item with a wrong source would still exist and be visible; this
        // proves that the drawing is there.
        QVERIFY(QFile::exists(QLatin1Char(':') + icon->property("source").toUrl().path()));
        QCOMPARE(icon->width(), 16.0);

        LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("ru"));
        QTRY_COMPARE(label->property("text").toString(), russian);

        // without its name only the symbol shows, with the same insets
        chip->setProperty("showLabel", false);
        // Without the label, the inner spacing must not collapse: the radius checked next stays at
        // 8.
        QVERIFY(!label->isVisible());
        QCOMPARE(qRound(chip->property("radius").toReal()), 8);
    }

    // The calendar popover names what the system calendar holds, in the interface language.
    void managementPopoverCountsTheCalendars_data()
    {
        // Zero calendars give a general text instead of a count. In Russian the noun has three
        // forms: 1 and 21 share one, 3 takes the second and 5 the third, so a plain test for one
        // or many would get 21 wrong.
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("calendars");
        QTest::addColumn<QString>("text");
        QTest::newRow("none yet") << "en" << 0 << "System calendars";
        QTest::newRow("one") << "en" << 1 << "1 calendar";
        QTest::newRow("three") << "en" << 3 << "3 calendars";
        QTest::newRow("none yet, Russian") << "ru" << 0 << "Системные календари";
        QTest::newRow("one, Russian") << "ru" << 1 << "1 календарь";
        QTest::newRow("three, Russian") << "ru" << 3 << "3 календаря";
        QTest::newRow("five, Russian") << "ru" << 5 << "5 календарей";
        QTest::newRow("twenty-one, Russian") << "ru" << 21 << "21 календарь";
    }

    void managementPopoverCountsTheCalendars()
    {
        QFETCH(QString, language);
        QFETCH(int, calendars);
        QFETCH(QString, text);
        // Copied before anything changes, for the guard below. The guard is declared before the
        // window and so runs after the window has closed.
        const QList<SystemCalendarSource> kept = m_store->sources();
        const auto restore = qScopeGuard([this, kept] {
            m_store->setSources(kept);
            LanguageManager::shared().setCurrentLanguageCode(QStringLiteral("en"));
            // The service keeps its own list of calendars; without another check it would go on
            // showing the ones this test made up.
            await(m_service->checkPermissionStatus());
        });
        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 1000; height: 700; visible: true\n"
                                                                 "  CalendarScreen { anchors.fill: parent } }")));
        QVERIFY(window);
        // The provider reads the calendars one call after another: one more call waited for lets
        // the reads still queued (the screen's own load) end before the calendars change.
        await(m_service->checkPermissionStatus());
        QList<SystemCalendarSource> sources;
        // Only the first calendar has the last flag set. For a count of zero the loop does not run
        // and the store is given an empty list.
        for (int i = 0; i < calendars; ++i)
            sources.append({QStringLiteral("cal-%1").arg(i), QStringLiteral("Calendar %1").arg(i), QStringLiteral("#3366ff"), i == 0});
        m_store->setSources(sources);
        // Connected only if an earlier step left it disconnected; the row looked for below exists
        // for a connected provider.
        if (!m_service->isProviderConnected(QStringLiteral("apple")))
            QVERIFY(await(m_service->connectProvider(QStringLiteral("apple"))));
        // Makes the service read the replaced list, so that the count compared next is the new
        // one.
        await(m_service->checkPermissionStatus());
        QCOMPARE(m_service->availableCalendarCount(), calendars);
        LanguageManager::shared().attachEngine(&m_engine);
        LanguageManager::shared().setCurrentLanguageCode(language);

        QTRY_VERIFY(find(window.get(), QStringLiteral("calendarManagementButton")));
        click(window.get(), find(window.get(), QStringLiteral("calendarManagementButton")));
        QTRY_VERIFY(find(window.get(), QStringLiteral("connectedRow_apple")));
        // Searched from the row of this provider, not from the window, so the text is certain to
        // be the one about the system calendar.
        QQuickItem *state = findIn(find(window.get(), QStringLiteral("connectedRow_apple")), QStringLiteral("connectedState"));
        QVERIFY(state);
        QTRY_COMPARE(state->property("text").toString(), text);
    }

    void screenOpensTheInitialEvent()
    {
        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 1000; height: 700; visible: true\n"
                                                                 "  property alias screen: screen\n"
                                                                 "  CalendarScreen { id: screen; anchors.fill: parent; initialEventId: \"sync\" } }")));
        QVERIFY(window);
        QObject *screen = window->property("screen").value<QObject *>();
        QSignalSpy started(screen, SIGNAL(startRecording(QVariant,QString)));
        QSignalSpy back(screen, SIGNAL(back()));

        // The event is named by id only, so the title appears once the events have been loaded;
        // text() gives an empty string until then and the comparison is repeated for up to 10
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(text(window.get(), QStringLiteral("detailTitle")), QStringLiteral("Weekly team sync"), 10000);
        QVERIFY(find(window.get(), QStringLiteral("calendarSplitView")));
        QCOMPARE(text(window.get(), QStringLiteral("backButton")), QStringLiteral("Calendar"));
        QCOMPARE(text(window.get(), QStringLiteral("detailTime")), QStringLiteral("09:00 - 10:30"));

        // The day list: both 09:00 events next to each other in the order given, then 14:00; the
        // interview, a few minutes from now, stands where the time of day puts it.
        QTRY_VERIFY(find(window.get(), QStringLiteral("dayEventRow_3")));
        QStringList titles;
        // Four rows: the three fixed meetings and the interview. The interview is taken out before
        // comparing, since its place depends on the clock; the other three must keep their order
        // around it.
        for (int i = 0; i < 4; ++i)
            titles.append(findIn(find(window.get(), QStringLiteral("dayEventRow_%1").arg(i)), QStringLiteral("rowTitle"))->property("text").toString());
        titles.removeAll(QStringLiteral("Interview with a candidate"));
        QCOMPARE(titles, (QStringList {QStringLiteral("Weekly team sync"), QStringLiteral("Daily standup"), QStringLiteral("Demo for Acme")}));

        // The month grid marks today, where the events start.
        QQuickItem *today = find(window.get(), QStringLiteral("day_") + QDate::currentDate().toString(Qt::ISODate));
        QVERIFY(today);
        // The dot is judged by the alpha of its colour rather than by being there: a fully
        // transparent one would not count as a mark.
        QVERIFY(findIn(today, QStringLiteral("eventDot"))->property("color").value<QColor>().alpha() > 0);

        // Attendees start collapsed; the organiser is the user.
        QVERIFY(!find(window.get(), QStringLiteral("attendeeRow_0")));
        click(window.get(), find(window.get(), QStringLiteral("attendeesToggle")));
        // Row 2 is the last of the three participants, so its presence means that the list opened
        // to its full length.
        QTRY_VERIFY(find(window.get(), QStringLiteral("attendeeRow_2")));
        QVERIFY(find(window.get(), QStringLiteral("relatedRecording_rec_1740992400_AB12CD34")));

        click(window.get(), find(window.get(), QStringLiteral("startRecordingButton")));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().at(0).value<CalendarEvent>().id, QStringLiteral("sync"));
        // The type goes out as text next to the event, so the receiver gets the result of the
        // classification together with the meeting.
        QCOMPARE(started.first().at(1).toString(), QStringLiteral("teamMeeting"));

        // The button has two steps: the first click only closes the event, with no signal sent,
        // and the second leaves the screen.
        click(window.get(), find(window.get(), QStringLiteral("backButton")));
        QTRY_VERIFY(find(window.get(), QStringLiteral("emptyDetail"))->isVisible());
        QCOMPARE(back.size(), 0);
        click(window.get(), find(window.get(), QStringLiteral("backButton")));
        QCOMPARE(back.size(), 1);
    }

    // The month arrows and the attendees heading make their change inside an ease-in-out of
    // 0.2 s: the animation runs as the change is made, and the new month or the rows come in
    // through it.
    void changesComeInsideAShortEaseInOut()
    {
        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 1000; height: 700; visible: true\n"
                                                                 "  CalendarScreen { anchors.fill: parent; initialEventId: \"sync\" } }")));
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(find(window.get(), QStringLiteral("attendeesToggle")), 10000);
        // Takes null as well, so an animation that was not found fails the check instead of
        // crashing the test.
        const auto easedIn200 = [](QObject *animation) {
            return animation && animation->property("duration").toInt() == 200
                && animation->property("easing").value<QEasingCurve>().type() == QEasingCurve::InOutQuad;
        };

        QQuickItem *title = find(window.get(), QStringLiteral("monthTitle"));
        QVERIFY(title);
        const QString before = title->property("text").toString();
        // Animations are not visual items, so find() cannot see them; they are looked up by name
        // in the object tree instead.
        auto *monthChange = window->findChild<QObject *>(QStringLiteral("monthChange"));
        QVERIFY(easedIn200(monthChange));
        click(window.get(), find(window.get(), QStringLiteral("nextMonthButton")));
        // Read straight after the click with no waiting, to show that the change and its animation
        // begin together. The title must already be the new one and still be partly faded.
        QVERIFY2(monthChange->property("running").toBool(), "the month changed without its animation");
        QVERIFY(title->property("text").toString() != before);
        QVERIFY(title->opacity() < 1.0);
        QTRY_COMPARE(title->opacity(), 1.0);

        auto *attendeesMotion = window->findChild<QObject *>(QStringLiteral("attendeesMotion"));
        QVERIFY(easedIn200(attendeesMotion));
        // The list item exists while collapsed, though its rows do not, so it can be fetched
        // before the click and its height followed afterwards.
        QQuickItem *list = find(window.get(), QStringLiteral("attendeeList"));
        click(window.get(), find(window.get(), QStringLiteral("attendeesToggle")));
        QVERIFY2(attendeesMotion->property("running").toBool(), "the attendees appeared without their animation");
        QTRY_VERIFY(find(window.get(), QStringLiteral("attendeeRow_2")));
        QVERIFY(list);
        // The height is compared only once the motion has ended; during it the list is still
        // shorter than its content.
        QTRY_VERIFY(!attendeesMotion->property("running").toBool());
        // settled at the whole list (to the half pixel: an animation's last step may stop short of
        // its end by a rounding, which no one sees)
        QTRY_VERIFY2(qAbs(list->height() - list->property("contentHeight").toReal()) < 0.5,
                     qPrintable(QStringLiteral("%1 of %2").arg(list->height()).arg(list->property("contentHeight").toReal())));
        // and go the same way
        click(window.get(), find(window.get(), QStringLiteral("attendeesToggle")));
        QVERIFY(attendeesMotion->property("running").toBool());
        // Collapsing ends with the list hidden, not merely at height zero, and only after the
        // animation has run.
        QTRY_VERIFY(!list->isVisible());
    }

    // Walks through the offer as a user would: the prompt opens the choice of calendars,
    // connecting the desktop one brings up the split view, and the provider is connected again
    // when the test ends.
    void withoutCalendarTheScreenOffersToConnect()
    {
        // A disconnection made by the user holds across permission checks, so the screen cannot
        // connect the calendar again by itself while it loads.
        m_service->disconnectProvider(QStringLiteral("apple"));
        std::unique_ptr<QQuickWindow> window(load(QStringLiteral("import QtQuick\nimport Quilm.Calendar\n"
                                                                 "Window { width: 1000; height: 700; visible: true\n"
                                                                 "  CalendarScreen { anchors.fill: parent } }")));
        QVERIFY(window);
        QTRY_VERIFY(find(window.get(), QStringLiteral("connectPromptButton")));
        click(window.get(), find(window.get(), QStringLiteral("connectPromptButton")));
        QTRY_VERIFY(find(window.get(), QStringLiteral("connectButton_apple")));
        click(window.get(), find(window.get(), QStringLiteral("connectButton_apple")));
        // Connecting happens on the provider's thread, so the split view comes in later and has to
        // be waited for.
        QTRY_VERIFY(find(window.get(), QStringLiteral("calendarSplitView")));
        QVERIFY(m_service->isProviderConnected(QStringLiteral("apple")));
    }

private:
    template<typename T>
    static T await(QFuture<T> future)
    {
        // Runs the event loop while waiting, which keeps the views and the continuations of the
        // futures going; blocking would stop both. Gives up after 10 seconds by ending the run.
        if (!QTest::qWaitFor([&future] { return future.isFinished(); }, 10000))
            qFatal("a future did not finish");
        if constexpr (!std::is_void_v<T>)
            return future.result();
    }

    // The caller owns the window, since an object made by QQmlComponent::create() belongs to
    // whoever asked for it. Null means that the QML failed to load or the window was never
    // exposed, so callers check the result first.
    QQuickWindow *load(const QString &qml)
    {
        QQmlComponent component(&m_engine);
        // The URL is not read: it only serves as the base for relative names and appears in error
        // messages.
        component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/test/Window.qml")));
        QObject *object = component.create();
        // Prints the reason, because the cast below just turns a failed load into null and the
        // caller could report no more than that.
        if (!object)
            qWarning().noquote() << component.errorString();
        auto *window = qobject_cast<QQuickWindow *>(object);
        // Waits until the window is on screen, as layout and clicks in the tests depend on it.
        if (window && !QTest::qWaitForWindowExposed(window))
            return nullptr;
        return window;
    }

    // A missing item gives an empty string and not a failure, so the result can be polled until
    // the item appears.
    static QString text(QQuickWindow *window, const QString &name)
    {
        QQuickItem *item = find(window, name);
        return item ? item->property("text").toString() : QString();
    }

    // Declared first and so destroyed last: the directory outlives the settings and the storage
    // that keep their files in it.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<FileStorageManager> m_storage;
    std::unique_ptr<RecordsRepository> m_repository;
    MeetingTypeClassifier m_classifier {nullptr};
    // Stands after the classifier it points to and is therefore destroyed before it.
    std::unique_ptr<CalendarService> m_service;
    QDateTime m_today;
    // Owned by the provider inside m_service; valid for as long as that service lives.
    ViewsMemoryStore *m_store = nullptr;
    // Declared last and so destroyed first, while the service and the repository used by its views
    // still exist.
    QQmlEngine m_engine;
};

// Starts a full application with windows, which the QML views need, unlike a test that has only an
// event loop.
QTEST_MAIN(TestCalendarViews)
#include "tst_calendarviews.moc"
