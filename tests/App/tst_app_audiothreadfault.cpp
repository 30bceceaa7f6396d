// A fault in the middle of a recording on the audio server client's own thread, where the
// capture's read callback runs and every signal is blocked: the real quilm still leaves a crash
// record that names that thread, and still dies of the fault.
#include "AppDriver.h"
#include "CrashRecord.h"
#include "TestSupport.h"
#include "WindowTestModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TstAppAudioThreadFault : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
    }

    void faultOnTheCaptureThreadLeavesARecord()
    {
        AppDriver app;
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("selectedWhisperModel"), modelId},
                                              {QStringLiteral("ragAutoIndex"), false}}));
        const QString trigger = m_dir.filePath(QStringLiteral("fault-now"));
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_FAULT_IN_CAPTURE));
        app.environment().insert(QStringLiteral("QUILM_TEST_FAULT_FILE"), trigger);
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                 app.output().right(4000).constData());
        // The capture runs: its file grows.
        const QDir recordings(QDir(app.dataFolder()).filePath(QStringLiteral("recordings")));
        const auto micBytes = [&recordings] {
            const QStringList folders = recordings.entryList({QStringLiteral("rec_*")}, QDir::Dirs);
            return folders.isEmpty() ? 0 : QFileInfo(recordings.filePath(folders.first() + QStringLiteral("/mic.wav"))).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(micBytes() > fileRate, 20000);

        app.expectDeathBy(SIGSEGV);
        {
            QFile file(trigger);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY2(app.process().waitForFinished(20000), app.output().right(4000).constData());
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(app.process().exitCode(), SIGSEGV);

        const QDir records(app.crashRecordFolder());
        const QStringList written = records.entryList({QStringLiteral("*.crash")}, QDir::Files);
        QVERIFY2(written.size() == 1, qPrintable(QStringLiteral("crash records: [%1]\n%2")
                                                      .arg(records.entryList(QDir::Files).join(QLatin1Char(' ')),
                                                           QString::fromUtf8(app.output().right(3000)))));
        QFile file(records.filePath(written.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<CrashRecord> record = CrashRecord::parse(file.readAll());
        QVERIFY(record.has_value());
        QCOMPARE(record->signal, SIGSEGV);
        QCOMPARE(record->threadName, QStringLiteral("threaded-ml"));
    }
};

QTEST_MAIN(TstAppAudioThreadFault)
#include "tst_app_audiothreadfault.moc"
