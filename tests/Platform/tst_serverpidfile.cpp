/*
 * Starts real `sleep 300` children, records their PID in a file and checks when
 * killIfStillRunning() ends the process: it does for an untouched record, and it leaves the child
 * running once the recorded start time or executable has been altered. Either way the file is gone
 * afterwards, as it is when its content is not JSON. The tests share one temporary directory and
 * so one path, which is why they also check that no file stays behind for the next one.
 */
#include "ProcessInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The record of our server process ends only that very process, never a stranger.
class TstServerPidFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString pidPath() const { return m_dir.filePath(QStringLiteral("llama-server.pid")); }

    // Swaps one field and writes the rest back as recorded, so the altered field is the only
    // reason the record can fail to match.
    static void rewrite(const QString &path, const QString &field, const QJsonValue &value)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        obj.insert(field, value);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(obj).toJson());
    }

private slots:
    void recordedProcessIsEnded()
    {
        QProcess server;
        server.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(server.waitForStarted());
        const ServerPidFile record(pidPath());
        QVERIFY(record.record(server.processId()));
        QVERIFY(record.killIfStillRunning());
        // Five seconds is far below the 300 the child would sleep, so finishing in time shows it
        // was ended from outside.
        QVERIFY(server.waitForFinished(5000));
        QVERIFY(!QFile::exists(pidPath()));
        QVERIFY(!record.killIfStillRunning()); // nothing recorded any more
    }

    // In each row the PID in the file still belongs to a live process; a check of the PID alone
    // would end it.
    void strangerIsLeftAlone_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        // the PID was reused by another process (other start time), or runs another program
        QTest::newRow("other start time") << QStringLiteral("startTime") << QJsonValue(QStringLiteral("1"));
        QTest::newRow("other program") << QStringLiteral("executable") << QJsonValue(QStringLiteral("/usr/bin/llama-server"));
        QTest::newRow("no program") << QStringLiteral("executable") << QJsonValue(QString());
    }

    void strangerIsLeftAlone()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(other.waitForStarted());
        const ServerPidFile record(pidPath());
        QVERIFY(record.record(other.processId()));
        rewrite(pidPath(), field, value);
        QVERIFY(!record.killIfStillRunning());
        QCOMPARE(other.state(), QProcess::Running);
        QVERIFY(!QFile::exists(pidPath()));
        // The child was left running on purpose, so it has to be ended and waited for before its
        // QProcess is destroyed.
        other.kill();
        other.waitForFinished();
    }

    void damagedRecordIsDropped()
    {
        QFile file(pidPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not json");
        file.close();
        QVERIFY(!ServerPidFile(pidPath()).killIfStillRunning());
        QVERIFY(!QFile::exists(pidPath()));
    }

    void startTimeOfMissingProcess()
    {
        // The test's own process is certain to exist, while 0 and negative numbers are not the PID
        // of a single process.
        QVERIFY(ProcessInfo::startTime(QCoreApplication::applicationPid()).has_value());
        QVERIFY(!ProcessInfo::startTime(0).has_value());
        QVERIFY(!ProcessInfo::startTime(-5).has_value());
    }
};

QTEST_GUILESS_MAIN(TstServerPidFile)
#include "tst_serverpidfile.moc"
