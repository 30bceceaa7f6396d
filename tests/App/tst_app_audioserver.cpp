// The audio server dies (SIGKILL) in the middle of a recording in the real window and comes back:
// the panel says that both sides are gone (not only one), what was recorded stays, the recording
// goes on when the server is back, and nothing is opened on the user's screen by itself (no
// settings program, no permission error about screen recording). The application talks to a
// PulseAudio server of the test's own, so the session's server is left alone.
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
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString serverLost = QStringLiteral("The audio server stopped: nothing is being recorded until it is back. What was recorded is kept.");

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

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("pulseaudio")));
        m_roomNoise = m_dir.filePath(QStringLiteral("room.wav"));
        QCOMPARE(TestSupport::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(fileRate),
                                                          QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                                          m_roomNoise, QStringLiteral("synth"), QStringLiteral("120"),
                                                          QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.05")}),
                 0);
    }

    void serverKilledAndRestartedDuringARecording()
    {
        PulseServerProcess server;
        QVERIFY2(server.start(), server.log().constData());

        AppDriver app;
        app.environment().insert(QStringLiteral("PULSE_SERVER"), server.address());
        // Every settings program the application could open records its runs instead.
        const QString bin = QDir(app.homeFolder()).filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QStringList launchers{QStringLiteral("gnome-control-center"), QStringLiteral("pavucontrol"),
                                    QStringLiteral("systemsettings"), QStringLiteral("systemsettings5"), QStringLiteral("xdg-open")};
        for (const QString &program : launchers)
            QVERIFY(PermissionsTest::writeRecordingProgram(bin, program));
        app.environment().insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        {
            QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
            QVERIFY(QDir().mkpath(app.configFolder()));
            QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(QJsonDocument(QJsonObject{{QStringLiteral("selectedWhisperModel"), modelId},
                                                     {QStringLiteral("ragAutoIndex"), false}}).toJson());
        }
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

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused")));
        room.kill();
        room.waitForFinished(5000);
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("saved"), 60000), app.output().constData());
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
};

QTEST_MAIN(TstAppAudioServer)
#include "tst_app_audioserver.moc"
