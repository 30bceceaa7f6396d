// An invitation sent to make the window stall: a 120,000-character title, a megabyte of notes and
// 5,000 attendees, opened in the real calendar screen (CalendarScreen with its model, the real
// calendar service over a desktop calendar held in memory) in a Qt Quick window of this process.
// Figures against their targets:
//   - opening the event (selected, to the first frame shown): wall time, at most 100 ms, and its
//     ratio to opening a plain event of the same day (three attendees, a line of notes);
//   - expanding its attendees (a click on their heading, to the next frame): at most 100 ms, and the
//     rows that were made for it;
//   - memory: the resident size before the event was opened, with it open and its attendees
//     expanded, and after closing it (collapsed, deselected, the engine's garbage collected): what
//     closing gives back, and what the rounds together leave.
// Medians of the rounds; the first opening of each event, which compiles the view, is timed apart.
// Exits 2 when a target is missed.
//
// Usage (inside the session, which gives it a display, or with QT_QPA_PLATFORM=offscreen):
//   scripts/session build/bench/bench_large_invitation [--rounds 5]
#include "BenchOptions.h"
#include "CalendarScreenModel.h"
#include "CalendarService.h"
#include "FileStorageManager.h"
#include "LanguageManager.h"
#include "MeetingTypeClassifier.h"
#include "QuilmStyle.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"
#include "SystemCalendarProvider.h"
#include "SystemCalendarStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

constexpr double openTargetMs = 100.0;
constexpr double expandTargetMs = 100.0;
constexpr int attendeeCount = 5000;

double cpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

/** The resident set of this process in MB. */
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields.at(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

/** The desktop's calendar in memory: one calendar, the two events of today. */
class MemoryStore : public SystemCalendarStore
{
public:
    QList<SystemCalendarEntry> stored;
    bool isAvailable() override { return true; }
    Result<QList<SystemCalendarSource>> calendars() override
    {
        return QList<SystemCalendarSource>{{QStringLiteral("cal"), QStringLiteral("Work"), QStringLiteral("#3366ff"), true}};
    }
    Result<QList<SystemCalendarEntry>> entries(const QDateTime &from, const QDateTime &to) override
    {
        QList<SystemCalendarEntry> found;
        for (const SystemCalendarEntry &entry : stored) {
            if (entry.start < to && entry.end > from)
                found.append(entry);
        }
        return found;
    }
};

SystemCalendarEntry event(const QString &id, const QString &title, const QDateTime &start)
{
    SystemCalendarEntry entry;
    entry.id = id;
    entry.title = title;
    entry.start = start;
    entry.end = start.addSecs(1800);
    entry.calendarId = QStringLiteral("cal");
    entry.calendarTitle = QStringLiteral("Work");
    return entry;
}

SystemCalendarParticipant person(int i)
{
    return {QStringLiteral("Person %1").arg(i), QStringLiteral("mailto:p%1@example.org").arg(i), false, i == 0, QStringLiteral("accepted")};
}

/** The first item named @p name below @p root (delegates have no object parent). */
QQuickItem *findIn(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

int countIn(QQuickItem *root, const QString &prefix)
{
    int count = 0;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName().startsWith(prefix) && child->isVisible())
            ++count;
        count += countIn(child, prefix);
    }
    return count;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

/** The window with the calendar screen; counts the frames it has shown. */
class Screen
{
public:
    explicit Screen(QQmlEngine &engine)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quilm.Calendar\n"
                          "Window { width: 1000; height: 760; visible: true\n"
                          "  CalendarScreen { anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/bench/Window.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window)
            fail(qPrintable(QStringLiteral("the calendar screen was not made: ") + component.errorString()));
        QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, m_window.get(), [this] { ++m_frames; }, Qt::DirectConnection);
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            fail("the window was not shown");
        m_model = m_window->findChild<CalendarScreenModel *>();
        if (!m_model)
            fail("no screen model");
    }
    QQuickWindow &window() { return *m_window; }
    CalendarScreenModel &model() { return *m_model; }
    QQuickItem *find(const QString &name) { return findIn(m_window->contentItem(), name); }
    /** Waits for the frame after the ones shown so far. */
    void nextFrame()
    {
        const int seen = m_frames.loadAcquire();
        m_window->update();
        if (!QTest::qWaitFor([&] { return m_frames.loadAcquire() > seen; }, 20000))
            fail("no frame within 20 s");
    }
    void click(const QString &name)
    {
        QQuickItem *item = find(name);
        if (!item || !item->isVisible())
            fail(qPrintable(name + QStringLiteral(" is not shown")));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

private:
    std::unique_ptr<QQuickWindow> m_window;
    CalendarScreenModel *m_model = nullptr;
    QAtomicInt m_frames = 0;
};

struct Opening
{
    double wallMs = 0;
    double guiMs = 0;
};

/** Selects the event @p id, to the first frame that shows it. */
Opening open(Screen &screen, const QString &id)
{
    QElapsedTimer wall;
    wall.start();
    const double gui = cpuMs();
    screen.model().selectEvent(id);
    screen.nextFrame();
    const Opening opening{double(wall.nsecsElapsed()) / 1e6, cpuMs() - gui};
    if (!screen.model().hasSelectedEvent() || screen.model().selectedEvent()->id != id)
        fail("the event was not opened");
    return opening;
}

/** Closes the open event and lets the engine give back what the view no longer holds. */
void close(QQmlEngine &engine, Screen &screen)
{
    screen.model().clearSelection();
    screen.nextFrame();
    engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    screen.nextFrame();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    int rounds = 5;
    const int exit = BenchOptions::readCounts(application.arguments().mid(1), {{QLatin1StringView("--rounds"), &rounds}}, [] {
        std::printf("usage: bench_large_invitation [--rounds N]\n");
    });
    if (exit >= 0)
        return exit;

    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    SettingsManager settings(home.filePath(QStringLiteral("settings.json")));
    SettingsManager::setShared(&settings);
    settings.setValue(QLatin1String(SystemCalendarProvider::consentKey), QStringLiteral("granted"));
    FileStorageManager storage(home.filePath(QStringLiteral("data")));
    RecordsRepository records(&storage);
    RecordsRepository::setShared(&records);

    // Today's two events: a plain one, and the invitation as a careless or hostile sender writes it.
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    SystemCalendarEntry plain = event(QStringLiteral("plain"), QStringLiteral("Weekly team sync"), today.addSecs(9 * 3600));
    plain.notes = QStringLiteral("Quarterly goals and the hiring plan.");
    plain.location = QStringLiteral("Room 4");
    for (int i = 0; i < 3; ++i)
        plain.participants.append(person(i));
    SystemCalendarEntry large =
        event(QStringLiteral("large"), QStringLiteral("Quarterly planning ") + QString(120000, u'x'), today.addSecs(10 * 3600));
    large.notes = QStringLiteral("Agenda line. ").repeated(1024 * 1024 / 13);
    for (int i = 0; i < attendeeCount; ++i)
        large.participants.append(person(i));
    auto store = std::make_unique<MemoryStore>();
    store->stored = {plain, large};
    MeetingTypeClassifier classifier;
    CalendarService service(std::make_unique<SystemCalendarProvider>(std::move(store)), nullptr, &classifier);
    CalendarService::setShared(&service);

    QuilmStyle::install();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    LanguageManager::shared().attachEngine(&engine);

    int result = 0;
    BenchOptions::Targets targets;
    {
        Screen screen(engine);
        if (!QTest::qWaitFor([&] { return !screen.model().isLoading() && screen.model().events().size() == 2; }, 60000))
            fail("the events were not loaded");
        screen.nextFrame();

        // The first opening of each compiles what it shows: timed apart.
        const Opening firstPlain = open(screen, QStringLiteral("plain"));
        close(engine, screen);
        const Opening firstLarge = open(screen, QStringLiteral("large"));
        close(engine, screen);

        QList<double> plainWall, plainGui, largeWall, largeGui, expandWall, expandGui, openRss, closedRss, beforeRss;
        int rowsMade = 0;
        const double startRss = residentMb();
        for (int round = 0; round < rounds; ++round) {
            const Opening p = open(screen, QStringLiteral("plain"));
            plainWall << p.wallMs;
            plainGui << p.guiMs;
            close(engine, screen);

            beforeRss << residentMb();
            const Opening l = open(screen, QStringLiteral("large"));
            largeWall << l.wallMs;
            largeGui << l.guiMs;
            // The attendees, as the user opens them: a click on their heading.
            QElapsedTimer wall;
            wall.start();
            const double gui = cpuMs();
            screen.click(QStringLiteral("attendeesToggle"));
            screen.nextFrame();
            expandWall << double(wall.nsecsElapsed()) / 1e6;
            expandGui << cpuMs() - gui;
            if (!screen.find(QStringLiteral("attendeeRow_0")))
                fail("the attendees were not shown");
            rowsMade = std::max(rowsMade, countIn(screen.window().contentItem(), QStringLiteral("attendeeRow_")));
            openRss << residentMb();
            screen.click(QStringLiteral("attendeesToggle"));
            screen.nextFrame();
            close(engine, screen);
            closedRss << residentMb();
        }
        const double endRss = residentMb();

        const double plainMs = median(plainWall), largeMs = median(largeWall), expandMs = median(expandWall);
        const double ratio = plainMs > 0 ? largeMs / plainMs : 0.0;
        const double held = median(openRss) - median(beforeRss);
        const double kept = median(closedRss) - median(beforeRss);
        std::printf("invitation: title of %lld characters, notes of %lld characters, %d attendees; %d rounds\n",
                    qlonglong(large.title->size()), qlonglong(large.notes->size()), attendeeCount, rounds);
        std::printf("%-40s %9.1f ms wall  (%.1f ms GUI thread)\n", "first opening, plain event", firstPlain.wallMs, firstPlain.guiMs);
        std::printf("%-40s %9.1f ms wall  (%.1f ms GUI thread)\n", "first opening, invitation", firstLarge.wallMs, firstLarge.guiMs);
        std::printf("%-40s %9.1f ms wall  (%.1f ms GUI thread)\n", "opening, plain event", plainMs, median(plainGui));
        std::printf("%-40s %9.1f ms wall  (%.1f ms GUI thread)  target %.0f ms: %s\n", "opening, invitation", largeMs,
                    median(largeGui), openTargetMs, targets.check(largeMs <= openTargetMs));
        std::printf("%-40s %9.2f\n", "opening, invitation / plain", ratio);
        std::printf("%-40s %9.1f ms wall  (%.1f ms GUI thread)  target %.0f ms: %s; %d rows made for %d attendees\n",
                    "expanding the attendees", expandMs, median(expandGui), expandTargetMs, targets.check(expandMs <= expandTargetMs),
                    rowsMade, attendeeCount);
        std::printf("%-40s %9.1f MB\n", "resident before opening", median(beforeRss));
        std::printf("%-40s %9.1f MB  (+%.1f MB)\n", "resident, open and expanded", median(openRss), held);
        std::printf("%-40s %9.1f MB  (%+.1f MB against before opening): %s\n", "resident after closing", median(closedRss), kept,
                    kept <= std::max(5.0, held * 0.1) ? "returned" : "NOT returned");
        std::printf("%-40s %+9.1f MB over %d rounds\n", "resident growth, all rounds", endRss - startRss, rounds);
        if (rowsMade <= 0)
            result = 1;
    }
    CalendarService::setShared(nullptr);
    RecordsRepository::setShared(nullptr);
    SettingsManager::setShared(nullptr);
    return result != 0 ? result : targets.exitCode();
}
