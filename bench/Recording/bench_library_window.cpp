// The recordings tab as the window draws it, over a large generated library (LibraryFixture): the
// real RecordingsTabContent in a Qt Quick window of this process, over a record store of 100 and of
// 10,000 recordings installed as the shared one; and the real quilm quitting over the large one.
// The figures against their targets:
//   - a keystroke in the search field (a key event sent to the window, to the first frame showing
//     the rows it leaves, which a large library works out on a worker): every try's time to that
//     frame is kept (phrases found in the library and found nowhere, each key tried three times).
//     Three kinds of key: a letter typed at the end (rows leave), Backspace after it (rows come
//     back) and a click on the field's clear button (every row comes back). For each kind and for
//     all keys together the median of every try and the slowest key at 10,000 recordings at most
//     twice those of 100 recordings in the same run, a key's time being the median of its tries (a
//     try held up once by another process on a shared machine is not the key's: the slowest try
//     is printed beside it); and the GUI thread's processor time of the slowest try, at most 30 ms;
//   - opening the tab (the tab made, to its first frame shown): the processor time of the whole
//     process (every thread), at most 1.5 times that of 100 recordings (medians of the rounds);
//   - the process's processor time while nothing happens, before the first key and after the
//     searches (a list that keeps redrawing shows here): after, at most the level before and 5%
//     of a core;
//   - a quit of the real quilm while it reads the large library and indexes it for the knowledge
//     base (nothing of it indexed yet), by SIGTERM and by Ctrl+Q, 0 to 2 s after its window is
//     ready: from the signal or key to the process's end, at most 0.5 s.
// The first search of a library folds its texts on worker threads: timed apart, not a keystroke.
// Exits 2 when a target is missed (or a search's rows never came).
//
// Usage (inside the session, which gives it a display):
//   scripts/session build/bench/bench_library_window [--records 10000] [--rounds 5]
// Under valgrind --tool=callgrind --instr-atstart=no the keystrokes alone are counted, a part for
// each library and kind of key (callgrind.out.<pid>.<n>, "<records>-<kind>" in its header):
// instruction counts, which a loaded machine does not change. QUILM_BENCH_PHRASES=2 types two
// phrases (one found, one not) instead of five.
#include "AppDriver.h"
#include "BenchOptions.h"
#include "LanguageManager.h"
#include "LibraryFixture.h"
#include "LibraryOptions.h"
#include "QuilmStyle.h"
#include "RecordingsListModel.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr double keystrokeThreadTargetMs = 30.0;
constexpr double keystrokeRatioTarget = 2.0;
constexpr double openRatioTarget = 1.5;
constexpr double idleTargetShare = 0.05;
constexpr double quitTargetMs = 500.0;
constexpr int smallLibrary = 100;
constexpr int repeats = 3;
constexpr int idleMs = 3000;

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

double worst(const QList<double> &values)
{
    return values.isEmpty() ? 0.0 : *std::max_element(values.cbegin(), values.cend());
}

/** @p values sorted, as "12 14 15 ..." (whole ms). */
std::string listed(QList<double> values)
{
    std::sort(values.begin(), values.end());
    QStringList shown;
    for (double value : values)
        shown << QString::number(value, 'f', 0);
    return shown.join(QLatin1Char(' ')).toStdString();
}

BenchOptions::Targets targets;

const char *verdict(bool met)
{
    return targets.check(met);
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

/**
 * The window the tab is shown in. It counts the scenes synchronised for a frame and notes, for the
 * synchronisation asked for (expect()), when the first frame showing it was on screen: a change
 * made on the GUI thread is shown by the first frame of a synchronisation after it.
 */
class Window
{
public:
    Window()
    {
        m_clock.start();
        m_window.resize(1000, 760);
        QObject::connect(&m_window, &QQuickWindow::afterSynchronizing, &m_window, [this] { m_synced.fetchAndAddOrdered(1); },
                         Qt::DirectConnection);
        QObject::connect(&m_window, &QQuickWindow::frameSwapped, &m_window, [this] {
            const int shown = m_synced.loadAcquire();
            m_shown.storeRelease(shown);
            if (shown >= m_expected.loadAcquire() && m_expectedAtNs.loadAcquire() < 0)
                m_expectedAtNs.storeRelease(m_clock.nsecsElapsed());
        }, Qt::DirectConnection);
        m_window.show();
        (void)QTest::qWaitForWindowExposed(&m_window);
    }
    QQuickWindow &window() { return m_window; }
    [[nodiscard]] qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    /** From now on, the first frame showing what the GUI thread changed until now is timed. */
    void expect()
    {
        m_expectedAtNs.storeRelease(-1);
        m_expected.storeRelease(m_synced.loadAcquire() + 1);
        m_window.update();
    }
    /** When that frame was on screen (nowNs()'s clock); -1 while it is not. */
    [[nodiscard]] qint64 expectedAtNs() const { return m_expectedAtNs.loadAcquire(); }
    /** Nothing is timed until the next expect(). */
    void forget()
    {
        m_expected.storeRelease(std::numeric_limits<int>::max());
        m_expectedAtNs.storeRelease(-1);
    }
    /** Waits for a frame showing the scene as it is now; false after 10 s without one. */
    bool nextFrame()
    {
        const int sync = m_synced.loadAcquire() + 1;
        m_window.update(); // a frame even when nothing changed
        return QTest::qWaitFor([&] { return m_shown.loadAcquire() >= sync; }, 10000);
    }

private:
    QQuickWindow m_window;
    QElapsedTimer m_clock;
    QAtomicInt m_synced = 0;
    QAtomicInt m_shown = 0;
    QAtomicInt m_expected = std::numeric_limits<int>::max();
    QAtomicInteger<qint64> m_expectedAtNs = -1;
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

RecordingsListModel *listModel(QQuickItem *tab)
{
    auto *model = qobject_cast<RecordingsListModel *>(tab->property("model").value<QObject *>());
    if (!model) {
        std::fprintf(stderr, "no list model in the tab\n");
        std::exit(1);
    }
    return model;
}

/** Sets the search as the user leaves it (the model follows what was typed), and waits for its frame. */
void setSearch(Window &window, QQuickItem *field, RecordingsListModel *model, const QString &text)
{
    if (model->searchText() != text) {
        QSignalSpy rows(model, &RecordingsListModel::filteredCountChanged);
        field->setProperty("text", text);
        model->setSearchText(text);
        (void)QTest::qWaitFor([&] { return !rows.isEmpty(); }, 10000);
    }
    (void)window.nextFrame();
}

/**
 * One keystroke (@p press): the time from the key to the first frame showing the rows it leaves,
 * and the GUI thread's processor time meanwhile. Waits in an event loop of its own, so that a
 * worker's rows are taken in as soon as they come; none when no such frame came within a minute.
 */
std::optional<Cost> timeKey(Window &window, RecordingsListModel *model, const std::function<void()> &press)
{
    window.forget();
    QEventLoop loop;
    bool rowsCame = false;
    const QMetaObject::Connection rows = QObject::connect(model, &RecordingsListModel::filteredCountChanged, &loop, [&] {
        if (!std::exchange(rowsCame, true))
            window.expect();
    });
    const QMetaObject::Connection frames = QObject::connect(&window.window(), &QQuickWindow::frameSwapped, &loop, [&] {
        if (rowsCame && window.expectedAtNs() >= 0)
            loop.quit();
    }, Qt::QueuedConnection);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    const qint64 startNs = window.nowNs();
    const double startThread = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    press();
    if (!rowsCame || window.expectedAtNs() < 0)
        loop.exec();
    QObject::disconnect(rows);
    QObject::disconnect(frames);
    const qint64 shownNs = window.expectedAtNs();
    if (!rowsCame || shownNs < 0)
        return std::nullopt;
    return Cost{double(shownNs - startNs) / 1e6, cpuMs(CLOCK_THREAD_CPUTIME_ID) - startThread, 0};
}

/** The process's processor time while nothing happens for @p ms, as a share of one core. */
double idleShare(int ms)
{
    const double start = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    return (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - start) / double(wall.elapsed());
}

/** The kinds of key timed: rows leave, rows come back, every row comes back. */
enum KeyKind { Typed, Backspace, Clear, KeyKinds };
const char *const keyKindNames[KeyKinds] = {"typed", "Backspace", "clear"};

/** The times of one kind of key (or of all). */
struct Keys
{
    QList<double> wallMs;    // every try, to its frame
    QList<double> keyMs;     // each key's typical time: the median of its tries
    QList<double> threadMs;  // the GUI thread's part of each
    QStringList keyNames;    // what each key left in the field (as keyMs)
    void add(const Keys &other)
    {
        wallMs << other.wallMs;
        keyMs << other.keyMs;
        threadMs << other.threadMs;
        keyNames << other.keyNames;
    }
    /** The slowest key, as "\"what it left\"" (none without keys). */
    [[nodiscard]] std::string slowestKey() const
    {
        if (keyMs.isEmpty())
            return {};
        const qsizetype at = std::max_element(keyMs.cbegin(), keyMs.cend()) - keyMs.cbegin();
        return ('"' + keyNames.at(at) + '"').toStdString();
    }
};

/** What typing in one library gave. */
struct Typing
{
    Keys keys[KeyKinds];
    Keys all;
    Cost firstSearch;
    bool folded = false;
    double idleBefore = 0;
    double idleAfter = 0;
    QStringList unanswered;  // searches whose rows were not shown within a minute
};

/** The clear button of the search field: the filter bar's, not the empty list's. */
QQuickItem *clearButton(QQuickItem *tab)
{
    auto *bar = tab->findChild<QQuickItem *>(QStringLiteral("filterBar"));
    auto *button = bar ? bar->findChild<QQuickItem *>(QStringLiteral("clearSearch")) : nullptr;
    if (!button) {
        std::fprintf(stderr, "no clear button in the search field\n");
        std::exit(1);
    }
    return button;
}

/**
 * Opens the tab over @p library and types every prefix of @p phrases, each key @p repeats times;
 * then Backspace after each of those keys, and a click on the clear button after each phrase.
 */
Typing typeInto(QQmlEngine &engine, Library &library, const QStringList &phrases)
{
    Typing typing;
    RecordsRepository::setShared(library.store.get());
    Window window;
    const std::unique_ptr<QQuickItem> tab = openTab(engine, window, nullptr);
    QQuickItem *field = searchField(tab.get());
    RecordingsListModel *model = listModel(tab.get());
    field->forceActiveFocus();
    (void)window.nextFrame();
    typing.idleBefore = idleShare(idleMs);
    // The first search folds the library's texts on worker threads; its rows come when they are done.
    const Meter firstSearch;
    // (a letter no word of the library holds: the rows go once the search has its keys)
    QTest::keyClick(&window.window(), Qt::Key_J);
    typing.folded = QTest::qWaitFor([&] { return model->filteredCount() < library.records.size(); }, 60000);
    (void)window.nextFrame();
    typing.firstSearch = firstSearch.cost();
    setSearch(window, field, model, QString());

    QQuickItem *clear = clearButton(tab.get());
    // One key, @p repeats times from @p before: what the search then holds must be @p after.
    const auto timeTries = [&](KeyKind kind, const QString &before, const QString &after, const std::function<void()> &press) {
        QList<double> tries;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            setSearch(window, field, model, before);
            field->forceActiveFocus();
            const std::optional<Cost> cost = timeKey(window, model, press);
            if (model->searchText() != after) {
                std::fprintf(stderr, "the %s key did not reach the search (\"%s\" after \"%s\")\n", keyKindNames[kind],
                             qPrintable(model->searchText()), qPrintable(before));
                std::exit(1);
            }
            if (!cost) {
                typing.unanswered << QStringLiteral("%1 (%2)").arg(after, QLatin1String(keyKindNames[kind]));
                continue;
            }
            typing.keys[kind].wallMs << cost->wallMs;
            typing.keys[kind].threadMs << cost->threadMs;
            tries << cost->wallMs;
        }
        if (!tries.isEmpty()) {
            typing.keys[kind].keyMs << median(tries);
            typing.keys[kind].keyNames << after;
        }
    };
    const auto backspace = [&window] {
        QTest::sendKeyEvent(QTest::Press, &window.window(), Qt::Key_Backspace, QString(), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, &window.window(), Qt::Key_Backspace, QString(), Qt::NoModifier);
    };
    const auto clickClear = [&window, clear] {
        QTest::mouseClick(&window.window(), Qt::LeftButton, Qt::NoModifier,
                          clear->mapToScene(QPointF(clear->width() / 2, clear->height() / 2)).toPoint());
    };
    const QString records = QString::number(library.records.size());
    for (const KeyKind kind : {Typed, Backspace, Clear}) {
        CALLGRIND_START_INSTRUMENTATION;
        for (const QString &phrase : phrases) {
            if (kind == Clear) {
                timeTries(kind, phrase, QString(), clickClear);
                continue;
            }
            for (qsizetype typed = 1; typed <= phrase.size(); ++typed) {
                if (kind == Typed)
                    timeTries(kind, phrase.left(typed - 1), phrase.left(typed), [&window, &phrase, typed] {
                        type(window.window(), phrase.at(typed - 1));
                    });
                else
                    timeTries(kind, phrase.left(typed), phrase.left(typed - 1), backspace);
            }
        }
        CALLGRIND_STOP_INSTRUMENTATION;
        CALLGRIND_DUMP_STATS_AT(qPrintable(records + QLatin1Char('-') + QLatin1String(keyKindNames[kind])));
        typing.all.add(typing.keys[kind]);
    }
    // (the last search typed stays in the field)
    setSearch(window, field, model, phrases.last());
    // The last search stays in the field, as a user leaves it: the window has nothing to do.
    QTest::qWait(1000);
    typing.idleAfter = idleShare(idleMs);
    RecordsRepository::setShared(nullptr);
    return typing;
}

/** One quit of the real quilm: how, when after its window was ready, and how long it took. */
struct Quit
{
    QString how;
    int afterMs = 0;
    double ms = -1;
    int exitCode = 0;
    int indexed = 0;
};

/**
 * Starts quilm over @p home's library with the knowledge base on and nothing of it indexed, waits
 * @p afterMs once its window is ready and quits it @p how ("SIGTERM" or a key chord): the time from
 * the signal or key to the process's end.
 */
Quit timeQuit(const AppDriver &home, const QString &how, int afterMs)
{
    Quit quit{how, afterMs};
    (void)QDir(QDir(home.dataFolder()).filePath(QStringLiteral("rag"))).removeRecursively();
    AppDriver app(home);
    if (!app.start() || app.waitForWindow(120000) == 0) {
        std::fprintf(stderr, "quilm did not come up\n%s\n", app.output().right(3000).constData());
        std::exit(1);
    }
    QTest::qWait(afterMs);
    QElapsedTimer timer;
    timer.start();
    quit.exitCode = app.quitBy(how, 60000);
    quit.ms = double(timer.nsecsElapsed()) / 1e6;
    QFile status(QDir(home.dataFolder()).filePath(QStringLiteral("rag/index_status.json")));
    if (status.open(QIODevice::ReadOnly))
        quit.indexed = int(QJsonDocument::fromJson(status.readAll()).array().size());
    return quit;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const LibraryOptions::Values options = LibraryOptions::read(
        application, QStringLiteral("The recordings tab over a large library: keystroke, opening, idle and quit."),
        QStringLiteral("Records in the large library."), QStringLiteral("Openings of each library."), smallLibrary);
    const int count = options.records;
    const int rounds = options.rounds;
    const quint32 seed = options.seed;
    if (!TestSupport::insideTestSession()) {
        std::fprintf(stderr, "Run it inside scripts/session: it starts the application in the session's X server.\n");
        return 2;
    }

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
    RecordsRepository::setShared(nullptr);

    // Keystrokes in both libraries: phrases taken from the transcripts both hold (the small library
    // is the large one's newest records) and phrases found nowhere.
    QRandomGenerator random(seed ^ 0x5eedu);
    QStringList phrases;
    for (int i = 0; i < 3; ++i) {
        const VoiceRecord &record = small.records.at(random.bounded(small.records.size()));
        phrases << record.transcriptionBubbles.at(random.bounded(record.transcriptionBubbles.size())).text.left(14);
    }
    phrases << QStringLiteral("quarterly zebra") << QStringLiteral("пятничный жираф");
    // (fewer under callgrind, which runs each key some fifty times slower: the first phrases found and found nowhere)
    if (const int limit = qEnvironmentVariableIntValue("QUILM_BENCH_PHRASES"); limit > 0 && limit < phrases.size())
        phrases = phrases.first((limit + 1) / 2) + phrases.sliced(3, limit / 2);
    const Typing smallTyping = typeInto(engine, small, phrases);
    const Typing largeTyping = typeInto(engine, large, phrases);

    // Quits of the real application over the large library, at moments from its window's first
    // frame on: the library still being read, and its indexing for the knowledge base under way.
    AppDriver quitHome;
    QString error;
    if (!LibraryFixture::write(quitHome.dataFolder(), large.records, &error)) {
        std::fprintf(stderr, "could not write the library: %s\n", qPrintable(error));
        return 1;
    }
    const QDir modelDir(QDir(quitHome.dataFolder()).filePath(QStringLiteral("models/huggingface/FacebookAI/xlm-roberta-base")));
    (void)QDir().mkpath(modelDir.path());
    for (const char *file : {"config.json", "sentencepiece.bpe.model", "model.safetensors"})
        (void)QFile::link(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + QLatin1String(file), modelDir.filePath(QLatin1String(file)));
    (void)quitHome.writeSettings(QJsonObject{{QStringLiteral("ragEnabled"), true}, {QStringLiteral("ragAutoIndex"), true}});
    const QString pulse = qEnvironmentVariable("PULSE_SERVER");
    quitHome.environment().insert(QStringLiteral("PULSE_SERVER"),
                                  pulse.isEmpty() ? QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")) : pulse);
    QList<Quit> quits;
    for (const int afterMs : {0, 250, 500, 750, 1000, 2000})
        for (const QString &how : {QStringLiteral("SIGTERM"), QStringLiteral("ctrl+q")})
            quits << timeQuit(quitHome, how, afterMs);

    const double smallOpenMs = median(smallOpen), largeOpenMs = median(largeOpen);
    const double openRatio = smallOpenMs > 0 ? largeOpenMs / smallOpenMs : 0.0;
    std::printf("libraries: %d and %d records (seed %u); %d rounds; %lld keys (typed, Backspace, clear) tried %d times each over %lld "
                "phrases\n",
                smallLibrary, count, seed, rounds, qlonglong(largeTyping.all.keyMs.size()), repeats, qlonglong(phrases.size()));
    std::printf("%-46s %9.1f ms CPU  (%.1f ms wall)\n", QStringLiteral("opening the tab, %1 records").arg(smallLibrary).toUtf8().constData(),
                smallOpenMs, median(smallOpenWall));
    std::printf("%-46s %9.1f ms CPU  (%.1f ms wall)\n", QStringLiteral("opening the tab, %1 records").arg(count).toUtf8().constData(),
                largeOpenMs, median(largeOpenWall));
    std::printf("%-46s %9.2f      target %.1f: %s\n", "opening, ratio", openRatio, openRatioTarget, verdict(openRatio <= openRatioTarget));
    for (const Typing *typing : {&smallTyping, &largeTyping}) {
        const int records = typing == &smallTyping ? smallLibrary : count;
        std::printf("%-46s %9.1f ms wall, %.1f ms CPU (rows %s)\n",
                    QStringLiteral("first search, %1 records").arg(records).toUtf8().constData(), typing->firstSearch.wallMs,
                    typing->firstSearch.processMs, typing->folded ? "shown" : "NOT shown within a minute");
        (void)targets.check(typing->folded && typing->unanswered.isEmpty());
        if (!typing->unanswered.isEmpty())
            std::printf("  NOT shown within a minute, %d records: %lld tries (\"%s\")\n", records, qlonglong(typing->unanswered.size()),
                        typing->unanswered.join(QStringLiteral("\", \"")).toUtf8().constData());
        for (int kind = 0; kind <= KeyKinds; ++kind) {
            const Keys &keys = kind < KeyKinds ? typing->keys[kind] : typing->all;
            const char *name = kind < KeyKinds ? keyKindNames[kind] : "every";
            std::printf("%s key to the frame showing its rows, %d records, every try (ms): %s\n", name, records, listed(keys.wallMs).c_str());
            std::printf("%-46s %9.1f ms   slowest key %.1f ms %s  (slowest try %.1f ms; GUI thread: median %.1f, slowest %.1f ms)\n",
                        QStringLiteral("%1 key to frame, %2 records, median").arg(QLatin1String(name)).arg(records).toUtf8().constData(),
                        median(keys.wallMs), worst(keys.keyMs), keys.slowestKey().c_str(), worst(keys.wallMs), median(keys.threadMs),
                        worst(keys.threadMs));
        }
    }
    for (int kind = 0; kind <= KeyKinds; ++kind) {
        const Keys &small = kind < KeyKinds ? smallTyping.keys[kind] : smallTyping.all;
        const Keys &large = kind < KeyKinds ? largeTyping.keys[kind] : largeTyping.all;
        const char *name = kind < KeyKinds ? keyKindNames[kind] : "every";
        const double medianRatio = median(large.wallMs) / std::max(1e-3, median(small.wallMs));
        const double worstRatio = worst(large.keyMs) / std::max(1e-3, worst(small.keyMs));
        std::printf("%-46s %9.2f      target %.1f: %s\n", QStringLiteral("%1 key to frame, median ratio").arg(QLatin1String(name)).toUtf8().constData(),
                    medianRatio, keystrokeRatioTarget, verdict(medianRatio <= keystrokeRatioTarget));
        std::printf("%-46s %9.2f      target %.1f: %s\n",
                    QStringLiteral("%1 key to frame, slowest key ratio").arg(QLatin1String(name)).toUtf8().constData(), worstRatio,
                    keystrokeRatioTarget, verdict(worstRatio <= keystrokeRatioTarget));
    }
    std::printf("%-46s %9.1f ms   target %.0f ms: %s\n", "keystroke, GUI thread, slowest (large)", worst(largeTyping.all.threadMs),
                keystrokeThreadTargetMs, verdict(worst(largeTyping.all.threadMs) <= keystrokeThreadTargetMs));
    for (const Typing *typing : {&smallTyping, &largeTyping}) {
        const int records = typing == &smallTyping ? smallLibrary : count;
        const bool met = typing->idleAfter <= std::max(typing->idleBefore * 1.5, idleTargetShare);
        std::printf("%-46s %8.1f%% of a core before the first key, %.1f%% after the searches: %s\n",
                    QStringLiteral("idle, %1 records").arg(records).toUtf8().constData(), typing->idleBefore * 100,
                    typing->idleAfter * 100, verdict(met));
    }
    QList<double> quitMs;
    std::printf("quit of quilm at %d records, nothing indexed, from the signal or key to its end:\n", count);
    for (const Quit &quit : std::as_const(quits)) {
        std::printf("  %-8s %5d ms after the window was ready: %7.1f ms  (exit %d, %d records indexed)\n", qPrintable(quit.how),
                    quit.afterMs, quit.ms, quit.exitCode, quit.indexed);
        quitMs << quit.ms;
    }
    std::printf("%-46s %9.1f ms   target %.0f ms: %s\n", "quit, slowest", worst(quitMs), quitTargetMs, verdict(worst(quitMs) <= quitTargetMs));
    return targets.exitCode();
}
