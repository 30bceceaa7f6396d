// The real quilm in the headless session answers from the moment its window shows: a quit sent as
// soon as the window first lists its record button (a SIGTERM, as a logout sends, with a large
// library being read, or Ctrl+Q sent to the window it is listed in) is taken up by the GUI thread
// at once, with a first frame as slow as software drawing on a loaded machine. A window drawn in
// software holds its GUI thread for the better part of a second until its first frame is on screen:
// it shows nothing before that, and a quit sent meanwhile ends the process without waiting for that
// frame, as does one sent while the software renderer is still being probed, before any window.
// Later, a frame whose glyphs the render thread is still making on a loaded machine holds the GUI
// thread for seconds: a quit it has not taken up within a moment ends the process from the side
// when nothing is to be saved (the library and the settings on disk as they were), and waits for
// that thread, which saves, while a recording is under way.
#include "AppDriver.h"
#include "LibraryFixture.h"
#include "TestSupport.h"
#include "WindowTestModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>

namespace {

// What a GUI thread free to answer takes on a loaded machine, from the signal or key to the line
// that says the quit began (a key includes xdotool's start); one held by a first frame drawn in
// software takes 0.9 s and more.
constexpr int answerBoundMs = 400;

} // namespace

class TstAppReady : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"),
                                        m_speech, 48000, QStringLiteral("en")));
    }

    void quitAsSoonAsShownIsAnsweredAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("records");
        QTest::newRow("SIGTERM, 3000 recordings being read") << QStringLiteral("SIGTERM") << 3000;
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q") << 0;
    }
    void quitAsSoonAsShownIsAnsweredAtOnce()
    {
        QFETCH(QString, how);
        QFETCH(int, records);
        AppDriver app;
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}}));
        if (records > 0) {
            QString error;
            QVERIFY2(LibraryFixture::write(app.dataFolder(), LibraryFixture::generate(records, 62), &error), qPrintable(error));
        }
        // The first frame as slow as drawing it in software on a loaded machine: a window listed
        // before that frame is on screen would hold the quit sent to it.
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_SLOW_FIRST_FRAME));
        app.environment().insert(QStringLiteral("QUILM_TEST_FIRST_SWAP_MS"), QStringLiteral("3000"));
        QVERIFY(app.start());
        // Looked for as often as the window may report it.
        std::optional<QJsonObject> button;
        const QDeadlineTimer deadline(180000);
        while (!(button = app.find(QStringLiteral("controlPanel/recordButton")))) {
            QVERIFY2(!deadline.hasExpired() && app.process().state() == QProcess::Running, app.output().right(3000).constData());
            QTest::qWait(10);
        }
        QElapsedTimer answer;
        answer.start();
        // The key goes to the window the button is listed in, at once (not to the one the driver
        // finds, which it takes for shown only once it has seen a frame of it on the screen).
        const bool byKey = how != QLatin1String("SIGTERM");
        QVERIFY(byKey ? TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"),
                                                                     button->value(QStringLiteral("window")).toString(), how})
                            == 0
                      : app.sendSignal(SIGTERM));
        // Taken up by the GUI thread, as a quit of a window that shows something is (not ended from
        // the side as one that came before the first frame).
        const QByteArray takenUp = "App termination requested - ";
        while (!app.output().contains(takenUp) && app.process().state() == QProcess::Running && answer.elapsed() < 30000)
            QTest::qWait(5);
        const qint64 answeredMs = answer.elapsed();
        QVERIFY2(app.output().contains(takenUp), app.output().right(3000).constData());
        QVERIFY2(answeredMs <= answerBoundMs, qPrintable(QStringLiteral("the quit was taken up %1 ms after it was sent (bound %2 ms)")
                                                             .arg(answeredMs)
                                                             .arg(answerBoundMs)));
        QVERIFY(app.process().waitForFinished(30000));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }

    void quitDuringTheRenderersProbeEndsAsAQuit()
    {
        // Before its first window quilm asks the OpenGL driver which rasteriser it draws with; on a
        // loaded machine that took seconds (here 8). A logout's SIGTERM meanwhile is a quit: the
        // process ends with status 0, not of the signal.
        QTemporaryDir marks;
        const QString probing = marks.filePath(QStringLiteral("probe"));
        AppDriver app;
        QVERIFY(app.writeSettings({{QStringLiteral("ragAutoIndex"), false}}));
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_SLOW_TOOLKIT));
        app.environment().insert(QStringLiteral("QUILM_TEST_PROBE_MARK"), probing);
        app.environment().insert(QStringLiteral("QUILM_TEST_PROBE_MS"), QStringLiteral("8000"));
        QVERIFY(app.start());
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(probing) || app.process().state() != QProcess::Running; }, 180000),
                 app.output().right(3000).constData());
        QVERIFY2(QFileInfo::exists(probing), app.output().right(3000).constData());
        // The context held is the probe's, made before the start-up's end and any window.
        QVERIFY2(!app.output().contains("QuilmApp: Initialization complete"), app.output().right(3000).constData());
        QVERIFY(app.sendSignal(SIGTERM));
        QVERIFY(app.process().waitForFinished(60000));
        const QByteArray output = app.output();
        QVERIFY2(app.process().exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("ended by the signal\n") + QString::fromUtf8(output.right(3000))));
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(output.contains("App termination requested"), output.right(3000).constData());
    }

    void quitBeforeTheFirstFrameEndsAtOnce()
    {
        // The first frame takes 6 s to reach the screen; the main thread waits for it meanwhile.
        QTemporaryDir marks;
        const QString swapping = marks.filePath(QStringLiteral("first-swap"));
        AppDriver app;
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        const QJsonObject settings{{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}};
        QVERIFY(app.writeSettings(settings));
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_SLOW_FIRST_FRAME));
        app.environment().insert(QStringLiteral("QUILM_TEST_FIRST_SWAP_MARK"), swapping);
        app.environment().insert(QStringLiteral("QUILM_TEST_FIRST_SWAP_MS"), QStringLiteral("6000"));
        QVERIFY(app.start());
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(swapping) || app.process().state() != QProcess::Running; }, 180000),
                 app.output().right(3000).constData());
        QVERIFY2(QFileInfo::exists(swapping), app.output().right(3000).constData());

        // A logout's SIGTERM to the window that shows nothing yet: the process ends well before
        // that frame, and the settings it read are whole.
        QElapsedTimer ending;
        ending.start();
        QVERIFY(app.sendSignal(SIGTERM));
        QVERIFY(app.process().waitForFinished(30000));
        const qint64 endedMs = ending.elapsed();
        const QByteArray output = app.output();
        QVERIFY2(endedMs < 3000, qPrintable(QStringLiteral("the quit ended the process %1 ms after it was sent, the first frame still on its way\n%2")
                                                .arg(endedMs)
                                                .arg(QString::fromUtf8(output.right(3000)))));
        QVERIFY2(output.contains("App termination requested before the window's first frame"), output.right(3000).constData());
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        const QJsonObject kept = TestSupport::readJsonObject(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        for (auto it = settings.begin(); it != settings.end(); ++it)
            QCOMPARE(kept.value(it.key()), it.value());
    }

    // A frame of the ready window held on its way to the screen (its swap waits) while the GUI
    // thread waits for it, as in an exposure whose glyphs a loaded machine's render thread is still
    // making, and a logout's SIGTERM right then. Ctrl+Q cannot reach a GUI thread held so (the key
    // is read by that thread): SIGTERM only.
    void quitWhileAFrameHoldsTheReadyWindow_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("holdMs");
        // Nothing to save: the process ends while the frame is still held, far sooner than it.
        QTest::newRow("nothing to save, 10,000 recordings being read") << 10000 << false << 120000;
        // A recording under way: the quit waits for the GUI thread, which then saves it.
        QTest::newRow("recording under way") << 0 << true << 2000;
    }
    void quitWhileAFrameHoldsTheReadyWindow()
    {
        QFETCH(int, records);
        QFETCH(bool, recording);
        QFETCH(int, holdMs);
        QTemporaryDir marks;
        const QString hold = marks.filePath(QStringLiteral("hold"));
        const QString held = marks.filePath(QStringLiteral("held"));
        const QString ended = marks.filePath(QStringLiteral("ended"));
        AppDriver app;
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        const QJsonObject settings{{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}};
        QVERIFY(app.writeSettings(settings));
        if (records > 0) {
            QString error;
            QVERIFY2(LibraryFixture::write(app.dataFolder(), LibraryFixture::generate(records, 62), &error), qPrintable(error));
        }
        const QStringList before = LibraryFixture::files(app.dataFolder());
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_HELD_FRAME));
        app.environment().insert(QStringLiteral("QUILM_TEST_HOLD_FRAME_WHEN"), hold);
        app.environment().insert(QStringLiteral("QUILM_TEST_HOLD_FRAME_MARK"), held);
        app.environment().insert(QStringLiteral("QUILM_TEST_HOLD_FRAME_ENDED"), ended);
        app.environment().insert(QStringLiteral("QUILM_TEST_HOLD_FRAME_MS"), QString::number(holdMs));
        QVERIFY2(app.startReadyToRecord(), app.output().right(3000).constData());
        QString shownText;
        if (recording) {
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                     app.output().right(3000).constData());
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
            const auto shown = app.waitFor(QStringLiteral("transcriptPanel/bubbleText"),
                                           [](const QJsonObject &item) { return !item[QStringLiteral("text")].toString().trimmed().isEmpty(); },
                                           60000);
            QVERIFY2(shown, app.output().right(4000).constData());
            shownText = (*shown)[QStringLiteral("text")].toString().trimmed();
        }

        // The window is hidden and shown again: its exposure's frame is the one held, and the GUI
        // thread waits for it.
        const WId window = app.waitForWindow();
        QVERIFY(window != 0);
        QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowunmap"), QString::number(window)}), 0);
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowmap"), QString::number(window)}), 0);
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(held) || app.process().state() != QProcess::Running; }, 60000),
                 app.output().right(3000).constData());
        QVERIFY2(QFileInfo::exists(held), app.output().right(3000).constData());
        QVERIFY(!QFileInfo::exists(ended));

        QVERIFY(app.sendSignal(SIGTERM));
        QVERIFY(app.process().waitForFinished(60000));
        const QByteArray output = app.output();
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        if (app.process().exitCode() != 0)
            qWarning().noquote() << "quilm's output:" << output.right(12000);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(output.contains("the main thread has not taken it up within"), output.right(4000).constData());
        const QJsonObject kept = TestSupport::readJsonObject(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        for (auto it = settings.begin(); it != settings.end(); ++it)
            QCOMPARE(kept.value(it.key()), it.value());
        const QJsonArray saved =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();

        if (!recording) {
            // Ended from the side while the frame was still held: the library as it was.
            QVERIFY2(!QFileInfo::exists(ended), output.right(4000).constData());
            QVERIFY2(output.contains("nothing is to be saved: ending now"), output.right(4000).constData());
            QVERIFY2(output.indexOf("App termination cleanup complete") < output.indexOf("App terminating"), output.right(4000).constData());
            QCOMPARE(saved.size(), records);
            QCOMPARE(LibraryFixture::files(app.dataFolder()), before);
            return;
        }
        // The GUI thread took the quit up once the frame was let go, and saved what was said.
        QVERIFY2(output.contains("(a recording to be saved): drawing stops"), output.right(4000).constData());
        QVERIFY2(output.contains("Saving the recording before quitting"), output.right(4000).constData());
        QVERIFY2(output.contains("App termination cleanup complete"), output.right(4000).constData());
        QCOMPARE(saved.size(), 1);
        const QJsonObject metadata = TestSupport::readJsonObject(
            QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(saved.first()[QStringLiteral("id")].toString())));
        const QJsonArray bubbles = metadata[QStringLiteral("transcriptionBubbles")].toArray();
        QVERIFY2(!bubbles.isEmpty(), output.right(4000).constData());
        QVERIFY2(bubbles.first()[QStringLiteral("text")].toString().trimmed().startsWith(shownText), output.right(4000).constData());
    }
};

QTEST_MAIN(TstAppReady)
#include "tst_app_ready.moc"
