// What the running application costs the processor while it waits, while it records silence and
// while a recording is paused: the real quilm in the headless session (scripts/session: Xvfb, no
// GPU, so Qt Quick draws with llvmpipe as on a virtual machine), with the generated tiny speech
// model selected. Its CPU time is read from /proc over each phase and printed as % of one core, the
// whole process and its busiest threads (the render thread and llvmpipe's threads draw, the GUI
// thread animates and runs the live audio path), with the frames drawn per second (Qt's
// scene-graph timing log, qt.scenegraph.time.renderloop).
//
// The tests' UI snapshot (a walk of the window's items every 200 ms) would be counted too, so the
// measured run goes without it: a first run with the snapshot finds where the record button is,
// the measured one is clicked there with xdotool, and its recording is followed on disk (mic.wav
// grows while it records and stops growing when paused).
//
// Usage (inside the session): scripts/session build/bench/bench_recording_cpu [--seconds 30]
// Pin it where nothing else runs if the machine is shared: taskset -c 0-1 ...
#include "AppDriver.h"
#include "TestSupport.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

const QString modelId = QStringLiteral("openai_whisper-tiny");

struct ThreadTimes
{
    QMap<QString, qint64> ticks; // per living thread's name (numbered pool threads under one name)
    qint64 total = 0;            // the whole process
};

// utime + stime of a /proc stat line (the fields after the parenthesised name), -1 if unreadable.
qint64 ticksOf(const QByteArray &line)
{
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    // Counted from field 3 (state): utime is field 14, stime 15.
    return fields.size() < 13 ? -1 : fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// utime + stime of the process (threads that ended included) and of each living thread, by name.
ThreadTimes readTimes(qint64 pid)
{
    ThreadTimes times;
    QFile process(QStringLiteral("/proc/%1/stat").arg(pid));
    if (process.open(QIODevice::ReadOnly))
        times.total = ticksOf(process.readAll());
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        name.replace(QRegularExpression(QStringLiteral("[-:]?[0-9]+$")), QStringLiteral("*"));
        const qint64 ticks = ticksOf(line);
        if (ticks >= 0)
            times.ticks[name] += ticks;
    }
    return times;
}

qint64 frameLines(const QByteArray &output)
{
    return output.count("Frame rendered") + output.count("Frame prepared");
}

struct Phase
{
    QString name;
    double percent = 0;
    double framesPerSecond = 0;
    QList<QPair<double, QString>> threads;
};

Phase measure(const QString &name, AppDriver &app, int seconds)
{
    const qint64 pid = app.process().processId();
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    const ThreadTimes before = readTimes(pid);
    const qint64 framesBefore = frameLines(app.output());
    QElapsedTimer wall;
    wall.start();
    QDeadlineTimer until(qint64(seconds) * 1000);
    while (!until.hasExpired())
        QTest::qWait(200);
    const ThreadTimes after = readTimes(pid);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    Phase phase;
    phase.name = name;
    phase.percent = 100.0 * double(after.total - before.total) / ticksPerSecond / elapsed;
    phase.framesPerSecond = double(frameLines(app.output()) - framesBefore) / elapsed;
    for (auto it = after.ticks.cbegin(); it != after.ticks.cend(); ++it) {
        const double share = 100.0 * double(it.value() - before.ticks.value(it.key())) / ticksPerSecond / elapsed;
        if (share >= 0.05)
            phase.threads.append({share, it.key()});
    }
    std::sort(phase.threads.begin(), phase.threads.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    return phase;
}

bool prepareHome(const AppDriver &app)
{
    if (!app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)) || !QDir().mkpath(app.configFolder()))
        return false;
    QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
    return file.open(QIODevice::WriteOnly)
        && file.write(R"({"selectedWhisperModel": "openai_whisper-tiny", "ragAutoIndex": false})") > 0;
}

// The size of the recording's mic.wav, -1 while there is none.
qint64 micFileSize(const AppDriver &app)
{
    const QDir recordings(QDir(app.dataFolder()).filePath(QStringLiteral("recordings")));
    const QStringList folders = recordings.entryList({QStringLiteral("rec_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (folders.size() != 1)
        return -1;
    const QFileInfo mic(recordings.filePath(folders.first() + QStringLiteral("/mic.wav")));
    return mic.exists() ? mic.size() : -1;
}

// Whether mic.wav grows over the next @p ms.
bool micGrows(const AppDriver &app, int ms)
{
    const qint64 before = micFileSize(app);
    QTest::qWait(ms);
    return micFileSize(app) > before && before >= 0;
}

int fail(const char *what, AppDriver &app)
{
    std::fprintf(stderr, "%s\n%s\n", what, app.output().right(3000).constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The help needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("bench_recording_cpu"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The running application's processor time while idle, recording silence and paused, in the headless\n"
        "session with software rendering. Run inside scripts/session."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Seconds measured per phase (default 30)."),
                                           QStringLiteral("seconds"), QStringLiteral("30"));
    parser.addOption(secondsOption);
    parser.process(application);
    const int seconds = std::max(5, parser.value(secondsOption).toInt());
    if (!TestSupport::insideTestSession()) {
        std::fprintf(stderr, "Run it inside scripts/session: it records from the session's virtual devices.\n");
        return 2;
    }

    // Where the record button is, from a run with the UI snapshot.
    QJsonObject button;
    {
        AppDriver probe;
        if (!prepareHome(probe) || !probe.startReadyToRecord())
            return fail("quilm did not get ready to record", probe);
        button = probe.find(QStringLiteral("controlPanel/recordButton")).value_or(QJsonObject());
        probe.stop();
    }
    const int x = button[QStringLiteral("x")].toInt() + button[QStringLiteral("width")].toInt() / 2;
    const int y = button[QStringLiteral("y")].toInt() + button[QStringLiteral("height")].toInt() / 2;
    if (button.isEmpty())
        return 1;

    AppDriver app;
    if (!prepareHome(app))
        return 1;
    app.environment().remove(QStringLiteral("QUILM_UI_SNAPSHOT"));
    app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop.debug=true"));
    if (!app.start())
        return fail("quilm did not start", app);
    // Shown, and the speech model loaded (the record button is enabled then).
    QString window;
    QFile log(QDir(app.dataFolder()).filePath(QStringLiteral("logs/quilm.log")));
    QDeadlineTimer ready(180000);
    while (!ready.hasExpired()) {
        QByteArray ids;
        if (window.isEmpty()
            && TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                           QString::number(app.process().processId()), QStringLiteral("--name"),
                                                           QStringLiteral("^Quilm$")},
                                &ids, 5000)
                == 0)
            window = QString::fromLatin1(ids.trimmed().split('\n').first());
        log.close();
        if (!window.isEmpty() && log.open(QIODevice::ReadOnly) && log.readAll().contains("Model ready - recording enabled"))
            break;
        QTest::qWait(250);
    }
    if (ready.hasExpired())
        return fail("quilm did not load its speech model", app);
    QTest::qWait(5000); // start-up work settles

    const auto clickRecord = [&] {
        return TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                                                           QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
            == 0;
    };
    QList<Phase> phases;
    phases << measure(QStringLiteral("idle"), app, seconds);
    if (!clickRecord())
        return fail("the click did not reach the window", app);
    QDeadlineTimer started(20000);
    while (!micGrows(app, 500) && !started.hasExpired()) {
    }
    if (started.hasExpired())
        return fail("the recording did not start", app);
    QTest::qWait(2000);
    phases << measure(QStringLiteral("recording silence"), app, seconds);
    if (!clickRecord())
        return fail("the click did not reach the window", app);
    QTest::qWait(2000);
    if (micGrows(app, 1500))
        return fail("the recording did not pause", app);
    phases << measure(QStringLiteral("paused"), app, seconds);
    app.stop(60000);

    std::printf("quilm's CPU time over %d s per phase, in %% of one core (llvmpipe threads: drawn in software)\n", seconds);
    std::printf("%-20s %8s %10s  %s\n", "phase", "CPU %", "frames/s", "busiest threads (% of a core)");
    for (const Phase &phase : std::as_const(phases)) {
        QStringList threads;
        for (qsizetype i = 0; i < std::min<qsizetype>(5, phase.threads.size()); ++i)
            threads << QStringLiteral("%1 %2").arg(phase.threads.at(i).second).arg(phase.threads.at(i).first, 0, 'f', 1);
        std::printf("%-20s %8.1f %10.1f  %s\n", qPrintable(phase.name), phase.percent, phase.framesPerSecond,
                    qPrintable(threads.join(QStringLiteral(", "))));
    }
    return 0;
}
