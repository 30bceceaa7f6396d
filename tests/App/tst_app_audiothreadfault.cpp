// Faults in the middle of a recording on the threads the recording depends on, through the real
// quilm: a fault on the audio server client's own thread, where the capture's read callback runs
// and every signal is blocked, still leaves a crash record that names that thread, and quilm still
// dies of it. exit() called on the audio client's thread or on the recognition thread (as a library
// may call it there) still saves the recording, ends with that status, and the save waits for
// neither thread. The audio client's thread held off the processor for long holds the window up
// for a short while at most: a pause is shown while the thread is still held.
#include "AppDriver.h"
#include "CrashRecord.h"
#include "TestSupport.h"
#include "WindowTestModel.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TstAppAudioThreadFault : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_firstPhrase;
    QString m_secondPhrase;

    static QStringList recordFolders(const AppDriver &app)
    {
        return QDir(QDir(app.dataFolder()).filePath(QStringLiteral("recordings")))
            .entryList({QStringLiteral("rec_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    /**
     * Calls exit(@p status) on the thread of process @p pid named @p thread, picked by its name in
     * the very debugger session that makes the call (thread numbers differ between sessions). The
     * debugger is left running: it ends with the process. False when it found no such thread.
     */
    bool exitOnThread(QProcess &debugger, qint64 pid, const QString &thread, int status)
    {
        const QString script = m_dir.filePath(QStringLiteral("exit-on-thread.gdb"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QStringLiteral("python\n"
                                  "named = [t for t in gdb.selected_inferior().threads() if t.name == '%1']\n"
                                  "if not named:\n"
                                  "    print('QUILM-TEST: no thread %1')\n"
                                  "    gdb.execute('detach')\n"
                                  "    gdb.execute('quit 3')\n"
                                  "named[0].switch()\n"
                                  "print('QUILM-TEST: calling exit on %1')\n"
                                  "end\n"
                                  "call (void)exit(%2)\n")
                       .arg(thread)
                       .arg(status)
                       .toUtf8());
        file.close();
        debugger.setProcessChannelMode(QProcess::MergedChannels);
        debugger.start(QStringLiteral("gdb"), {QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid),
                                               QStringLiteral("-x"), script});
        if (!debugger.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(60000);
        QByteArray said;
        while (!deadline.hasExpired()) {
            debugger.waitForReadyRead(100);
            said += debugger.readAll();
            if (said.contains("QUILM-TEST: calling exit on"))
                return true;
            if (said.contains("QUILM-TEST: no thread") || debugger.state() == QProcess::NotRunning)
                break;
        }
        qWarning("%s", said.right(3000).constData());
        return false;
    }

    /** A recording running in @p app, with the first phrase said, and recognised and shown when @p withText. */
    void startRecording(AppDriver &app, bool withText)
    {
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("selectedWhisperModel"), modelId},
                                              {QStringLiteral("ragAutoIndex"), false}}));
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                 app.output().right(4000).constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_firstPhrase);
        if (!withText)
            return;
        // (a loaded machine has taken a minute for it)
        const auto hasText = [](const QJsonObject &item) { return !item[QStringLiteral("text")].toString().trimmed().isEmpty(); };
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), hasText, 180000), app.output().right(4000).constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        m_firstPhrase = m_dir.filePath(QStringLiteral("first.wav"));
        m_secondPhrase = m_dir.filePath(QStringLiteral("second.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"),
                                        m_firstPhrase, fileRate, QStringLiteral("en")));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Thank you all, we meet again on Friday"), m_secondPhrase, fileRate,
                                        QStringLiteral("en")));
    }

    void exitOnAThreadTheSaveDependsOn_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::newRow("the audio client's thread") << QStringLiteral("threaded-ml");
        QTest::newRow("the recognition thread") << QStringLiteral("TranscriptionWo");
    }
    void exitOnAThreadTheSaveDependsOn()
    {
        QFETCH(QString, thread);
        QVERIFY(TestSupport::hasProgram(QStringLiteral("gdb")));
        AppDriver app;
        startRecording(app, true);
        if (QTest::currentTestFailed())
            return;
        // The second phrase is still being cut or recognised when exit() comes.
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_secondPhrase);
        QProcess debugger;
        QVERIFY2(exitOnThread(debugger, app.process().processId(), thread, 7), qPrintable(thread));

        const bool ended = app.process().waitForFinished(30000);
        const QProcess::ExitStatus how = app.process().exitStatus();
        const int exitCode = app.stop();
        debugger.waitForFinished(10000);
        const QByteArray output = app.output();
        QVERIFY2(ended && how == QProcess::NormalExit, output.right(6000).constData());
        QVERIFY2(exitCode == 7, qPrintable(QStringLiteral("exit status %1\n%2").arg(exitCode).arg(QString::fromUtf8(output.right(6000)))));
        QVERIFY2(output.contains(QStringLiteral("exit(7) was called on the thread \"%1\"").arg(thread).toUtf8()), output.right(6000).constData());
        // Nothing of the quit waited for that thread: its clean-up ended, not its bound.
        QVERIFY2(output.contains("App termination cleanup complete"), output.right(6000).constData());

        // Saved: the record, its audio finalised, with the text recognised before the exit; what
        // was not recognised any more is said to be missing.
        const QJsonArray rows =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QVERIFY2(rows.size() == 1, output.right(6000).constData());
        const QString id = rows.first()[QStringLiteral("id")].toString();
        const QJsonObject metadata =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(id)));
        QCOMPARE(metadata[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        QString text;
        for (const QJsonValue &bubble : metadata[QStringLiteral("transcriptionBubbles")].toArray())
            text += bubble[QStringLiteral("text")].toString();
        QVERIFY2(!text.trimmed().isEmpty(), QJsonDocument(metadata).toJson().constData());
        QVERIFY(!TestSupport::readWav(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/mic.wav").arg(id))).isEmpty());
        const bool late = output.contains("Saving before the last speech was recognised");
        QCOMPARE(metadata[QStringLiteral("transcriptIncomplete")].toBool(), late);
        if (thread == QLatin1String("TranscriptionWo") && late)
            QVERIFY2(output.contains("Saving before the last speech was recognised (the recognition thread has ended)"),
                     output.right(6000).constData());
    }

    void heldAudioThreadAcrossAPause()
    {
        AppDriver app;
        startRecording(app, false);
        if (QTest::currentTestFailed())
            return;
        // The audio client's thread is held from before the click on Pause for long after it: the
        // pause, which first takes what the server captured, must be shown while it is still held
        // (held for a few seconds past the short while the window may wait for it).
        TestSupport::HeldThread reader(TestSupport::threadNamed(app.process().processId(), "threaded-ml"), TestSupport::HeldThread::Where::InItsWait);
        QVERIFY2(reader.isHeld(), "the audio server's thread of quilm was not found or could not be held");
        QElapsedTimer held;
        held.start();
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        const bool pausedWhileHeld = app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused"), 8000);
        const qint64 heldFor = held.elapsed();
        reader.release();
        QVERIFY2(pausedWhileHeld, qPrintable(QStringLiteral("no pause shown in the %1 ms the audio thread was held\n%2")
                                                 .arg(heldFor)
                                                 .arg(QString::fromUtf8(app.output().right(4000)))));
        qInfo("the pause was shown %lld ms after the audio thread was held", heldFor);
        // The window goes on as usual: the recording is saved and quilm quits.
        QCOMPARE(app.quitBy(QStringLiteral("ctrl+q"), 30000), 0);
        const QJsonArray rows =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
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
