#include "ProcessInfo.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Starts the real quilm executable in the session's X server, as a user would.
class TstAppLaunch : public QObject
{
    Q_OBJECT

private:
    struct Instance
    {
        QProcess process;
        QByteArray output;
    };

    QTemporaryDir m_home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

    QString dataFolder() const { return m_home.filePath(QStringLiteral("data/Quilm")); }

    void start(Instance &instance)
    {
        instance.process.setProcessEnvironment(environment());
        instance.process.setProcessChannelMode(QProcess::MergedChannels);
        connect(&instance.process, &QProcess::readyRead, this, [&instance] { instance.output += instance.process.readAll(); });
        instance.process.start(QStringLiteral(QUILM_EXECUTABLE), {});
        QVERIFY(instance.process.waitForStarted());
    }

    static void stop(Instance &instance)
    {
        if (instance.process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(instance.process.processId()), SIGTERM);
        if (!instance.process.waitForFinished(10000)) {
            instance.process.kill();
            instance.process.waitForFinished();
        }
    }

    /** @brief The X window id of the visible top-level window titled "Quilm", or 0. */
    static WId findWindow(int timeoutMs)
    {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                           QStringLiteral("--name"), QStringLiteral("^Quilm$")},
                                 &out, 5000) == 0) {
                const QList<QByteArray> ids = out.trimmed().split('\n');
                if (!ids.isEmpty() && !ids.first().isEmpty())
                    return WId(ids.first().toULongLong());
            }
            QTest::qWait(200);
        }
        return 0;
    }

    static QSize windowSize(WId window)
    {
        QByteArray out;
        TestSupport::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)}, &out);
        const QRegularExpression width(QStringLiteral("Width: (\\d+)")), height(QStringLiteral("Height: (\\d+)"));
        const QString text = QString::fromUtf8(out);
        return QSize(width.match(text).captured(1).toInt(), height.match(text).captured(1).toInt());
    }

    static QString windowTitle(WId window)
    {
        QByteArray out;
        TestSupport::run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_NAME")}, &out);
        const QRegularExpression title(QStringLiteral("= \"(.*)\""));
        return title.match(QString::fromUtf8(out)).captured(1);
    }

    static bool hasContent(const QImage &image)
    {
        const QColor corner = image.pixelColor(0, 0);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixelColor(x, y) != corner)
                    return true;
        return false;
    }

    /** @brief Grabs the window once it shows more than one colour (the first frames may be blank). */
    static void screenshot(WId window, const QString &name)
    {
        QImage image;
        QDeadlineTimer deadline(15000);
        do {
            QTest::qWait(250);
            image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
        } while (!hasContent(image) && !deadline.hasExpired());
        QVERIFY(hasContent(image));
        const QString dir = qEnvironmentVariable("QUILM_ARTIFACTS_DIR", QDir::tempPath());
        QDir().mkpath(dir);
        QVERIFY(image.save(QDir(dir).filePath(name)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("run"))));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
    }

    void windowOpensWithSizeAndTitle()
    {
        Instance first;
        start(first);
        const WId window = findWindow(30000);
        QVERIFY2(window != 0, first.output.constData());
        // 800 by 600 of content, plus the window's own menu bar
        const QSize size = windowSize(window);
        QCOMPARE(size.width(), 800);
        QVERIFY2(size.height() >= 600 && size.height() <= 660, qPrintable(QString::number(size.height())));
        QCOMPARE(windowTitle(window), QStringLiteral("Quilm"));
        screenshot(window, QStringLiteral("main-window.png"));

        stop(first);
        QCOMPARE(first.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY(first.output.contains("QuilmApp: Starting initialization..."));
        QVERIFY(first.output.contains("QuilmApp: Initialization complete"));
        QVERIFY(first.output.contains("App termination requested - starting async cleanup"));
        QVERIFY(first.output.contains("App termination cleanup complete"));
        QVERIFY(first.output.indexOf("App termination cleanup complete") < first.output.indexOf("App terminating"));
        QVERIFY(QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("logs/quilm.log"))));
    }

    void russianInterface()
    {
        // the interface language comes from the setting, whatever the system language is
        const QString config = m_home.filePath(QStringLiteral("config/Quilm"));
        QVERIFY(QDir().mkpath(config));
        QFile settings(QDir(config).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedInterfaceLanguage"), QStringLiteral("ru")}}).toJson());
        settings.close();

        Instance app;
        start(app);
        const WId window = findWindow(30000);
        QVERIFY2(window != 0, app.output.constData());
        screenshot(window, QStringLiteral("main-window-ru.png"));
        stop(app);
        QCOMPARE(app.process.exitCode(), 0);
        QVERIFY(settings.remove());
    }

    void secondLaunchRaisesFirstAndQuits()
    {
        Instance first;
        start(first);
        QVERIFY(findWindow(30000) != 0);

        Instance second;
        start(second);
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first.output.contains("Raise requested by another launch"), 10000);
        // the second launch did no start-up work of its own
        QVERIFY(!second.output.contains("Starting initialization"));
        QCOMPARE(first.process.state(), QProcess::Running);
        stop(first);
    }

    void endsOnlyOurOwnLeftoverServer()
    {
        // A "server" left by an earlier run, recorded in the PID file, and an unrelated process.
        QProcess leftover, unrelated;
        leftover.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        unrelated.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(leftover.waitForStarted() && unrelated.waitForStarted());
        QVERIFY(ServerPidFile(QDir(dataFolder()).filePath(QStringLiteral("llama-server.pid"))).record(leftover.processId()));

        Instance app;
        start(app);
        QVERIFY(leftover.waitForFinished(15000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(app.output.contains("Cleaned up orphaned llama-server process"), 10000);
        QCOMPARE(unrelated.state(), QProcess::Running);
        QVERIFY(!QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("llama-server.pid"))));
        stop(app);
        unrelated.kill();
        unrelated.waitForFinished();
    }
};

QTEST_MAIN(TstAppLaunch)
#include "tst_app_launch.moc"
