// Crash reporting of the real quilm: killed by SIGSEGV, it leaves a record that its next start
// sends to a stand-in of the crash-reporting service on 127.0.0.1, as a fatal event with the
// crashed session, and removes once the service took it; without the service's key nothing is
// written at all.
#include "AppDriver.h"
#include "CrashHandler.h"
#include "FakeSentry.h"
#include "HttpFake.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

class TstAppCrashReport : public QObject
{
    Q_OBJECT

    HttpFake m_service;

    [[nodiscard]] QString dsn() const { return FakeSentry::dsn(m_service); }

    /** The payloads of every envelope item of @p type that arrived so far. */
    [[nodiscard]] QList<QJsonObject> received(const QString &type) const { return FakeSentry::received(m_service, type); }

    [[nodiscard]] QList<QJsonObject> sessions(const QString &status) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &session : received(QStringLiteral("session")))
            if (session.value(QStringLiteral("status")).toString() == status)
                found << session;
        return found;
    }

    static void startWithWindow(AppDriver &app)
    {
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().right(3000).constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(m_service.listen());
    }

    void init()
    {
        m_service.clear();
        m_service.setHandler({});
    }

    void crashIsSentAtTheNextStartWithItsSession()
    {
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_SENTRYDSN"), dsn());
        app.environment().remove(QStringLiteral("QUILM_CRASH_RECORDS_DIR")); // the application's own folder
        startWithWindow(app);
        QTRY_VERIFY_WITH_TIMEOUT(!sessions(QStringLiteral("ok")).isEmpty(), 15000);
        const QJsonObject crashedSession = sessions(QStringLiteral("ok")).first();
        QCOMPARE(crashedSession.value(QStringLiteral("init")), QJsonValue(true));
        const QString crashedId = crashedSession.value(QStringLiteral("sid")).toString();
        QVERIFY(!crashedId.isEmpty());

        QVERIFY(app.sendSignal(SIGSEGV));
        QVERIFY(app.process().waitForFinished(15000));
        // It still dies of the signal, and nothing was sent meanwhile.
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(app.process().exitCode(), SIGSEGV);
        QVERIFY(received(QStringLiteral("event")).isEmpty());
        const QDir crashes(QDir(app.dataFolder()).filePath(QStringLiteral("crashes")));
        const QString record = crashes.filePath(crashedId + QStringLiteral(".crash"));
        QVERIFY2(QFile::exists(record), qPrintable(crashes.entryList().join(QLatin1Char(' '))));
        // A damaged record beside it (cut short) is kept aside, never sent.
        {
            QFile broken(crashes.filePath(QStringLiteral("cut-short.crash")));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("quilm-crash 1\nrelease quilm%401.0\nsignal 11 1 0x0\n");
        }

        // The service is away at the next start: the record waits for the one after.
        m_service.clear();
        m_service.setHandler([](const HttpFake::Request &request) -> std::optional<HttpFake::Reply> {
            if (request.body.contains("\"type\":\"event\""))
                return HttpFake::Reply{503, "{}"};
            return std::nullopt;
        });
        startWithWindow(app);
        QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("event")).size() == 1, 15000);
        QTRY_VERIFY(app.output().contains("Sentry request failed: HTTP 503"));
        QVERIFY(QFile::exists(record));
        QVERIFY(QFile::exists(crashes.filePath(QStringLiteral("cut-short.crash.damaged"))));
        QVERIFY(!QFile::exists(crashes.filePath(QStringLiteral("cut-short.crash"))));
        QCOMPARE(app.stop(), 0);

        // Taken by the service at last: sent once, with the crashed session, and removed.
        m_service.setHandler({});
        m_service.clear();
        startWithWindow(app);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(record), 15000);
        const QList<QJsonObject> events = received(QStringLiteral("event"));
        QCOMPARE(events.size(), 1);
        const QJsonObject event = events.first();
        QCOMPARE(event.value(QStringLiteral("level")), QJsonValue(QStringLiteral("fatal")));
        const QJsonObject exception = event[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
        QCOMPARE(exception.value(QStringLiteral("type")), QJsonValue(QStringLiteral("SIGSEGV")));
        QCOMPARE(exception[QStringLiteral("mechanism")][QStringLiteral("handled")], QJsonValue(false));
        const QJsonArray frames = exception[QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray();
        QVERIFY(!frames.isEmpty());
        const QJsonArray images = event[QStringLiteral("debug_meta")][QStringLiteral("images")].toArray();
        QVERIFY2(std::any_of(images.cbegin(), images.cend(),
                             [](const QJsonValue &image) {
                                 return image[QStringLiteral("code_file")].toString().endsWith(QLatin1String("/quilm"));
                             }),
                 QJsonDocument(images).toJson().constData());
        const QList<QJsonObject> crashed = sessions(QStringLiteral("crashed"));
        QCOMPARE(crashed.size(), 1);
        QCOMPARE(crashed.first().value(QStringLiteral("sid")).toString(), crashedId);
        QCOMPARE(crashed.first().value(QStringLiteral("started")), crashedSession.value(QStringLiteral("started")));
        QCOMPARE(crashed.first().value(QStringLiteral("did")), crashedSession.value(QStringLiteral("did")));
        QVERIFY(QFile::exists(crashes.filePath(QStringLiteral("cut-short.crash.damaged"))));

        // This launch's own session, ended by a clean quit.
        QTRY_VERIFY(!sessions(QStringLiteral("ok")).isEmpty());
        const QString launchId = sessions(QStringLiteral("ok")).first().value(QStringLiteral("sid")).toString();
        QVERIFY(launchId != crashedId);
        QCOMPARE(app.stop(), 0);
        // (the earlier launch's end may arrive late: this process did not answer while it waited)
        const auto endedAs = [this](const QString &id) {
            QStringList statuses;
            for (const QJsonObject &session : received(QStringLiteral("session")))
                if (session.value(QStringLiteral("sid")).toString() == id)
                    statuses << session.value(QStringLiteral("status")).toString();
            return statuses;
        };
        QTRY_COMPARE(endedAs(launchId), (QStringList{QStringLiteral("ok"), QStringLiteral("exited")}));
        QCOMPARE(endedAs(crashedId), QStringList{QStringLiteral("crashed")});
        QCOMPARE(crashes.entryList({QStringLiteral("*.crash")}, QDir::Files), QStringList());
    }

    // A file in the records' folder far larger than any record (planted, or the folder mixed up
    // with another): set aside without being read (and cut to a record's size), and the window is not held up meanwhile (read
    // whole, it would take the process's memory past the file's size).
    void largeRecordIsSetAsideUnread()
    {
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_SENTRYDSN"), dsn());
        app.environment().remove(QStringLiteral("QUILM_CRASH_RECORDS_DIR"));
        const QDir crashes(QDir(app.dataFolder()).filePath(QStringLiteral("crashes")));
        QVERIFY(QDir().mkpath(crashes.path()));
        const qint64 size = qint64(3) << 29; // 1.5 GiB, sparse
        const QString huge = crashes.filePath(QStringLiteral("0b4d41e4-7c55-4d5e-9d0c-2a5a3f0e6c11.crash"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("quilm-crash 1\nrelease quilm%401.0\n");
            QVERIFY(file.resize(size));
        }
        startWithWindow(app);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("crash record was kept aside as"), 60000);
        // kept aside cut to what a record can hold: a damaged record never takes the disk's room
        QCOMPARE(QFileInfo(huge + QStringLiteral(".damaged")).size(), CrashHandler::maxRecordBytes);
        QVERIFY(!QFile::exists(huge));
        // The process's peak memory so far (kB).
        QFile status(QStringLiteral("/proc/%1/status").arg(app.process().processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        qint64 peakKb = -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peakKb = line.mid(6).trimmed().split(' ').first().toLongLong();
        QVERIFY(peakKb > 0);
        QVERIFY2(peakKb * 1024 < size / 2, qPrintable(QStringLiteral("peak memory %1 kB").arg(peakKb)));
        QVERIFY(app.output().contains("A too large crash record was kept aside as"));
        QVERIFY(received(QStringLiteral("event")).isEmpty());
        QCOMPARE(app.stop(), 0);
    }

    void nothingIsWrittenWithoutTheKey()
    {
        AppDriver app;
        app.environment().insert(QStringLiteral("QUILM_SENTRYDSN"), QString());
        app.environment().remove(QStringLiteral("QUILM_CRASH_RECORDS_DIR"));
        startWithWindow(app);
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("Sentry not configured - skipping"), 15000);
        QVERIFY(app.sendSignal(SIGSEGV));
        QVERIFY(app.process().waitForFinished(15000));
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(app.process().exitCode(), SIGSEGV);
        QStringList written;
        for (QDirIterator it(app.homeFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.contains(QLatin1String(".crash")))
                written << path;
        }
        QCOMPARE(written, QStringList());
        QVERIFY(!QFileInfo::exists(QDir(app.dataFolder()).filePath(QStringLiteral("crashes"))));
    }

    // The window tests' driver: a quilm that dies of a signal the test did not send fails the test
    // and leaves a report of the crash beside the test's logs.
    void crashTheTestDidNotCauseFailsIt()
    {
        QTemporaryDir logs;
        const QByteArray previous = qgetenv("QUILM_TEST_LOG_DIR");
        qputenv("QUILM_TEST_LOG_DIR", logs.path().toLocal8Bit());
        const auto restore = qScopeGuard([&previous] { qputenv("QUILM_TEST_LOG_DIR", previous); });
        AppDriver app;
        app.allowCoreDumps();
        startWithWindow(app);
        // from outside the driver, as a fault inside quilm would
        QEXPECT_FAIL("", "quilm dies of a signal the test did not send", Continue);
        ::kill(pid_t(app.process().processId()), SIGSEGV);
        QVERIFY(app.process().waitForFinished(30000));
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);

        const QDir dir(logs.path());
        const QStringList reports = dir.entryList({QStringLiteral("*-quilm-*-crash.txt")}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        QFile file(dir.filePath(reports.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(file.readAll());
        QVERIFY2(report.contains(QStringLiteral("died of SIGSEGV (Segmentation fault), which the test did not send")), qPrintable(report));
        // The crashed thread's stack, symbolised: frames named in quilm's own code or its libraries.
        QVERIFY2(report.contains(QStringLiteral("Stack of the crashed thread:\n# 0 0x")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral(" in main at ")) || report.contains(QStringLiteral(" in QuilmApp::main")), qPrintable(report));
        QCOMPARE(dir.entryList({QStringLiteral("*-quilm-*-crash.record")}, QDir::Files).size(), 1);
        QVERIFY(QDir(app.crashRecordFolder()).entryList({QStringLiteral("*.crash")}, QDir::Files).isEmpty());
        if (!app.coreFiles().isEmpty() && TestSupport::hasProgram(QStringLiteral("gdb")))
            QVERIFY2(report.contains(QStringLiteral("Thread 1 ")), qPrintable(report.left(4000)));
    }
};

QTEST_MAIN(TstAppCrashReport)
#include "tst_app_crashreport.moc"
