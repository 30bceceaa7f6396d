// The audio server dies (SIGKILL) in the middle of a recording in the real window and comes back:
// the panel says that both sides are gone (not only one), what was recorded stays, the recording
// goes on when the server is back, and nothing is opened on the user's screen by itself (no
// settings program, no permission error about screen recording). The server may come back before
// its devices exist: each side is reopened when its device appears, the panel says meanwhile what
// is really recorded, and both files keep one timeline: the side back later holds silence for the
// time it was away, so that a sample index means the same moment in both. The application talks to an
// audio server of the test's own (of the session's kind, PulseAudio or PipeWire), so the session's
// server is left alone. With no input device at all, the permission set-up and the settings say
// the same about the microphone, the push-to-talk key records nothing and says so, and the set-up
// sheet follows a microphone plugged in and out while it is shown.
#include "AppDriver.h"
#include "WindowTestModel.h"
#include "PermissionsTestSupport.h"
#include "PulseServerProcess.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString serverLost = QStringLiteral("The audio server stopped: nothing is being recorded until it is back. What was recorded is kept.");
const QString bothMissing = QStringLiteral("Microphone and system audio lost: nothing is being recorded until a device is back. What was recorded is kept.");
const QString microphoneMissing = QStringLiteral("Microphone lost: only system audio is being recorded");

using TestSupport::readAll;

} // namespace

class TstAppAudioServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_roomNoise;

    QString noticeText(AppDriver &app)
    {
        return app.find(QStringLiteral("controlPanel/statusNotice")).value_or(QJsonObject())[QStringLiteral("text")].toString();
    }

    /**
     * The notice, for a failure message; the application's log and the server's go to a file in
     * the artifacts folder (a failure message is cut short).
     */
    QByteArray context(AppDriver &app, const PulseServerProcess &server)
    {
        const QString path = QDir(qEnvironmentVariable("QUILM_ARTIFACTS_DIR", QDir::tempPath()))
                                 .filePath(QStringLiteral("tst_app_audioserver-%1.log").arg(QString::fromLatin1(QTest::currentTestFunction())));
        QFile log(path);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QFile appLog(QDir(app.dataFolder()).filePath(QStringLiteral("logs/quilm.log")));
            QByteArray devices;
            for (const char *what : {"info", "sinks", "sources"}) {
                QByteArray answer;
                const QStringList arguments = qstrcmp(what, "info") == 0 ? QStringList{QStringLiteral("info")}
                                                                         : QStringList{QStringLiteral("list"), QStringLiteral("short"), QString::fromLatin1(what)};
                server.run(QStringLiteral("pactl"), arguments, &answer, 5000);
                devices += "== pactl " + arguments.join(QLatin1Char(' ')).toUtf8() + "\n" + answer;
            }
            log.write(app.output() + "\n== quilm.log\n" + (appLog.open(QIODevice::ReadOnly) ? appLog.readAll() : QByteArray()) + "\n"
                      + server.log() + devices);
        }
        return "notice: " + noticeText(app).toUtf8() + " (logs: " + path.toUtf8() + ")";
    }

    /** Points @p app at @p server, with the tiny speech model chosen. */
    static void prepare(AppDriver &app, const PulseServerProcess &server, const QString &language = {})
    {
        app.environment().insert(QStringLiteral("PULSE_SERVER"), server.address());
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QJsonObject settings{{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}};
        if (!language.isEmpty())
            settings.insert(QStringLiteral("selectedInterfaceLanguage"), language);
        QVERIFY(app.writeSettings(settings));
    }

    /** A server with system audio and no microphone, and @p app prepared to use it. */
    static void prepareWithoutMicrophone(AppDriver &app, PulseServerProcess &server, const QString &language = {})
    {
        QVERIFY2(server.start(PulseServerProcess::Devices::None), server.log().constData());
        QVERIFY2(server.loadSpeaker(), server.log().constData());
        prepare(app, server, language);
    }

    /** The one record folder of @p app's recording, once it exists. */
    /** Pauses the recording, stops the room's sound and saves; the button shows "saved". */
    static void pauseAndSave(AppDriver &app, QProcess &room)
    {
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused")));
        room.kill();
        room.waitForFinished(5000);
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("saved"), 60000), app.output().constData());
    }

    static QString recordFolder(AppDriver &app)
    {
        const QDir recordings(QDir(app.dataFolder()).filePath(QStringLiteral("recordings")));
        if (!QTest::qWaitFor([&] { return recordings.entryList({QStringLiteral("rec_*")}, QDir::Dirs).size() == 1; }, 10000))
            return {};
        return recordings.filePath(recordings.entryList({QStringLiteral("rec_*")}, QDir::Dirs).first());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        const QStringList servers = PulseServerProcess().kind() == PulseServerProcess::Kind::PipeWire
                                        ? QStringList{QStringLiteral("pipewire"), QStringLiteral("wireplumber"), QStringLiteral("pipewire-pulse")}
                                        : QStringList{QStringLiteral("pulseaudio")};
        for (const QString &program : servers)
            QVERIFY2(TestSupport::hasProgram(program), qPrintable(program));
        m_roomNoise = m_dir.filePath(QStringLiteral("room.wav"));
        QVERIFY(TestSupport::roomNoiseToWav(m_roomNoise, 120, 0.05));
    }

    // With no input device at all, the permission set-up and the settings' microphone picker say
    // the same thing about the microphone: that there is none, in the picker's words, in each
    // interface language (not a permission "Denied" beside "No input devices").
    void noMicrophoneIsSaidTheSameEverywhere_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }

    void noMicrophoneIsSaidTheSameEverywhere()
    {
        QFETCH(QString, language);
        PulseServerProcess server;
        AppDriver app;
        prepareWithoutMicrophone(app, server, language);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // The microphone missing, the set-up sheet opens by itself at the start.
        const auto atStart = app.waitFor(QStringLiteral("microphoneCard/statusLabel"), {}, 30000);
        QVERIFY2(atStart, context(app, server).constData());
        const QString saidAtStart = atStart->value(QStringLiteral("text")).toString();
        // The state and its button leave the card's texts room: the title on one line, the
        // description on at most two, not a column of broken words.
        for (const auto &[part, lines] : {std::pair{"cardTitle", 1}, std::pair{"cardDescription", 2}}) {
            const auto text = app.settled(QStringLiteral("microphoneCard/") + QLatin1String(part));
            QVERIFY2(text, app.describe(QStringLiteral("microphoneCard")).left(2000).constData());
            const double lineHeight = 1.5 * text->value(QStringLiteral("fontPixels")).toDouble();
            QVERIFY2(text->value(QStringLiteral("height")).toInt() < (lines + 0.5) * lineHeight,
                     qPrintable(QStringLiteral("%1 takes %2 px in a column of %3 px").arg(QLatin1String(part))
                                    .arg(text->value(QStringLiteral("height")).toInt()).arg(text->value(QStringLiteral("width")).toInt())));
        }
        QVERIFY(app.readable(QStringLiteral("microphoneCard/cardTitle")));
        QVERIFY(app.screenshot(QStringLiteral("permission-sheet-no-microphone-%1.png").arg(language)));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("microphoneCard/statusLabel")); }, 10000));
        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton"), 30000));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        QVERIFY(app.scrollIntoView(QStringLiteral("microphoneSelector/noDevicesLabel"), QStringLiteral("settingsScroll")));
        const auto inSettings = app.find(QStringLiteral("microphoneSelector/noDevicesLabel"));
        QVERIFY2(inSettings, context(app, server).constData());
        const QString said = inSettings->value(QStringLiteral("text")).toString();
        QVERIFY(!said.isEmpty());
        QCOMPARE(saidAtStart, said);
        // and the picker beside it does not offer the system default as if it were a microphone:
        // there is nothing to choose, and the line under it says that nothing can be recorded
        const auto picker = app.find(QStringLiteral("microphoneSelector/microphonePicker"));
        QVERIFY(picker);
        QVERIFY2(!picker->value(QStringLiteral("enabled")).toBool(), app.describe(QStringLiteral("microphoneSelector")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("microphoneSelector/statusLabel"),
                                 language == QLatin1String("ru") ? QStringLiteral("Записывать нечего, пока не подключён микрофон")
                                                                 : QStringLiteral("Nothing can be recorded until a microphone is connected")),
                 app.describe(QStringLiteral("microphoneSelector")).constData());

        QVERIFY(app.scrollIntoView(QStringLiteral("permissionSetupSection/openPermissionSetupButton"), QStringLiteral("settingsScroll")));
        QVERIFY(app.click(QStringLiteral("permissionSetupSection/openPermissionSetupButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsPermissionGuidanceView")));
        // the sheet checks again as it opens: its answer is what counts
        QVERIFY2(app.waitForText(QStringLiteral("microphoneCard/statusLabel"), said),
                 app.describe(QStringLiteral("microphoneCard")).left(2000).constData());
        // and system audio, which is there, is not said to be missing
        QVERIFY2(!app.waitForText(QStringLiteral("screenRecordingCard/statusLabel"), said, 2000),
                 app.describe(QStringLiteral("screenRecordingCard")).left(2000).constData());
        QCOMPARE(app.stop(), 0);
    }

    // With no input device, the push-to-talk key records nothing and keeps and pastes nothing:
    // the bubble says there is no microphone, in the picker's words, readable, in each interface
    // language, as long as the key is held.
    void pushToTalkWithoutMicrophoneSaysSo_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("No input devices");
        QTest::newRow("Russian") << QStringLiteral("ru") << QStringLiteral("Нет устройств ввода");
    }
    void pushToTalkWithoutMicrophoneSaysSo()
    {
        QFETCH(QString, language);
        QFETCH(QString, said);
        PulseServerProcess server;
        AppDriver app;
        prepareWithoutMicrophone(app, server, language);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // (the set-up sheet the missing microphone opens at the start is closed first)
        QVERIFY2(app.waitFor(QStringLiteral("microphoneCard/statusLabel"), {}, 30000), context(app, server).constData());
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(QTest::qWaitFor([&app] { return !app.find(QStringLiteral("microphoneCard/statusLabel")); }, 10000));
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("GlobalHotkey: Started monitoring"), context(app, server).constData(), 30000);
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        {
            const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
            const auto notice = app.waitFor(QStringLiteral("blockedRow/bubbleBlockedText"),
                                            [&](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == said; }, 30000);
            QVERIFY2(notice, (app.describe(QStringLiteral("dictationBubble")) + '\n' + context(app, server)).constData());
            QVERIFY2(app.readable(QStringLiteral("blockedRow/bubbleBlockedText")), "no-microphone notice contrast below 4.5:1");
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!app.find(QStringLiteral("bubbleBlockedText")), app.describe(QStringLiteral("dictationBubble")).constData(), 15000);
        QVERIFY(app.output().contains("QuickDictation: No microphone to record from"));
        QVERIFY(!app.output().contains("QuickDictation: Recording active"));
        QCOMPARE(app.stop(), 0);
        // nothing kept in the history
        const QByteArray history = readAll(QDir(app.dataFolder()).filePath(QStringLiteral("dictations.json")));
        QVERIFY2(!history.contains("\"text\""), history.constData());
    }

    // The set-up sheet follows the devices while it is shown: with no input device it says so; a
    // microphone plugged in meanwhile turns that into "Granted" without any press, and its removal
    // turns it back.
    void sheetFollowsAMicrophonePluggedInAndOut()
    {
        PulseServerProcess server;
        AppDriver app;
        prepareWithoutMicrophone(app, server);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const QString status = QStringLiteral("microphoneCard/statusLabel");
        QVERIFY2(app.waitForText(status, QStringLiteral("No input devices"), 30000), context(app, server).constData());

        QVERIFY2(server.loadMicrophone(), server.log().constData());
        QVERIFY2(app.waitForText(status, QStringLiteral("Granted"), 15000),
                 (app.describe(QStringLiteral("microphoneCard")).left(1500) + context(app, server)).constData());

        // Only the microphone goes: the speaker's monitor stays, and is no microphone.
        QCOMPARE(server.run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}), 0);
        QVERIFY2(app.waitForText(status, QStringLiteral("No input devices"), 15000),
                 (app.describe(QStringLiteral("microphoneCard")).left(1500) + context(app, server)).constData());
        // the sheet stayed open all along
        QVERIFY(app.find(QStringLiteral("microphoneCard")));
        QCOMPARE(app.stop(), 0);
    }

    // With no output to record system audio from (none yet after the audio server came back), the
    // set-up sheet says so in each interface language instead of calling system audio refused, and
    // an output plugged in meanwhile turns that into granted. PipeWire's session manager may put
    // in a stand-in output whose monitor is system audio: then it is granted from the start.
    void noOutputIsSaidAsItIs_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("noOutput");
        QTest::addColumn<QString>("granted");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("No output devices") << QStringLiteral("Granted");
        QTest::newRow("Russian") << QStringLiteral("ru") << QStringLiteral("Нет устройств вывода") << QStringLiteral("Разрешено");
    }

    void noOutputIsSaidAsItIs()
    {
        QFETCH(QString, language);
        QFETCH(QString, noOutput);
        QFETCH(QString, granted);
        PulseServerProcess server;
        QVERIFY2(server.start(PulseServerProcess::Devices::None), server.log().constData());
        AppDriver app;
        prepare(app, server, language);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        // nothing to record from: the set-up sheet opens by itself at the start
        const QString status = QStringLiteral("screenRecordingCard/statusLabel");
        const bool standInOutput = server.kind() == PulseServerProcess::Kind::PipeWire;
        QVERIFY2(app.waitFor(status,
                             [&](const QJsonObject &item) {
                                 const QString text = item[QStringLiteral("text")].toString();
                                 return text == noOutput || (standInOutput && text == granted);
                             },
                             30000),
                 (app.describe(QStringLiteral("screenRecordingCard")).left(1500) + context(app, server)).constData());

        QVERIFY2(server.loadSpeaker(), server.log().constData());
        QVERIFY2(app.waitForText(status, granted, 15000),
                 (app.describe(QStringLiteral("screenRecordingCard")).left(1500) + context(app, server)).constData());
        QCOMPARE(app.stop(), 0);
    }

    void serverKilledAndRestartedDuringARecording()
    {
        PulseServerProcess server;
        QVERIFY2(server.start(), server.log().constData());

        AppDriver app;
        prepare(app, server);
        // Every settings program the application could open records its runs instead.
        const QString bin = QDir(app.homeFolder()).filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QStringList launchers{QStringLiteral("gnome-control-center"), QStringLiteral("pavucontrol"),
                                    QStringLiteral("systemsettings"), QStringLiteral("systemsettings5"), QStringLiteral("xdg-open")};
        for (const QString &program : launchers)
            QVERIFY(PermissionsTest::writeRecordingProgram(bin, program));
        app.environment().insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        QVERIFY2(app.startReadyToRecord(), app.output().constData());

        QProcess room;
        room.setProcessEnvironment(server.environment());
        room.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_roomNoise});
        QVERIFY(room.waitForStarted(5000));

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording")), app.output().constData());
        const QString recordings = QDir(app.dataFolder()).filePath(QStringLiteral("recordings"));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(recordings).entryList({QStringLiteral("rec_*")}, QDir::Dirs).size(), 1, 10000);
        const QString folder = QDir(recordings).filePath(QDir(recordings).entryList({QStringLiteral("rec_*")}, QDir::Dirs).first());
        const QString micPath = folder + QStringLiteral("/mic.wav");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(micPath).size() > 2 * fileRate, 20000);

        // The server dies: the panel says both sides are gone, not that only the microphone is.
        QVERIFY(server.kill());
        room.waitForFinished(10000);
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/statusNotice"), serverLost), qPrintable(noticeText(app)));
        QVERIFY(app.screenshot(QStringLiteral("audioserver-1-lost.png")));
        QVERIFY(app.find(QStringLiteral("controlPanel/timer/timerText")));
        const qint64 beforeOutage = QFileInfo(micPath).size();
        QVERIFY(TestSupport::readWavHeader(micPath).sampleRate == fileRate);

        // It comes back: the recording goes on by itself into the same files.
        QVERIFY2(server.start(), server.log().constData());
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/statusNotice"),
                             [](const QJsonObject &item) { return item[QStringLiteral("text")].toString().isEmpty(); }, 30000),
                 qPrintable(noticeText(app) + QLatin1Char('\n') + QString::fromUtf8(app.output().right(4000))));
        room.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_roomNoise});
        QVERIFY(room.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(micPath).size() > beforeOutage + 2 * fileRate, 30000);
        QVERIFY(app.screenshot(QStringLiteral("audioserver-2-back.png")));

        pauseAndSave(app, room);
        if (QTest::currentTestFailed())
            return;
        const QJsonArray rows = QJsonDocument::fromJson(readAll(QDir(app.dataFolder()).filePath(QStringLiteral("records.json"))))
                                    .object()[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(micPath);
        QVERIFY(mic.canonical);
        QVERIFY(mic.samples * 2 + 44 > beforeOutage + 2 * fileRate);
        QCOMPARE(app.stop(), 0);

        // Nothing was opened on the screen, and no permission was blamed for a missing server.
        for (const QString &program : launchers)
            QVERIFY2(PermissionsTest::recordedRuns(bin, program).isEmpty(), qPrintable(program + QStringLiteral(" was started")));
        QVERIFY2(!app.output().contains("Screen recording permission"), app.output().right(4000).constData());
    }

    void serverBackBeforeItsDevices()
    {
        PulseServerProcess server;
        QVERIFY2(server.start(), server.log().constData());
        AppDriver app;
        prepare(app, server);
        QVERIFY2(app.startReadyToRecord(), app.output().constData());

        QProcess room;
        room.setProcessEnvironment(server.environment());
        const auto playRoom = [&](const QString &sink) {
            room.start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, m_roomNoise});
            return room.waitForStarted(5000);
        };
        QVERIFY(playRoom(QStringLiteral("virt_mic_sink")));
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording")), app.output().constData());
        const QString folder = recordFolder(app);
        QVERIFY(!folder.isEmpty());
        const QString micPath = folder + QStringLiteral("/mic.wav");
        const QString speakerPath = folder + QStringLiteral("/speaker.wav");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(micPath).size() > 2 * fileRate && QFileInfo::exists(speakerPath), 20000);

        QVERIFY(server.kill());
        room.waitForFinished(10000);
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/statusNotice"), serverLost), context(app, server).constData());

        // The server answers with none of its devices. PulseAudio then has neither side. PipeWire's
        // session manager may put in a stand-in output (and take it away again), whose silent
        // monitor is system audio, and makes that monitor the default source, which is no
        // microphone. The panel says what is recorded, not that only the microphone is missing.
        QVERIFY2(server.start(PulseServerProcess::Devices::None), server.log().constData());
        const bool standInOutput = server.kind() == PulseServerProcess::Kind::PipeWire;
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/statusNotice"),
                             [&](const QJsonObject &item) {
                                 const QString text = item[QStringLiteral("text")].toString();
                                 return text == bothMissing || (standInOutput && text == microphoneMissing);
                             },
                             30000),
                 context(app, server).constData());
        QVERIFY(app.screenshot(QStringLiteral("audioserver-3-no-devices.png")));

        // The output appears first: system audio is recorded again, the microphone still is not.
        const qint64 speakerBefore = QFileInfo(speakerPath).size();
        QVERIFY2(server.loadSpeaker(), server.log().constData());
        QVERIFY(playRoom(QStringLiteral("virt_speaker")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/statusNotice"), microphoneMissing, 30000), context(app, server).constData());
        // Eight seconds alone (bytes: two a sample): the microphone is away, not merely late.
        const qint64 aloneAtLeast = 2 * 8 * fileRate;
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(speakerPath).size() > speakerBefore + aloneAtLeast; }, 30000),
                 context(app, server).constData());
        room.kill();
        room.waitForFinished(5000);

        // Then the microphone: it is reopened by itself and the notice goes.
        QVERIFY2(server.loadMicrophone(), server.log().constData());
        QVERIFY(playRoom(QStringLiteral("virt_mic_sink")));
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/statusNotice"),
                             [](const QJsonObject &item) { return item[QStringLiteral("text")].toString().isEmpty(); }, 30000),
                 context(app, server).constData());
        const qint64 speakerAlone = (QFileInfo(speakerPath).size() - speakerBefore) / 2;
        const qint64 micBack = QFileInfo(micPath).size();
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(micPath).size() > micBack + 4 * fileRate; }, 30000), context(app, server).constData());
        QVERIFY(app.screenshot(QStringLiteral("audioserver-4-devices-back.png")));

        pauseAndSave(app, room);
        if (QTest::currentTestFailed())
            return;

        // System audio ran for seconds without the microphone: the microphone's file holds silence
        // for that time (in the same format), and both files end together: no further apart than
        // the echo canceller may hold microphone audio back at the pause (two seconds) and a moment,
        // where the microphone's eight seconds away would set them apart.
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(micPath);
        const TestSupport::WavHeader speaker = TestSupport::readWavHeader(speakerPath);
        QVERIFY(mic.canonical && speaker.canonical);
        QCOMPARE(mic.sampleRate, fileRate);
        QCOMPARE(speaker.sampleRate, fileRate);
        const QString lengths = QStringLiteral("microphone %1, system audio %2, alone %3 samples")
                                    .arg(mic.samples).arg(speaker.samples).arg(speakerAlone);
        QVERIFY2(qAbs(speaker.samples - mic.samples) < 3 * fileRate, qPrintable(lengths));
        qint64 silence = 0;
        qint64 longestSilence = 0;
        for (const float sample : TestSupport::readWav(micPath)) {
            silence = sample == 0.0f ? silence + 1 : 0;
            longestSilence = std::max(longestSilence, silence);
        }
        qInfo().noquote() << lengths + QStringLiteral(", silence %1").arg(longestSilence);
        // (the notice goes a moment after the microphone is back: "alone" runs a little long)
        QVERIFY2(longestSilence > speakerAlone - 2 * fileRate, qPrintable(lengths + QStringLiteral(", silence %1").arg(longestSilence)));
        const QJsonArray rows = QJsonDocument::fromJson(readAll(QDir(app.dataFolder()).filePath(QStringLiteral("records.json"))))
                                    .object()[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()[QStringLiteral("durationMs")].toInteger(),
                 qint64(double(std::max(mic.samples, speaker.samples)) / fileRate * 1000.0));
        QCOMPARE(app.stop(), 0);
    }

    // With no audio server the application tries again every second: the log says that the
    // connection is lost once per outage (at the start, and again after the server came and
    // went), not at every try.
    void lostServerIsLoggedOncePerOutage()
    {
        PulseServerProcess server;
        AppDriver app;
        prepare(app, server);
        // the tries themselves are logged at debug level: they are counted there
        app.environment().insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quilm.app.Audio.debug=true"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        const auto count = [&app](const QByteArray &line) { return app.output().count(line); };
        const QByteArray lost = "AudioServer: connection lost";
        const QByteArray retried = "AudioServer: still no connection";
        QTRY_VERIFY2_WITH_TIMEOUT(count(retried) >= 3, app.output().right(3000).constData(), 30000);
        QCOMPARE(count(lost), 1);

        QVERIFY2(server.start(), server.log().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("AudioServer: connected"), app.output().right(3000).constData(), 30000);
        const qsizetype triesBefore = count(retried);
        QVERIFY(server.kill());
        QTRY_VERIFY2_WITH_TIMEOUT(count(retried) >= triesBefore + 3, app.output().right(3000).constData(), 30000);
        QCOMPARE(count(lost), 2);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppAudioServer)
#include "tst_app_audioserver.moc"
