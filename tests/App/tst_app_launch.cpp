#include "AppDriver.h"
#include "PermissionsTestSupport.h"
#include "ProcessInfo.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Starts the real quilm executable in the session's X server, as a user would.
class TstAppLaunch : public QObject
{
    Q_OBJECT

private:
    static void writeSettings(const AppDriver &app, const QJsonObject &values)
    {
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(values).toJson());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
    }

    void windowOpensWithSizeAndTitle()
    {
        AppDriver app;
        QVERIFY(app.start());
        const WId window = app.waitForWindow();
        QVERIFY2(window != 0, app.output().constData());
        // 800 by 600 of content, plus the window's own menu bar
        const QSize size = AppDriver::windowSize(window);
        QCOMPARE(size.width(), 800);
        QVERIFY2(size.height() >= 600 && size.height() <= 660, qPrintable(QString::number(size.height())));
        QCOMPARE(AppDriver::windowTitle(window), QStringLiteral("Quilm"));
        QVERIFY(app.waitForText(QStringLiteral("suggestionsHeader/title/titleText"), QStringLiteral("AI Suggestions")));
        QVERIFY(app.screenshot(QStringLiteral("main-window.png")));

        const qint64 pid = app.process().processId();
        QCOMPARE(app.stop(), 0);
        const QByteArray output = app.output();
        QVERIFY(output.contains("QuilmApp: Starting initialization..."));
        // the window's bindings settle at the start: none depends on itself
        QVERIFY2(!output.contains("Binding loop detected"), output.constData());
        // analytics and crash reports carry the version
        QVERIFY(!QByteArray(QUILM_VERSION).isEmpty());
        QVERIFY(output.contains("QuilmApp: version " QUILM_VERSION));
        QVERIFY(output.contains("QuilmApp: Initialization complete"));
        // (taken up by the GUI thread, or, on a machine too busy for it to answer at once, ended from
        // the side as nothing is to be saved)
        QVERIFY(output.contains("App termination requested - "));
        QVERIFY(output.contains("App termination cleanup complete"));
        QVERIFY(output.indexOf("App termination cleanup complete") < output.indexOf("App terminating"));
        QVERIFY(QFile::exists(QDir(app.dataFolder()).filePath(QStringLiteral("logs/quilm.log"))));
        // the ending after the clean-up is recorded for the test run's figures (scripts/quilm-endings)
        QFile endings(AppDriver::endingsFile());
        QVERIFY2(endings.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(endings.fileName()));
        // (with where the time went: to quilm's last line, and to the process's)
        const QRegularExpression recorded(
            QStringLiteral("^(\\d+\\.\\d{3})\ttst_app_launch-windowOpensWithSizeAndTitle\t%1\t\\d+\\.\\d{3}\t\\d+\\.\\d{3}$").arg(pid),
                                          QRegularExpression::MultilineOption);
        const QString lines = QString::fromUtf8(endings.readAll());
        QVERIFY2(recorded.match(lines).hasMatch(), qPrintable(lines.right(1000)));
    }

    void russianInterface()
    {
        // the interface language comes from the setting, whatever the system language is
        AppDriver app;
        app.environment().insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        writeSettings(app, {{QStringLiteral("selectedInterfaceLanguage"), QStringLiteral("ru")}});
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("suggestionsHeader/title/titleText"), QStringLiteral("Подсказки ИИ")),
                 qPrintable(app.find(QStringLiteral("suggestionsHeader/title/titleText")).value_or(QJsonObject()).value(QStringLiteral("text")).toString()));
        const QJsonArray items = app.items();
        QVERIFY(!items.isEmpty());
        for (const QJsonValue &item : items)
            QVERIFY2(item[QStringLiteral("text")].toString() != QStringLiteral("AI Suggestions"), "an English text in the Russian window");
        QVERIFY(app.screenshot(QStringLiteral("main-window-ru.png")));
        QCOMPARE(app.stop(), 0);
        QVERIFY2(!app.output().contains("Binding loop detected"), app.output().constData());
    }

    void menuBarIsTheDesignSystems_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("help");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("Help");
        QTest::newRow("Russian") << QStringLiteral("ru") << QStringLiteral("Справка");
    }

    // The menu bar: 28 px of the bar's own background, its "Help" the design system's title drawn
    // on that background (no block of another fill around it), readable at rest, under the pointer
    // and with its menu open; the menu opens with the keyboard on its entry.
    void menuBarIsTheDesignSystems()
    {
        QFETCH(QString, language);
        QFETCH(QString, help);
        AppDriver app;
        writeSettings(app, {{QStringLiteral("selectedInterfaceLanguage"), language}});
        QVERIFY(app.start());
        const WId window = app.waitForWindow();
        QVERIFY2(window != 0, app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("menuBar/menuBarItem"), help), app.describe(QStringLiteral("menuBar")).constData());
        const QString title = QStringLiteral("menuBar/menuBarItem/menuTitle");
        const auto bar = app.settled(QStringLiteral("menuBar"));
        const auto item = app.settled(QStringLiteral("menuBar/menuBarItem"));
        QVERIFY(bar && item);
        QStringList faults;
        if (bar->value(QStringLiteral("height")).toInt() != 28)
            faults << QStringLiteral("the bar is %1 px tall").arg(bar->value(QStringLiteral("height")).toInt());
        if (item->value(QStringLiteral("type")).toString() != QLatin1String("QuilmMenuBarItem"))
            faults << QStringLiteral("\"%1\" is a %2").arg(help, item->value(QStringLiteral("type")).toString());
        const QRect barRect(bar->value(QStringLiteral("x")).toInt(), bar->value(QStringLiteral("y")).toInt(), bar->value(QStringLiteral("width")).toInt(),
                            bar->value(QStringLiteral("height")).toInt());
        const QRect itemRect(item->value(QStringLiteral("x")).toInt(), item->value(QStringLiteral("y")).toInt(),
                             item->value(QStringLiteral("width")).toInt(), item->value(QStringLiteral("height")).toInt());
        if (!barRect.contains(itemRect))
            faults << QStringLiteral("\"%1\" reaches out of the bar").arg(help);
        // At rest the title stands on the bar's own colour: no pixel of its box is darker than the
        // colour at the bar's far end (the text's own pixels are lighter).
        const QImage image = app.grab(window);
        const QColor background = image.pixelColor(barRect.right() - 4, barRect.center().y());
        int foreign = 0;
        for (int y = itemRect.top(); y <= itemRect.bottom(); ++y)
            for (int x = itemRect.left(); x <= itemRect.right(); ++x)
                foreign += image.pixelColor(x, y).lightness() < background.lightness() - 8 ? 1 : 0;
        if (foreign > 0)
            faults << QStringLiteral("%1 pixels around \"%2\" darker than the bar's %3").arg(foreign).arg(help, background.name());
        QVERIFY(app.screenshot(QStringLiteral("menu-bar-%1.png").arg(language)));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QVERIFY(app.readable(title));
        // under the pointer, then with its menu open
        QVERIFY(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                                             QString::number(itemRect.center().x()), QString::number(itemRect.center().y())})
                == 0);
        QVERIFY(app.readable(title));
        QVERIFY(app.clickAt(*item));
        QVERIFY2(QTest::qWaitFor([&app] {
            for (const QJsonValue &value : app.items())
                if (value[QStringLiteral("overlay")].toBool() && value[QStringLiteral("activeFocus")].toBool()
                    && value[QStringLiteral("type")].toString().contains(QLatin1String("MenuItem")))
                    return true;
            return false;
        }, 10000), app.describe(QStringLiteral("menu")).left(3000).constData());
        QVERIFY(app.readable(title));
        QCOMPARE(app.stop(), 0);
    }

    void guidanceAtStartShowsTheRealStates()
    {
        // A microphone but no output to take system audio from: the sheet opens at start, and its
        // cards show what the check found, not the states of a second, idle service.
        PermissionsTest::PrivatePulseServer pulse;
        QVERIFY(pulse.isRunning());
        QVERIFY(pulse.loadModule({QStringLiteral("module-null-source"), QStringLiteral("source_name=only_mic")}) >= 0);
        AppDriver app;
        app.environment().insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        QVERIFY(app.start());
        const WId window = app.waitForWindow();
        QVERIFY2(window != 0, app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("microphoneCard/statusLabel"), QStringLiteral("Granted")), app.output().constData());
        QVERIFY(app.waitForText(QStringLiteral("screenRecordingCard/statusLabel"), QStringLiteral("No output devices")));
        QVERIFY(app.screenshot(QStringLiteral("permission-guidance-at-start.png")));

        // "Done" pressed with Return closes it, and the keyboard, which it took from nowhere, is
        // on the window's first control with the ring, not left with nothing.
        TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
        const auto pathOf = [](const QJsonObject &item) { return item.value(QStringLiteral("path")).toString(); };
        for (int press = 0; press < 12 && !pathOf(app.focused()).endsWith(QLatin1String("doneButton")); ++press) {
            const QJsonObject before = app.focused();
            QVERIFY(app.key(QStringLiteral("Tab")));
            (void)QTest::qWaitFor([&] { return app.focused() != before; }, 3000);
        }
        QVERIFY2(pathOf(app.focused()).endsWith(QLatin1String("doneButton")), qPrintable(pathOf(app.focused())));
        QVERIFY(app.key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("microphoneCard/statusLabel")), 10000);
        const auto rectOf = [](const QJsonObject &item) {
            return QRect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(), item.value(QStringLiteral("width")).toInt(),
                         item.value(QStringLiteral("height")).toInt());
        };
        QVERIFY2(QTest::qWaitFor([&] {
            const QJsonObject at = app.focused();
            const auto ring = app.find(QStringLiteral("focusRing"));
            return pathOf(at).endsWith(QLatin1String("controlPanel/recordButton")) && ring && rectOf(*ring).contains(rectOf(at));
        }, 10000), QJsonDocument(app.focused()).toJson(QJsonDocument::Compact).constData());
        QCOMPARE(app.stop(), 0);
    }

    void secondLaunchRaisesFirstAndQuits()
    {
        AppDriver first;
        QVERIFY(first.start());
        QVERIFY(first.waitForWindow() != 0);

        AppDriver second(first);
        QVERIFY(second.start());
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("Raise requested by another launch"), 10000);
        // the second launch did no start-up work of its own
        QVERIFY(!second.output().contains("Starting initialization"));
        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(first.stop(), 0);
    }

    void twoLaunchesAtOnceStartOneInstance()
    {
        // The second launch comes while the first is still starting up (its event loop not yet
        // answering): it waits for the first instead of taking its socket over.
        AppDriver first;
        AppDriver second(first);
        QVERIFY(first.start());
        QVERIFY(second.start());
        QTRY_VERIFY_WITH_TIMEOUT(first.process().state() == QProcess::NotRunning
                                     || second.process().state() == QProcess::NotRunning,
                                 45000);
        AppDriver &quitter = first.process().state() == QProcess::NotRunning ? first : second;
        AppDriver &running = &quitter == &first ? second : first;
        QCOMPARE(quitter.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(quitter.process().exitCode(), 0);
        QVERIFY2(!quitter.output().contains("Starting initialization"), quitter.output().constData());
        QVERIFY(running.waitForWindow() != 0);
        QTRY_VERIFY_WITH_TIMEOUT(running.output().contains("Raise requested by another launch"), 20000);
        QCOMPARE(running.process().state(), QProcess::Running);
        QCOMPARE(running.stop(), 0);
    }

    void endsOnlyOurOwnLeftoverServer()
    {
        // A "server" left by an earlier run, recorded in the PID file, and an unrelated process.
        AppDriver app;
        QProcess leftover, unrelated;
        leftover.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        unrelated.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(leftover.waitForStarted() && unrelated.waitForStarted());
        QVERIFY(QDir().mkpath(app.dataFolder()));
        QVERIFY(ServerPidFile(QDir(app.dataFolder()).filePath(QStringLiteral("llama-server.pid"))).record(leftover.processId()));

        QVERIFY(app.start());
        QVERIFY(leftover.waitForFinished(15000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Cleaned up orphaned llama-server process"), 10000);
        QCOMPARE(unrelated.state(), QProcess::Running);
        QVERIFY(!QFile::exists(QDir(app.dataFolder()).filePath(QStringLiteral("llama-server.pid"))));
        QCOMPARE(app.stop(), 0);
        unrelated.kill();
        unrelated.waitForFinished();
    }

    void aFailedTestKeepsQuilmsWholeLog()
    {
        // Run as a child of this test with QUILM_WHOLE_LOG_CHILD set: starts quilm, lets it print
        // well over the kilobyte a QtTest message keeps, then fails or passes as told.
        const QString childMode = qEnvironmentVariable("QUILM_WHOLE_LOG_CHILD");
        if (!childMode.isEmpty()) {
            AppDriver app;
            QVERIFY(app.start());
            QVERIFY(app.waitForWindow() != 0);
            QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("QuilmApp: Initialization complete"), 60000);
            QCOMPARE(app.stop(), 0);
            if (childMode == QLatin1String("fail"))
                QFAIL("failing on purpose, after quilm quit");
            return;
        }

        struct Case
        {
            const char *mode;
            int exitCode;
            int logsKept;
        };
        for (const Case &c : {Case{"fail", 1, 1}, Case{"pass", 0, 0}}) {
            QTemporaryDir artifacts;
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QUILM_WHOLE_LOG_CHILD"), QString::fromLatin1(c.mode));
            environment.insert(QStringLiteral("QUILM_ARTIFACTS_DIR"), artifacts.path());
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("aFailedTestKeepsQuilmsWholeLog")});
            QVERIFY(child.waitForFinished(100000));
            const QByteArray childOutput = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == c.exitCode, childOutput.right(800).constData());

            const QDir logs(QDir(artifacts.path()).filePath(QStringLiteral("quilm-logs")));
            const QStringList kept = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
            QVERIFY2(kept.size() == c.logsKept, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.mode), kept.join(u' '))));
            if (c.logsKept == 0)
                continue;
            QFile log(logs.filePath(kept.first()));
            QVERIFY(log.open(QIODevice::ReadOnly));
            const QByteArray whole = log.readAll();
            // from quilm's first line to its last, and the run names where it is
            QVERIFY2(whole.size() > 2048, qPrintable(QString::number(whole.size())));
            QVERIFY(whole.contains("QuilmApp: Starting initialization..."));
            QVERIFY(whole.contains("App termination cleanup complete"));
            QVERIFY(kept.first().startsWith(QStringLiteral("tst_app_launch-aFailedTestKeepsQuilmsWholeLog-quilm-")));
            QVERIFY2(childOutput.contains("quilm's whole log: " + log.fileName().toUtf8()), childOutput.right(800).constData());
        }
    }

    void aTestOutOfTimeNamesItsFunctionAndKeepsQuilmsLog()
    {
        // Run as a child of this test with QUILM_OUT_OF_TIME_CHILD set and a short limit: starts quilm,
        // then waits for nothing until the limit ends it.
        if (qEnvironmentVariableIsSet("QUILM_OUT_OF_TIME_CHILD")) {
            AppDriver app;
            QVERIFY(app.start());
            QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("QuilmApp: Starting initialization..."), 120000);
            qInfo("quilm has started");
            for (;;)
                QTest::qWait(1000);
        }

        QTemporaryDir artifacts;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILM_OUT_OF_TIME_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QUILM_ARTIFACTS_DIR"), artifacts.path());
        environment.insert(QStringLiteral("QUILM_TEST_TIME_LIMIT"), QStringLiteral("40"));
        environment.insert(QStringLiteral("QUILM_TEST_STARTED"), QString::number(QDateTime::currentMSecsSinceEpoch()));
        environment.remove(QStringLiteral("QTEST_FUNCTION_TIMEOUT"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("aTestOutOfTimeNamesItsFunctionAndKeepsQuilmsLog")});
        const bool ended = child.waitForFinished(150000);
        const QByteArray childOutput = child.readAll();

        // The quilm the child left behind goes first, whatever the checks find.
        const QDir logs(QDir(artifacts.path()).filePath(QStringLiteral("quilm-logs")));
        const QStringList kept = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
        for (const QString &name : kept) {
            const QString pid = name.section(u'-', -1).section(u'.', 0, 0);
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (command.open(QIODevice::ReadOnly) && command.readAll().contains("quilm"))
                ::kill(pid.toInt(), SIGKILL);
        }
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended && child.exitStatus() == QProcess::CrashExit, childOutput.right(1500).constData());

        // QtTest logs the end under the function that was running, with how long it had run.
        static const QRegularExpression named(QStringLiteral(
            R"(QFATAL +: TstAppLaunch::aTestOutOfTimeNamesItsFunctionAndKeepsQuilmsLog\(\) The test ran out of its time: 40 s .* had run for \d+ s)"));
        QVERIFY2(named.match(QString::fromUtf8(childOutput)).hasMatch(), childOutput.right(1500).constData());

        // What quilm printed until then stays.
        QCOMPARE(kept.size(), 1);
        QFile log(logs.filePath(kept.first()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        if (childOutput.contains("quilm has started"))
            QVERIFY(log.readAll().contains("QuilmApp: Starting initialization..."));
    }
};

QTEST_MAIN(TstAppLaunch)
#include "tst_app_launch.moc"
