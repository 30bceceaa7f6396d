// Quitting and saving through the real window with a language model installed that behaves as real
// ones do on a user's machine: the stand-in llama-server loads for minutes or answers late. The
// quilm executable runs in the headless session with the tiny speech model; speech is played into
// the virtual microphone. A quit during a recording saves the transcript inside the quit's bound
// whatever the model does, starts no model server, and every quit step finishes; a save that waits
// for a late title shows that it is saving and ends with the fallback title.
#include "AppDriver.h"
#include "LibraryFixture.h"
#include "WindowTestModel.h"
#include "LlamaStandIn.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TstAppQuit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech;

    /** A home with the tiny speech model and the stand-in's model file as the language model. */
    static void prepareHome(AppDriver &app, const LlamaStandIn &standIn, bool suggestions = false)
    {
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(standIn.modelFile(), QDir(app.dataFolder()).filePath(QStringLiteral("Models/standin.gguf"))));
        // With live suggestions on the server starts ahead of time; without, only a save's title asks for one.
        const QJsonObject settings{{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false},
                                   {QStringLiteral("ragEnabled"), false}, {QStringLiteral("suggestionsEnabled"), suggestions}};
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
        standIn.addTo(app.environment());
    }

    static QJsonArray savedRecords(const AppDriver &app)
    {
        return TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
    }

    static QJsonObject metadata(const AppDriver &app, const QString &id)
    {
        return TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(id)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"),
                                        m_speech, 48000, QStringLiteral("en")));
    }

    void quitWhileRecordingSavesTheTranscript_data()
    {
        QTest::addColumn<QString>("quit");
        QTest::addColumn<QJsonObject>("model");
        QTest::addColumn<bool>("suggestions");
        // A large model on a slow disk: a server started for the title would not be ready before
        // the quit's bound ends.
        QTest::newRow("SIGTERM, no server yet") << QStringLiteral("SIGTERM") << QJsonObject{{QStringLiteral("loadMs"), 600000}} << false;
        QTest::newRow("Ctrl+Q, no server yet") << QStringLiteral("ctrl+q") << QJsonObject{{QStringLiteral("loadMs"), 600000}} << false;
        // The server started ahead for live suggestions is still loading when the user quits.
        QTest::newRow("Ctrl+Q, server still loading") << QStringLiteral("ctrl+q") << QJsonObject{{QStringLiteral("loadMs"), 600000}} << true;
        // The server is ready but answers in minutes and ignores SIGTERM while busy.
        QTest::newRow("SIGTERM, server answering in minutes")
            << QStringLiteral("SIGTERM")
            << QJsonObject{{QStringLiteral("answerMs"), 600000}, {QStringLiteral("ignoreTermWhileBusy"), true}} << true;
    }
    void quitWhileRecordingSavesTheTranscript()
    {
        QFETCH(QString, quit);
        QFETCH(QJsonObject, model);
        QFETCH(bool, suggestions);
        LlamaStandIn standIn;
        standIn.setBehaviour(model);
        AppDriver app;
        prepareHome(app, standIn, suggestions);
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        if (suggestions) {
            // The server starts once the speech model is ready; on a loaded machine that took over 30 s.
            const QDeadlineTimer deadline(120000);
            while (standIn.starts().isEmpty() && !deadline.hasExpired())
                QTest::qWait(100);
            if (standIn.starts().size() != 1)
                qWarning().noquote() << "quilm's output:" << app.output().right(12000) << standIn.log().join(QLatin1Char('\n'));
            QCOMPARE(standIn.starts().size(), 1);
        }
        const int startsBeforeQuit = standIn.starts().size();
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        if (!app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000)) {
            // A failure message keeps only its first lines: the end of the output says why.
            qWarning().noquote() << "quilm's output:" << app.output().right(12000);
            QFAIL("the record button did not show the recording within 30 s");
        }
        // The quit comes once the speech is on screen, whatever the machine's load made its
        // recognition take: the save must keep it while the model server loads or answers late.
        // (A quit while the last speech is still in recognition is the wiring test's, where the
        // recognizer is held for as long as the case needs.)
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
        const auto shown = app.waitFor(QStringLiteral("transcriptPanel/bubbleText"),
                                       [](const QJsonObject &item) { return !item[QStringLiteral("text")].toString().trimmed().isEmpty(); }, 60000);
        QVERIFY2(shown, app.output().right(4000).constData());
        const QString shownText = (*shown)[QStringLiteral("text")].toString().trimmed();
        const int completionsBeforeQuit = standIn.count(QStringLiteral("completion answer"));
        const int exitCode = app.quitBy(quit, 30000);
        const QByteArray output = app.output();
        if (exitCode != 0)
            qWarning().noquote() << "quilm's output:" << output.right(12000);
        QCOMPARE(exitCode, 0);
        if (!output.contains("App termination cleanup complete"))
            qWarning().noquote() << "quilm's output:" << output.right(12000);
        QVERIFY2(output.contains("Saving the recording before quitting"), output.right(4000).constData());
        // Every quit step finished: nothing was cut short by the bound.
        QVERIFY2(output.contains("App termination cleanup complete"), output.right(4000).constData());
        QVERIFY2(!output.contains("did not finish in time"), output.right(4000).constData());

        // The record is there with what was said and the transcript's own title.
        const QJsonArray records = savedRecords(app);
        QCOMPARE(records.size(), 1);
        const QJsonObject saved = metadata(app, records.first()[QStringLiteral("id")].toString());
        const QJsonArray bubbles = saved[QStringLiteral("transcriptionBubbles")].toArray();
        QVERIFY2(!bubbles.isEmpty(), output.right(4000).constData());
        // What the window showed is what was saved (speech after it, recognised since, joins its
        // bubble; speech still in recognition at the quit would mark the transcript incomplete).
        QStringList savedTexts;
        for (const QJsonValue &bubble : bubbles)
            savedTexts << bubble[QStringLiteral("text")].toString().trimmed();
        QVERIFY2(savedTexts.first().startsWith(shownText), qPrintable(savedTexts.join(QLatin1Char('|')) + QStringLiteral(" / shown: ") + shownText));
        const QStringList words = bubbles.first()[QStringLiteral("text")].toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(saved[QStringLiteral("title")].toString().split(QLatin1Char(' ')).first(), words.first());
        // No model server was started for the quit's save, none was asked for a title, and the
        // one that ran is gone.
        const QString log = standIn.log().join(QLatin1Char('\n'));
        QVERIFY2(standIn.starts().size() == startsBeforeQuit, qPrintable(log));
        QVERIFY2(standIn.count(QStringLiteral("completion answer")) == completionsBeforeQuit, qPrintable(log));
        for (const qint64 pid : standIn.starts())
            QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), qPrintable(log));
    }

    // A quit (SIGTERM or Ctrl+Q) while the library is still being read, here held up for good by
    // one record whose file never gives its bytes (a FIFO, as a hung network mount would): quilm
    // leaves once its clean-up is complete, with status 0, without waiting for the library's
    // readers. The library on disk is as it was (no file rewritten, no temporary file left), and
    // the next start, with the record's file back, lists every recording.
    void quitWhileTheLibraryLoadsLeavesItWhole_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q");
    }
    void quitWhileTheLibraryLoadsLeavesItWhole()
    {
        QFETCH(QString, how);
        AppDriver app;
        const QList<VoiceRecord> records = LibraryFixture::generate(2000, 7);
        QString error;
        QVERIFY2(LibraryFixture::write(app.dataFolder(), records, &error), qPrintable(error));
        const QString held = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(records.at(1000).id));
        const QString aside = m_dir.filePath(QStringLiteral("held-metadata-%1.json").arg(how));
        QVERIFY(QFile::rename(held, aside));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        const QStringList before = LibraryFixture::files(app.dataFolder());
        QCOMPARE(before.size(), records.size() + 1);

        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // The library's load has reached the record when its reader opens the file; the writer's end
        // is kept open, so that reader waits for bytes that never come.
        int writer = -1;
        QVERIFY2(QTest::qWaitFor([&] { return (writer = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                                 60000),
                 app.output().right(4000).constData());
        const auto closeWriter = qScopeGuard([writer] { ::close(writer); });
        const int exitCode = app.quitBy(how, 60000);
        const QByteArray output = app.output();
        if (exitCode != 0 || !output.contains("App termination cleanup complete"))
            qWarning().noquote() << "quilm's output:" << output.right(6000);
        QCOMPARE(exitCode, 0);
        QVERIFY2(output.contains("App termination cleanup complete"), output.right(4000).constData());
        // A signal the main thread has not taken up within a moment (a frame under way on a busy
        // machine) is ended from the side, as nothing is to be saved: the load is then not given up
        // but cut with the process, and the library must be as whole as after the main thread's quit.
        const bool endedFromTheSide = output.contains("and nothing is to be saved: ending now");
        QVERIFY2(endedFromTheSide || output.contains("App termination: leaving while the library's load, given up, ends"),
                 output.right(4000).constData());
        if (endedFromTheSide)
            qInfo("the quit was ended from the side: the main thread had not taken it up");
        QCOMPARE(LibraryFixture::files(app.dataFolder()), before);

        QVERIFY(QFile::remove(held));
        QVERIFY(QFile::rename(aside, held));
        const QStringList whole = LibraryFixture::files(app.dataFolder());
        AppDriver next(app);
        QVERIFY(next.start());
        QVERIFY2(next.waitForWindow() != 0, next.output().constData());
        QVERIFY(next.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY2(next.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("2,000 recordings"), 60000),
                 next.describe(QStringLiteral("filterBar/recordingsCount")).constData());
        QCOMPARE(next.stop(30000), 0);
        QCOMPARE(LibraryFixture::files(next.dataFolder()), whole);
    }

    void slowTitleShowsTheSaveAndFallsBack()
    {
        LlamaStandIn standIn;
        // Ready at once, but the title arrives long after anyone would wait for it.
        standIn.setBehaviour({{QStringLiteral("answerMs"), 600000}, {QStringLiteral("content"), QStringLiteral("Late Title")}});
        AppDriver app;
        prepareHome(app, standIn);
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        if (!app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000)) {
            // A failure message keeps only its first lines: the end of the output says why.
            qWarning().noquote() << "quilm's output:" << app.output().right(12000);
            QFAIL("the record button did not show the recording within 30 s");
        }
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), {}, 60000), "no live transcript");
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused")));
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));

        // While the model is asked for a title the panel says the recording is being saved.
        const bool savingShown = app.waitForText(QStringLiteral("controlPanel/statusNotice"), QStringLiteral("Saving the recording…"), 30000);
        if (!savingShown)
            qWarning().noquote() << "quilm's output:" << app.output().right(12000);
        QVERIFY2(savingShown, app.describe(QStringLiteral("controlPanel")).constData());
        if (!QTest::qWaitFor([&] { return standIn.count(QStringLiteral("completion answer")) == 1; }, 30000)) {
            qWarning().noquote() << "quilm's output:" << app.output().right(12000);
            qWarning().noquote() << "stand-in:" << standIn.log().join(QLatin1Char('\n'));
            QFAIL("the title was not asked for within 30 s of the save");
        }
        QVERIFY(app.screenshot(QStringLiteral("quit-saving-slow-title.png")));
        // The title's deadline passes long before the answer: saved with the transcript's words.
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("saved"), 45000), app.output().right(4000).constData());
        QVERIFY(app.output().contains("no title within"));
        const QJsonArray records = savedRecords(app);
        QCOMPARE(records.size(), 1);
        const QJsonObject saved = metadata(app, records.first()[QStringLiteral("id")].toString());
        QVERIFY(!saved[QStringLiteral("title")].toString().isEmpty());
        QVERIFY(saved[QStringLiteral("title")].toString() != QLatin1String("Late Title"));
        QCOMPARE(app.stop(30000), 0);
    }
};

QTEST_MAIN(TstAppQuit)
#include "tst_app_quit.moc"
