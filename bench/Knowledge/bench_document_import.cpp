// Many documents chosen at once in the desktop's file chooser (a portal of this process on the
// session bus), in the real quilm, with the knowledge base on and its embedding model in place.
// Figures against their targets:
//   - the longest the window's event loop stood still while the files came in, for 100 files and
//     for --files (1,000 by default): under 500 ms. quilm writes its UI snapshot from a 200 ms timer
//     of its event loop; the file's times are read every 2 ms, and the longest gap between two of
//     them, less the timer's 200 ms, is the stall;
//   - the resident memory before the choice, at its highest while the files came in, and at the end;
//   - from a quit (SIGTERM or Ctrl+Q, taking turns) at a random moment while --files files come in
//     to the process's end: under 1 s, each of --quits tries.
// The files are text and Markdown of words, most of a few kilobytes and one in twenty of a
// megabyte or two, varied by a seed. Exits 2 when a target is missed.
//
// Usage (inside the session): scripts/session build/bench/bench_document_import [--files 1000] [--quits 4]
//   [--program path/to/another/quilm]
#include "AppDriver.h"
#include "BenchOptions.h"
#include "FakeFileChooserPortal.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr double stallTargetMs = 500;
constexpr double quitTargetMs = 1000;
constexpr double snapshotIntervalMs = 200;

QString program;

void usage()
{
    std::printf("Usage: bench_document_import [--files N] [--quits N] [--program QUILM]\n"
                "  --files    files chosen at once in the large run (default 1000; a run of 100 comes first)\n"
                "  --quits    quits at a random moment of a large run, timed to the process's end (default 4)\n"
                "  --program  another quilm to measure (the build's by default)\n");
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

/** The resident size of @p pid in MB (VmRSS), 0 once it is gone. */
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

/** The time the UI snapshot was last written or touched, in ns; 0 when there is none. */
qint64 snapshotTime(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

QString snapshotPath(const AppDriver &app)
{
    const QStringList found = QDir(app.homeFolder()).entryList({QStringLiteral("ui-snapshot-*.json")}, QDir::Files);
    return found.isEmpty() ? QString() : QDir(app.homeFolder()).filePath(found.constFirst());
}

/** @p count files in the home's documents folder, as the chooser's URIs. */
QStringList writeFiles(const AppDriver &app, int count, quint32 seed)
{
    const QDir folder(app.homeFolder() + QStringLiteral("/Documents/Chosen"));
    QDir().mkpath(folder.path());
    QRandomGenerator random(seed);
    static const char *const words[] = {"budget", "meeting", "supplier", "quarter", "launch", "risk", "plan", "review",
                                        "деньги", "встреча", "срок", "отчёт", "customer", "hiring", "draft", "team"};
    QStringList uris;
    for (int i = 0; i < count; ++i) {
        const qint64 size = random.bounded(20) == 0 ? 1'000'000 + random.bounded(1'000'000) : 2000 + random.bounded(60000);
        QByteArray bytes = QByteArray::number(seed) + ' ' + QByteArray::number(i) + '\n';
        while (bytes.size() < size) {
            bytes += words[random.bounded(int(std::size(words)))];
            bytes += random.bounded(12) == 0 ? '\n' : ' ';
        }
        const QString path = folder.filePath(QStringLiteral("document %1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(random.bounded(2) ? "md" : "txt"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        uris.append(QUrl::fromLocalFile(path).toString());
    }
    return uris;
}

/** A home with the knowledge base on and its model, quilm started on the documents tab; false when it did not come up. */
bool openDocumentsTab(AppDriver &app)
{
    if (!program.isEmpty())
        app.setProgram(program);
    const QDir modelDir(app.dataFolder() + QStringLiteral("/models/huggingface/FacebookAI/xlm-roberta-base"));
    QDir().mkpath(modelDir.path());
    for (const char *file : {"config.json", "sentencepiece.bpe.model", "model.safetensors"})
        QFile::link(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + QLatin1String(file), modelDir.filePath(QLatin1String(file)));
    if (!app.writeSettings({{"ragAutoIndex", false}, {"ragEnabled", true}, {"selectedInterfaceLanguage", "en"}}))
        return false;
    const QString pulse = qEnvironmentVariable("PULSE_SERVER");
    app.environment().insert(QStringLiteral("PULSE_SERVER"),
                             pulse.isEmpty() ? QStringLiteral("unix:%1/pulse/native").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")) : pulse);
    return app.start() && app.waitForWindow() != 0 && app.click(QStringLiteral("controlPanel/historyButton"), 60000)
           && app.click(QStringLiteral("tab_documents")) && app.waitFor(QStringLiteral("documentsTab/emptyState/emptyTitle"));
}

struct Run
{
    int files = 0;
    double allInMs = -1;  ///< -1: not all in before the deadline
    int documents = 0;
    double longestGapMs = 0;
    double rssBeforeMb = 0;
    double rssPeakMb = 0;
    double rssAfterMb = 0;
};

int documentCount(AppDriver &app)
{
    const std::optional<QJsonObject> label = app.find(QStringLiteral("documentsTab/statusBar/documentCount"));
    if (!label)
        return 0;
    // "1,000 documents": the digits of the first word, whatever separates its thousands
    QString digits = label->value(QStringLiteral("text")).toString().section(QLatin1Char(' '), 0, 0);
    digits.removeIf([](QChar c) { return !c.isDigit(); });
    return digits.toInt();
}

/**
 * Chooses @p uris in @p app's window and watches it: the snapshot's times every 2 ms, the memory
 * every 50 ms, the document count every 500 ms; until every file is in, @p stopAfterMs has passed
 * (then returns at once, for a quit) or the deadline.
 */
Run chooseAndWatch(AppDriver &app, FakeFileChooserPortal &portal, const QStringList &uris, int stopAfterMs = -1)
{
    Run run;
    run.files = int(uris.size());
    const qint64 pid = app.process().processId();
    const QString snapshot = snapshotPath(app);
    run.rssBeforeMb = residentMb(pid);
    portal.answer(0, uris);
    if (!app.click(QStringLiteral("documentsTab/importButton")))
        return run;
    QElapsedTimer clock;
    clock.start();
    QDeadlineTimer deadline(60000 + qint64(uris.size()) * 300);
    qint64 lastTime = snapshotTime(snapshot);
    qint64 lastSeenNs = clock.nsecsElapsed();
    qint64 nextMemory = 0;
    qint64 nextCount = 0;
    while (!deadline.hasExpired() && app.process().state() == QProcess::Running) {
        const qint64 now = clock.nsecsElapsed();
        if (stopAfterMs >= 0 && now >= qint64(stopAfterMs) * 1'000'000)
            return run;
        const qint64 time = snapshotTime(snapshot);
        if (time != lastTime) {
            // The gap between two turns of the timer, as this loop saw them come.
            run.longestGapMs = std::max(run.longestGapMs, double(now - lastSeenNs) / 1e6);
            lastTime = time;
            lastSeenNs = now;
        }
        if (now >= nextMemory) {
            run.rssPeakMb = std::max(run.rssPeakMb, residentMb(pid));
            nextMemory = now + 50'000'000;
        }
        if (now >= nextCount && stopAfterMs < 0) {
            run.documents = documentCount(app);
            if (run.documents == run.files) {
                run.allInMs = double(now) / 1e6;
                break;
            }
            nextCount = now + 500'000'000;
        }
        QCoreApplication::processEvents();
        QThread::usleep(2000);
    }
    // The wait for the last snapshot still counts: a window that stopped answering shows here.
    run.longestGapMs = std::max(run.longestGapMs, double(clock.nsecsElapsed() - lastSeenNs) / 1e6);
    run.rssAfterMb = residentMb(pid);
    return run;
}

void print(const Run &run, BenchOptions::Targets &targets)
{
    const double stall = std::max(0.0, run.longestGapMs - snapshotIntervalMs);
    std::printf("%5d files: all in %s; longest stall %.0f ms (snapshot gap %.0f ms, target < %.0f ms: %s); "
                "memory %.0f MB before, %.0f MB at most, %.0f MB after\n",
                run.files,
                run.allInMs < 0 ? qPrintable(QStringLiteral("NOT within the deadline (%1 in)").arg(run.documents))
                                : qPrintable(QStringLiteral("after %1 s").arg(run.allInMs / 1000, 0, 'f', 1)),
                stall, run.longestGapMs, stallTargetMs, targets.check(stall < stallTargetMs), run.rssBeforeMb, run.rssPeakMb,
                run.rssAfterMb);
    std::fflush(stdout);
}

/** Waits for the process to end; the time from @p clock's start, -1 when it did not within 15 s. */
double waitForEnd(AppDriver &app, const QElapsedTimer &clock)
{
    QDeadlineTimer deadline(15000);
    while (app.process().state() != QProcess::NotRunning && !deadline.hasExpired()) {
        app.process().waitForFinished(1);
        QCoreApplication::processEvents();
    }
    return app.process().state() == QProcess::NotRunning ? double(clock.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--program")); at >= 0 && at + 1 < arguments.size()) {
        program = QFileInfo(arguments.at(at + 1)).absoluteFilePath();
        arguments.remove(at, 2);
    }
    int files = 1000;
    int quits = 4;
    if (const int status = BenchOptions::readCounts(arguments, {{QLatin1StringView("--files"), &files}, {QLatin1StringView("--quits"), &quits}},
                                                    usage);
        status >= 0)
        return status;
    if (!TestSupport::insideTestSession()) {
        std::fprintf(stderr, "Run it inside scripts/session: it starts the application in the session's X server.\n");
        return 2;
    }
    FakeFileChooserPortal portal(QStringLiteral("org.freedesktop.portal.Desktop"));
    if (!portal.registered()) {
        std::fprintf(stderr, "could not put the file chooser's portal on the session bus\n");
        return 1;
    }
    std::printf("Documents chosen at once in the desktop's file chooser, %s; load %s\n",
                program.isEmpty() ? "the build's quilm" : qPrintable(program), qPrintable(load()));

    BenchOptions::Targets targets;
    for (const int count : {100, files}) {
        AppDriver app;
        if (!openDocumentsTab(app)) {
            std::fprintf(stderr, "quilm did not come up\n%s\n", app.output().right(3000).constData());
            return 1;
        }
        const Run run = chooseAndWatch(app, portal, writeFiles(app, count, quint32(count)));
        print(run, targets);
        QElapsedTimer clock;
        clock.start();
        app.sendSignal(SIGTERM);
        const double quitMs = waitForEnd(app, clock);
        std::printf("       quit after the import: %s\n",
                    quitMs < 0 ? "did not end within 15 s" : qPrintable(QStringLiteral("%1 ms").arg(quitMs, 0, 'f', 0)));
        if (quitMs < 0)
            app.stop(1000);
    }

    QRandomGenerator random(7);
    double worst = 0;
    for (int i = 0; i < quits; ++i) {
        AppDriver app;
        if (!openDocumentsTab(app)) {
            std::fprintf(stderr, "quilm did not come up\n%s\n", app.output().right(3000).constData());
            return 1;
        }
        const bool bySignal = i % 2 == 0;
        const int afterMs = 300 + int(random.bounded(4000));
        chooseAndWatch(app, portal, writeFiles(app, files, quint32(100 + i)), afterMs);
        const int in = documentCount(app);
        QElapsedTimer clock;
        clock.start();
        if (bySignal)
            app.sendSignal(SIGTERM);
        else
            TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"),
                                                         QString::number(app.waitForWindow(1000)), QStringLiteral("ctrl+q")});
        const double quitMs = waitForEnd(app, clock);
        worst = quitMs < 0 ? 15000 : std::max(worst, quitMs);
        std::printf("quit by %-7s %4d ms into the import of %d files (%d in): %s\n", bySignal ? "SIGTERM" : "Ctrl+Q", afterMs, files, in,
                    quitMs < 0 ? "did not end within 15 s" : qPrintable(QStringLiteral("ended after %1 ms").arg(quitMs, 0, 'f', 0)));
        std::fflush(stdout);
        if (quitMs < 0)
            app.stop(1000);
    }
    if (quits > 0)
        std::printf("longest quit %.0f ms (target < %.0f ms: %s)\n", worst, quitTargetMs, targets.check(worst < quitTargetMs));
    std::printf("load at the end %s\n", qPrintable(load()));
    return targets.exitCode();
}
