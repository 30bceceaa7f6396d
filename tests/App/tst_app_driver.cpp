// The window tests' driver (tests/support/AppDriver) on what it must not let pass: a quit that only
// its ending's bound ended, a quilm that outlives its kill and the driver with it, and a click that
// never reached quilm taken for one that did. Each case runs as a child of this test (this program
// again, with QUILM_DRIVER_CHILD naming the case), which must pass or fail as the driver decides.
#include "AppDriver.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <sys/ptrace.h>
#include <sys/wait.h>

namespace {

const char *const childVariable = "QUILM_DRIVER_CHILD";

/**
 * What a child run of a test function left: its exit code, its output and its artifacts folder's
 * quilm logs; with a test-log folder of its own, the process id and what its drivers recorded of
 * quilm's endings there.
 */
struct ChildRun
{
    int exitCode = -1;
    QByteArray output;
    QStringList keptLogs;
    qint64 pid = 0;
    QByteArray endings;
    QByteArray slowEndings;
};

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

enum class TestLogs { Shared, OwnFolder };

ChildRun runChild(const char *function, int timeoutMs, TestLogs testLogs = TestLogs::Shared)
{
    ChildRun run;
    QTemporaryDir artifacts;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QString::fromLatin1(function));
    environment.insert(QStringLiteral("QUILM_ARTIFACTS_DIR"), artifacts.path());
    const QString testLogFolder = QDir(artifacts.path()).filePath(QStringLiteral("test-logs"));
    if (testLogs == TestLogs::OwnFolder)
        environment.insert(QStringLiteral("QUILM_TEST_LOG_DIR"), testLogFolder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    if (child.waitForStarted(30000))
        run.pid = child.processId();
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
    }
    run.output = child.readAll();
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    const QDir logs(QDir(artifacts.path()).filePath(QStringLiteral("quilm-logs")));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile log(logs.filePath(name));
        if (log.open(QIODevice::ReadOnly))
            run.keptLogs << QString::fromUtf8(log.readAll());
    }
    if (testLogs == TestLogs::OwnFolder) {
        run.endings = readWhole(QDir(testLogFolder).filePath(QStringLiteral("quilm-endings.tsv")));
        run.slowEndings = readWhole(QDir(testLogFolder).filePath(QStringLiteral("quilm-slow-endings.txt")));
    }
    return run;
}

bool inChild(const char *function)
{
    return qEnvironmentVariable(childVariable) == QLatin1String(function);
}

/** A plain window of this test's own, drawn grey and kept above the others. */
class Cover : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::gray); }
};

/** Where the top-left corner of X window @p window is on the screen. */
QPoint screenPosition(WId window)
{
    QByteArray out;
    TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(window)}, &out);
    const QRegularExpressionMatch at = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(QString::fromLatin1(out));
    return at.hasMatch() ? QPoint(at.captured(1).toInt(), at.captured(2).toInt()) : QPoint(-1, -1);
}

} // namespace

class TstAppDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    // A quit the bound on quilm's ending after its clean-up had to end exits with status 0: the
    // driver fails the test all the same, and keeps quilm's whole log as for any failure.
    void aQuitEndedByTheEndingsBoundFailsTheTest()
    {
        if (inChild("aQuitEndedByTheEndingsBoundFailsTheTest")) {
            // In quilm's place, a program that quits on SIGTERM as quilm does when its ending
            // passed its bound, with what quilm then prints.
            const QString standIn = QStringLiteral(
                "trap 'echo \"App termination cleanup complete\"; "
                "echo \"App termination: the ending after the clean-up did not end in time; ending the process\" >&2; exit 0' TERM; "
                "echo \"QuilmApp: Initialization complete\"; while :; do sleep 0.05; done");
            AppDriver app;
            app.setProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), standIn, QStringLiteral("quilm")});
            QVERIFY(app.start());
            QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("QuilmApp: Initialization complete"), 30000);
            QCOMPARE(app.stop(), 0);
            return;
        }
        const ChildRun run = runChild("aQuitEndedByTheEndingsBoundFailsTheTest", 120000);
        QVERIFY2(run.exitCode == 1, run.output.right(3000).constData());
        QVERIFY2(run.output.contains("was ended by the bound on its ending after the clean-up: App termination: the ending after the "
                                     "clean-up did not end in time"),
                 run.output.right(3000).constData());
        QCOMPARE(run.keptLogs.size(), 1);
        QVERIFY(run.keptLogs.constFirst().contains(QStringLiteral("the ending after the clean-up did not end in time")));
    }

    // quilm still running when the driver goes, even after the kill its stop() sends (a loaded
    // machine may take that long over its end): the driver waits for the end while everything its
    // handlers use still lives, and leaves nothing running to the process object's destructor,
    // which would kill and wait again and run them on the members already gone.
    void quilmOutlivingItsKillIsWaitedForByTheDriver()
    {
        if (inChild("quilmOutlivingItsKillIsWaitedForByTheDriver")) {
            std::optional<std::thread> collector;
            {
                AppDriver app;
                // (the 15 s its end is held here are this test's, not quilm's)
                app.leaveEndingsUnrecorded();
                QVERIFY(app.start());
                QVERIFY2(app.waitForWindow() != 0, app.output().right(3000).constData());
                // One of quilm's threads traced by this test: its end (and so quilm's) is reported
                // only once this test has collected it, which it does 15 s after that end, when the
                // driver's stop() has given up on both its waits.
                // (the thread that reads the X connection: it lives as long as quilm)
                const pid_t thread = TestSupport::threadNamed(app.process().processId(), "QXcbEventQueue");
                QVERIFY(thread != 0);
                // (traced from the thread that collects: only the tracing thread may let it go on)
                std::promise<bool> traced;
                std::future<bool> tracing = traced.get_future();
                collector.emplace([thread, &traced] {
                    const bool seized = ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0;
                    traced.set_value(seized);
                    if (!seized)
                        return;
                    int status = 0;
                    for (;;) {
                        // Its end is seen and left uncollected; a stop (a signal on its way to
                        // it) is collected and the thread let go on with the signal.
                        siginfo_t seen{};
                        if (::waitid(P_PID, id_t(thread), &seen, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0)
                            return;
                        if (seen.si_code == CLD_EXITED || seen.si_code == CLD_KILLED || seen.si_code == CLD_DUMPED)
                            break;
                        if (::waitpid(thread, &status, __WALL) != thread)
                            return;
                        ::ptrace(PTRACE_CONT, thread, nullptr, (status >> 16) == 0 ? WSTOPSIG(status) : 0);
                    }
                    std::this_thread::sleep_for(std::chrono::seconds(15));
                    ::waitpid(thread, &status, __WALL);
                });
                const bool seized = tracing.get();
                if (!seized)
                    collector->join();
                QVERIFY2(seized, "quilm's thread could not be traced");
            }
            collector->join();
            return;
        }
        const ChildRun run = runChild("quilmOutlivingItsKillIsWaitedForByTheDriver", 180000);
        QVERIFY2(run.exitCode == 0, run.output.right(3000).constData());
        // (what Qt says when a process object goes while its process runs)
        QVERIFY2(!run.output.contains("Destroyed while process"), run.output.right(3000).constData());
    }

    // quilm still there half a second after its last line (one of its threads held by this test
    // at its end: the end is then reported to this test alone, and waits for it): the driver
    // writes down once, beside the endings, where the time goes, the held thread's state and who
    // traces it among them. Let go, the held thread's end is collected and quilm's end follows.
    void aSlowEndIsDescribed()
    {
        if (inChild("aSlowEndIsDescribed")) {
            AppDriver app;
            QVERIFY(app.start());
            QVERIFY2(app.waitForWindow() != 0, app.output().right(3000).constData());
            // (the thread that reads the X connection, held in its wait: the quit never needs it)
            const pid_t thread = TestSupport::threadNamed(app.process().processId(), "QXcbEventQueue");
            TestSupport::HeldThread held(thread, TestSupport::HeldThread::Where::InItsWait);
            QVERIFY2(held.isHeld(), "quilm's thread could not be held");
            QVERIFY(app.sendSignal(SIGTERM));
            const QString described = QStringLiteral("quilm (pid %1) still there").arg(app.process().processId());
            QTRY_VERIFY2_WITH_TIMEOUT(readWhole(AppDriver::slowEndingsFile()).contains(described.toUtf8()),
                                      app.output().right(3000).constData(), 30000);
            held.release();
            QVERIFY2(app.process().waitForFinished(30000), "quilm's end was still held after its thread was let go");
            QCOMPARE(app.stop(), 0);
            qInfo("held thread: %d", int(thread));
            return;
        }
        const ChildRun run = runChild("aSlowEndIsDescribed", 180000, TestLogs::OwnFolder);
        QVERIFY2(run.exitCode == 0, run.output.right(3000).constData());
        const QRegularExpressionMatch held = QRegularExpression(QStringLiteral("held thread: (\\d+)")).match(QString::fromUtf8(run.output));
        QVERIFY2(held.hasMatch(), run.output.right(3000).constData());
        // One block, of that quilm, after its last line; the held thread among its tasks, ended
        // and traced by the child test, and quilm's main thread.
        const QString slow = QString::fromUtf8(run.slowEndings);
        const QRegularExpressionMatch header = QRegularExpression(QStringLiteral("^quilm \\(pid (\\d+)\\) still there (\\d+\\.\\d+) s after "
                                                                                 "\"Process ends \\(\": tst_app_driver-aSlowEndIsDescribed\n"))
                                                   .match(slow);
        QVERIFY2(header.hasMatch(), qPrintable(slow));
        QVERIFY2(header.captured(2).toDouble() >= 0.5, qPrintable(slow));
        QCOMPARE(slow.count(QStringLiteral("still there")), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("\n  task %1 \\(QXcbEventQueue\\) Z wchan \\S+ tracer %2\n").arg(held.captured(1)).arg(run.pid))
                     .match(slow)
                     .hasMatch(),
                 qPrintable(slow));
        QVERIFY2(slow.contains(QStringLiteral("\n  task %1 (").arg(header.captured(1))), qPrintable(slow));
        QVERIFY2(slow.endsWith(QStringLiteral("\n\n")), qPrintable(slow));
        // Its ending is recorded as any other, the time held in it.
        const QStringList ending = QString::fromUtf8(run.endings).trimmed().split(QLatin1Char('\t'));
        QVERIFY2(ending.size() == 5 && ending.at(2) == header.captured(1) && ending.at(0).toDouble() >= 0.5, run.endings.constData());
    }

    // A click the X server gave to another window than quilm's (here one of this test's own, over
    // the menu's title) never reached quilm: the driver sees that it did not, sends it again as a
    // replay it reports, and says so when none came through, rather than let the test judge what a
    // click that never came did. Once nothing covers the title, the same click opens its menu.
    void aClickThatNeverReachesQuilmIsNotTakenForDone()
    {
        if (inChild("aClickThatNeverReachesQuilmIsNotTakenForDone")) {
            AppDriver app;
            QVERIFY(app.start());
            const WId window = app.waitForWindow();
            QVERIFY2(window != 0, app.output().right(3000).constData());
            const auto item = app.settled(QStringLiteral("menuBar/menuBarItem"));
            QVERIFY2(item, app.describe(QStringLiteral("menuBar")).constData());
            const auto menuOpen = [&app] {
                for (const QJsonValue &value : app.items())
                    if (value[QStringLiteral("overlay")].toBool() && value[QStringLiteral("type")].toString().contains(QLatin1String("MenuItem")))
                        return true;
                return false;
            };
            Cover cover;
            cover.setFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
            const QPoint origin = screenPosition(window);
            QVERIFY(origin.x() >= 0);
            cover.setGeometry(QRect(origin + QPoint(item->value(QStringLiteral("x")).toInt(), item->value(QStringLiteral("y")).toInt()),
                                    QSize(item->value(QStringLiteral("width")).toInt(), item->value(QStringLiteral("height")).toInt())));
            cover.show();
            QVERIFY(QTest::qWaitForWindowExposed(&cover));
            QVERIFY2(!app.clickAt(*item), "a click that quilm never received was taken for done");
            QVERIFY(!menuOpen());
            cover.hide();
            QTRY_VERIFY_WITH_TIMEOUT(!cover.isExposed(), 5000);
            QVERIFY(app.clickAt(*item));
            QTRY_VERIFY2_WITH_TIMEOUT(menuOpen(), app.describe(QStringLiteral("menu")).left(3000).constData(), 10000);
            QCOMPARE(app.stop(), 0);
            return;
        }
        const ChildRun run = runChild("aClickThatNeverReachesQuilmIsNotTakenForDone", 180000);
        QVERIFY2(run.exitCode == 0, run.output.right(3000).constData());
        QCOMPARE(run.output.count("clicked again: the X server delivered no press to quilm"), 2);
        QVERIFY2(run.output.contains("the X server delivered none of 3 clicks to quilm"), run.output.right(3000).constData());
    }
};

QTEST_MAIN(TstAppDriver)
#include "tst_app_driver.moc"
