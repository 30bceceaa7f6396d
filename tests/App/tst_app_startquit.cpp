// Start/quit loops of the real application with the push-to-talk key watcher running: every quit,
// whether by SIGTERM or by Ctrl+Q, right after the window appears or once the start-up work has
// settled, finishes its clean-up inside the bound, exits with status 0 and leaves no core file.
// QUILM_STARTQUIT_LOOPS sets the number of loops (the fixture's own runs use 50 and more). Once
// the clean-up is complete the process ends without the toolkit's clean-up, and a launch right then
// starts as the one instance.
#include "AppDriver.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TstAppStartQuit : public QObject
{
    Q_OBJECT

    AppDriver m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
    }

    // The toolkit's clean-up (the QML engine's objects, the display connection, the bus's thread)
    // held the process for seconds on a busy machine after its window had gone, while a launch
    // waited for it. Here closing the display connection takes 20 s: it is never begun, the process
    // ends with status 0 once its clean-up is complete, and a launch made right then is the
    // instance with a window of its own.
    void quitEndsWithoutTheToolkitsCleanUp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q");
    }
    void quitEndsWithoutTheToolkitsCleanUp()
    {
        QFETCH(QString, how);
        QTemporaryDir marks;
        const QString teardown = marks.filePath(QStringLiteral("teardown"));
        AppDriver app;
        QVERIFY(app.writeSettings({{QStringLiteral("ragAutoIndex"), false}}));
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_SLOW_TOOLKIT));
        app.environment().insert(QStringLiteral("QUILM_TEST_TEARDOWN_MARK"), teardown);
        app.environment().insert(QStringLiteral("QUILM_TEST_TEARDOWN_MS"), QStringLiteral("20000"));
        QVERIFY(app.start());
        const WId window = app.waitForWindow();
        QVERIFY2(window != 0, app.output().right(3000).constData());
        if (how == QLatin1String("SIGTERM")) {
            QVERIFY(app.sendSignal(SIGTERM));
        } else {
            // A key sent while the window has not taken the focus yet is lost: sent again until the
            // quit has begun.
            for (int attempt = 0; attempt < 10 && !app.output().contains("App termination requested"); ++attempt) {
                if (attempt > 0)
                    TestSupport::reportReplay(QStringLiteral("Ctrl+Q sent again: the quit had not begun within 3 s"));
                TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QString::number(window)});
                QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("key"), how}), 0);
                QDeadlineTimer answer(3000);
                while (!answer.hasExpired() && !app.output().contains("App termination requested"))
                    QTest::qWait(100);
            }
        }
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("App termination cleanup complete") || app.process().state() != QProcess::Running,
                                  app.output().right(3000).constData(), 30000);
        QElapsedTimer ending;
        ending.start();
        AppDriver next(app);
        QVERIFY(next.start());
        QVERIFY(app.process().state() == QProcess::NotRunning || app.process().waitForFinished(60000));
        const qint64 endedMs = ending.elapsed();
        const QByteArray output = app.output();
        QVERIFY2(output.contains("App termination cleanup complete"), output.right(3000).constData());
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(output.indexOf("App termination cleanup complete") < output.indexOf("App terminating"), output.right(3000).constData());
        QVERIFY2(!QFileInfo::exists(teardown),
                 qPrintable(QStringLiteral("the toolkit's clean-up began after the quit's (the process ended %1 ms after the clean-up was seen complete)\n%2")
                                .arg(endedMs)
                                .arg(QString::fromUtf8(output.right(3000)))));
        qInfo().noquote() << QStringLiteral("the process ended %1 ms after its clean-up was seen complete").arg(endedMs);

        QVERIFY2(next.waitForWindow(60000) != 0, next.output().right(3000).constData());
        QVERIFY2(!next.output().contains("Another instance is running"), next.output().right(3000).constData());
        QCOMPARE(next.stop(30000), 0);
    }

    /** One row per start and quit, so that a long run never meets QtTest's time limit of one function. */
    void startAndQuit_data()
    {
        QTest::addColumn<int>("loop");
        const int loops = qEnvironmentVariableIsSet("QUILM_STARTQUIT_LOOPS") ? qEnvironmentVariableIntValue("QUILM_STARTQUIT_LOOPS") : 8;
        for (int loop = 0; loop < loops; ++loop)
            QTest::addRow("%d", loop) << loop;
    }
    void startAndQuit()
    {
        QFETCH(int, loop);
        QVERIFY(QDir().mkpath(m_home.configFolder()));
        {
            QFile settings(QDir(m_home.configFolder()).filePath(QStringLiteral("settings.json")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(R"({"ragAutoIndex": false})");
        }
        {
            AppDriver app(m_home);
            app.allowCoreDumps();
            QVERIFY(app.start());
            const WId window = app.waitForWindow();
            QVERIFY2(window != 0, app.output().right(3000).constData());
            // Half the quits come at once, while start-up work (the permission probes) still runs;
            // the others once the key watcher is watching.
            const bool settled = loop % 2 == 1;
            if (settled)
                QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("XInputKeyWatcher: watching keycode"),
                                          app.output().right(3000).constData(), 30000);
            const bool byKey = loop % 4 >= 2;
            if (byKey) {
                // A key sent while the window has not taken the focus yet is lost: sent again until
                // the quit has begun.
                for (int attempt = 0; attempt < 10 && !app.output().contains("App termination requested"); ++attempt) {
                    if (attempt > 0)
                        TestSupport::reportReplay(QStringLiteral("Ctrl+Q sent again: the quit had not begun within 3 s"));
                    // The window's shortcuts answer only to real key presses while it has the focus.
                    TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QString::number(window)});
                    QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}), 0);
                    QDeadlineTimer answer(3000);
                    while (!answer.hasExpired() && !app.output().contains("App termination requested"))
                        QTest::qWait(100);
                }
                if (!app.process().waitForFinished(30000))
                    qWarning().noquote() << "quilm's output:" << app.output().right(12000);
                QVERIFY(app.process().state() == QProcess::NotRunning);
            } else {
                app.stop(30000);
            }
            const QByteArray output = app.output();
            if (!output.contains("App termination cleanup complete"))
                qWarning().noquote() << "quilm's output:" << output.right(12000);
            const QString run = QStringLiteral("loop %1 (%2, %3)").arg(loop).arg(byKey ? "Ctrl+Q" : "SIGTERM", settled ? "settled" : "at once");
            QVERIFY2(app.process().exitStatus() == QProcess::NormalExit,
                     qPrintable(run + QStringLiteral(": crashed\n") + QString::fromUtf8(output.right(3000))));
            QVERIFY2(app.process().exitCode() == 0, qPrintable(run + QStringLiteral(": exit code %1").arg(app.process().exitCode())));
            QVERIFY2(app.coreFiles().isEmpty(), qPrintable(run + QStringLiteral(": core file ") + app.coreFiles().join(QLatin1Char(' '))));
            QVERIFY2(output.contains("App termination cleanup complete"), qPrintable(run + QStringLiteral(": ") + QString::fromUtf8(output.right(3000))));
            QVERIFY2(!output.contains("did not finish in time"), qPrintable(run + QStringLiteral(": ") + QString::fromUtf8(output.right(3000))));
        }
    }
};

QTEST_MAIN(TstAppStartQuit)
#include "tst_app_startquit.moc"
