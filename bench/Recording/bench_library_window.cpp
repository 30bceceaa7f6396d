// The recordings tab as the window draws it, over a large generated library (LibraryFixture): the
// real RecordingsTabContent in a Qt Quick window of this process, over a record store of 100 and of
// 10,000 recordings installed as the shared one. Three figures against their targets:
//   - a keystroke in the search field (a key event sent to the window, to the first frame showing
//     the rows it leaves, which a large library works out on a worker): the GUI thread's processor time,
//     at most 30 ms at 10,000 recordings (slowest keystroke of
//     phrases found in the library and found nowhere, each timed three times, its fastest kept);
//   - opening the tab (the tab made, to its first frame shown): the processor time of the whole
//     process (every thread), at most 1.5 times that of 100 recordings (medians of the rounds);
//   - a quit while the store still reads the library in the background: the store's end, at most
//     0.5 s at 10,000 recordings.
// The first search of a library folds its texts on worker threads: timed apart, not a keystroke.
//
// Usage (inside the session, which gives it a display):
//   scripts/session build/bench/bench_library_window [--records 10000] [--rounds 5]
#include "LanguageManager.h"
#include "LibraryFixture.h"
#include "LibraryOptions.h"
#include "QuilmStyle.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr double keystrokeTargetMs = 30.0;
constexpr double openRatioTarget = 1.5;
constexpr double quitTargetMs = 500.0;
constexpr int smallLibrary = 100;
constexpr int repeats = 3;

double cpuMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

/** Wall, GUI-thread and whole-process time of one stretch. */
struct Cost
{
    double wallMs = 0;
    double threadMs = 0;
    double processMs = 0;
};

class Meter
{
public:
    Meter() : m_thread(cpuMs(CLOCK_THREAD_CPUTIME_ID)), m_process(cpuMs(CLOCK_PROCESS_CPUTIME_ID)) { m_wall.start(); }
    [[nodiscard]] Cost cost() const
    {
        return {double(m_wall.nsecsElapsed()) / 1e6, cpuMs(CLOCK_THREAD_CPUTIME_ID) - m_thread, cpuMs(CLOCK_PROCESS_CPUTIME_ID) - m_process};
    }

private:
    QElapsedTimer m_wall;
    double m_thread;
    double m_process;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

/** A library written to a folder of its own, and the store over it. */
struct Library
{
    explicit Library(int count, quint32 seed) : records(LibraryFixture::generate(count, seed))
    {
        QString error;
        if (!folder.isValid() || !LibraryFixture::write(folder.path(), records, &error)) {
            std::fprintf(stderr, "could not write the library: %s\n", qPrintable(error));
            std::exit(1);
        }
        storage = std::make_unique<FileStorageManager>(folder.path());
        store = std::make_unique<RecordsRepository>(storage.get());
    }
    QTemporaryDir folder;
    QList<VoiceRecord> records;
    std::unique_ptr<FileStorageManager> storage;
    std::unique_ptr<RecordsRepository> store;
};

/** The window the tab is shown in; counts the frames it has shown. */
class Window
{
public:
    Window()
    {
        m_window.resize(1000, 760);
        QObject::connect(&m_window, &QQuickWindow::frameSwapped, &m_window, [this] { ++m_frames; }, Qt::DirectConnection);
        m_window.show();
        (void)QTest::qWaitForWindowExposed(&m_window);
    }
    QQuickWindow &window() { return m_window; }
    /** Waits for the frame after the ones shown so far; false after 10 s without one. */
    bool nextFrame()
    {
        const int seen = m_frames.loadAcquire();
        m_window.update(); // a frame even when nothing changed
        return QTest::qWaitFor([&] { return m_frames.loadAcquire() > seen; }, 10000);
    }

private:
    QQuickWindow m_window;
    QAtomicInt m_frames = 0;
};

/** Makes the tab in @p window over the shared store: what opening it costs, to its first frame. */
std::unique_ptr<QQuickItem> openTab(QQmlEngine &engine, Window &window, Cost *cost)
{
    const Meter meter;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Quilm.Records\nRecordingsTabContent { anchors.fill: parent }\n", QUrl());
    std::unique_ptr<QQuickItem> tab(qobject_cast<QQuickItem *>(component.create()));
    if (!tab) {
        std::fprintf(stderr, "the tab was not made: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    tab->setParentItem(window.window().contentItem());
    if (!window.nextFrame()) {
        std::fprintf(stderr, "no frame after the tab was made\n");
        std::exit(1);
    }
    if (cost)
        *cost = meter.cost();
    return tab;
}

QQuickItem *searchField(QQuickItem *tab)
{
    auto *field = tab->findChild<QQuickItem *>(QStringLiteral("searchField"));
    if (!field) {
        std::fprintf(stderr, "no search field in the tab\n");
        std::exit(1);
    }
    return field;
}

/** One key pressed and let go, typing @p character into the item with the focus. */
void type(QQuickWindow &window, QChar character)
{
    const Qt::Key key = character == u' '                                    ? Qt::Key_Space
                        : character.unicode() < 128 && character.isLetterOrNumber() ? Qt::Key(character.toUpper().unicode())
                                                                                  : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Press, &window, key, QString(character), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, &window, key, QString(character), Qt::NoModifier);
}

QObject *listModel(QQuickItem *tab)
{
    return tab->property("model").value<QObject *>();
}

/** Counts the list's row changes: a large library's rows follow a keystroke from a worker. */
class Rows
{
public:
    explicit Rows(QObject *model) : m_spy(model, SIGNAL(filteredCountChanged())) {}
    [[nodiscard]] qsizetype seen() const { return m_spy.count(); }
    /** Waits for a row change after @p before were seen; false after 10 s without one. */
    [[nodiscard]] bool after(qsizetype before) const
    {
        return QTest::qWaitFor([&] { return m_spy.count() > before; }, 10000);
    }

private:
    QSignalSpy m_spy;
};

/** Sets the field's text as the user leaves it (the model follows what was typed). */
void setSearch(Window &window, QQuickItem *field, QObject *model, const Rows &rows, const QString &text)
{
    const qsizetype before = rows.seen();
    const bool changes = model->property("searchText").toString() != text;
    field->setProperty("text", text);
    model->setProperty("searchText", text);
    if (changes)
        (void)rows.after(before);
    (void)window.nextFrame();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const LibraryOptions::Values options =
        LibraryOptions::read(application, QStringLiteral("The recordings tab over a large library: keystroke, opening and quit."),
                             QStringLiteral("Records in the large library."), QStringLiteral("Openings of each library."), smallLibrary);
    const int count = options.records;
    const int rounds = options.rounds;
    const quint32 seed = options.seed;

    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    SettingsManager settings(home.filePath(QStringLiteral("settings.json")));
    SettingsManager::setShared(&settings);
    QuilmStyle::install();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    LanguageManager::shared().attachEngine(&engine);

    Library small(smallLibrary, seed);
    Library large(count, seed);
    Library none(0, seed);

    // Opening: the tab's QML is compiled on its first use (an empty library), then each library is
    // opened in turn, each time in a window of its own.
    RecordsRepository::setShared(none.store.get());
    {
        Window window;
        (void)openTab(engine, window, nullptr);
    }
    QList<double> smallOpen, largeOpen, smallOpenWall, largeOpenWall;
    for (int round = 0; round < rounds; ++round) {
        for (Library *library : {&small, &large}) {
            RecordsRepository::setShared(library->store.get());
            Window window;
            Cost cost;
            (void)openTab(engine, window, &cost);
            (library == &small ? smallOpen : largeOpen) << cost.processMs;
            (library == &small ? smallOpenWall : largeOpenWall) << cost.wallMs;
        }
    }

    // Keystrokes, at the large library: phrases taken from its transcripts and phrases found nowhere.
    RecordsRepository::setShared(large.store.get());
    Window window;
    const std::unique_ptr<QQuickItem> tab = openTab(engine, window, nullptr);
    QQuickItem *field = searchField(tab.get());
    QObject *model = listModel(tab.get());
    const Rows rows(model);
    field->forceActiveFocus();
    // The first search folds the library's texts on worker threads; its rows come when they are done.
    const Meter firstSearch;
    // (a letter no word of the library holds: the rows go once the search has its keys)
    QTest::keyClick(&window.window(), Qt::Key_J);
    const bool folded = QTest::qWaitFor([&] { return model->property("filteredCount").toInt() < count; }, 60000);
    (void)window.nextFrame();
    const Cost firstCost = firstSearch.cost();
    setSearch(window, field, model, rows, QString());

    QRandomGenerator random(seed ^ 0x5eedu);
    QStringList phrases;
    for (int i = 0; i < 3; ++i) {
        const VoiceRecord &record = large.records.at(random.bounded(large.records.size()));
        phrases << record.transcriptionBubbles.at(random.bounded(record.transcriptionBubbles.size())).text.left(14);
    }
    phrases << QStringLiteral("quarterly zebra") << QStringLiteral("пятничный жираф");
    QList<double> keystrokeThread, keystrokeWall;
    for (const QString &phrase : std::as_const(phrases)) {
        for (qsizetype typed = 1; typed <= phrase.size(); ++typed) {
            double fastestThread = 1e9, fastestWall = 1e9;
            for (int repeat = 0; repeat < repeats; ++repeat) {
                setSearch(window, field, model, rows, phrase.left(typed - 1));
                const Meter meter;
                const qsizetype before = rows.seen();
                type(window.window(), phrase.at(typed - 1));
                if (!rows.after(before) || !window.nextFrame()) {
                    std::fprintf(stderr, "no frame after a keystroke\n");
                    return 1;
                }
                const Cost cost = meter.cost();
                if (model->property("searchText").toString() != phrase.left(typed)) {
                    std::fprintf(stderr, "the keystroke did not reach the search (%s)\n", qPrintable(model->property("searchText").toString()));
                    return 1;
                }
                fastestThread = std::min(fastestThread, cost.threadMs);
                fastestWall = std::min(fastestWall, cost.wallMs);
            }
            keystrokeThread << fastestThread;
            keystrokeWall << fastestWall;
            if (fastestThread > keystrokeTargetMs)
                std::printf("  over the target: \"%s\" (%d rows) %.1f ms\n", phrase.left(typed).toUtf8().constData(),
                            model->property("filteredCount").toInt(), fastestThread);
        }
        setSearch(window, field, model, rows, QString());
    }

    // A quit while the store reads the library: the store made as the application makes it (in the
    // background), its load begun, and the store ended a moment later.
    QList<double> quits;
    int quitsDuringLoad = 0;
    for (int round = 0; round < rounds; ++round) {
        auto loading = std::make_unique<RecordsRepository>(large.storage.get(), nullptr, RecordsRepository::Loading::Background);
        loading->startLoading();
        QTest::qWait(150);
        if (!loading->isLoaded())
            ++quitsDuringLoad;
        QElapsedTimer quit;
        quit.start();
        loading.reset();
        quits << double(quit.nsecsElapsed()) / 1e6;
    }
    RecordsRepository::setShared(nullptr);

    const double smallOpenMs = median(smallOpen), largeOpenMs = median(largeOpen);
    const double ratio = smallOpenMs > 0 ? largeOpenMs / smallOpenMs : 0.0;
    const double slowestKeystroke = *std::max_element(keystrokeThread.cbegin(), keystrokeThread.cend());
    const double slowestQuit = *std::max_element(quits.cbegin(), quits.cend());
    std::printf("libraries: %d and %d records (seed %u); %d rounds; %lld keystrokes over %lld phrases\n", smallLibrary, count, seed, rounds,
                qlonglong(keystrokeThread.size()), qlonglong(phrases.size()));
    std::printf("%-44s %9.1f ms CPU  (%.1f ms wall)\n", QStringLiteral("opening the tab, %1 records").arg(smallLibrary).toUtf8().constData(),
                smallOpenMs, median(smallOpenWall));
    std::printf("%-44s %9.1f ms CPU  (%.1f ms wall)\n", QStringLiteral("opening the tab, %1 records").arg(count).toUtf8().constData(),
                largeOpenMs, median(largeOpenWall));
    std::printf("%-44s %9.2f      target %.1f: %s\n", "opening, ratio", ratio, openRatioTarget, ratio <= openRatioTarget ? "met" : "NOT met");
    std::printf("%-44s %9.1f ms wall, %.1f ms CPU (rows %s)\n", "first search (texts folded in the background)", firstCost.wallMs,
                firstCost.processMs, folded ? "shown" : "NOT shown within a minute");
    std::printf("%-44s %9.1f ms GUI thread  (%.1f ms wall)\n", "keystroke to frame, median", median(keystrokeThread), median(keystrokeWall));
    std::printf("%-44s %9.1f ms GUI thread  target %.0f ms at 10,000 records: %s\n", "keystroke to frame, slowest", slowestKeystroke,
                keystrokeTargetMs, slowestKeystroke <= keystrokeTargetMs ? "met" : "NOT met");
    std::printf("%-44s %9.1f ms   target %.0f ms: %s (%d of %d quits came during the load)\n", "quit during the load, slowest", slowestQuit,
                quitTargetMs, slowestQuit <= quitTargetMs ? "met" : "NOT met", quitsDuringLoad, rounds);
    return 0;
}
