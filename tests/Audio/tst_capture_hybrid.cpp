// The hybrid capture controller end to end, on the session's real audio server: speech played
// into the virtual microphone and into the virtual speaker comes back as two streams of blocks.

#include "TestSupport.h"
#include "AudioServer.h"
#include "EnhancedHybridCapture.h"
#include "MicrophoneManager.h"
#include "PulseAudioServer.h"
#include "SettingsManager.h"
#include "SystemAudioCapture.h"
#include "SystemAudioHandler.h"
#include "UniversalAudioCapture.h"
#include "tst_capture_support.h"

#include <QElapsedTimer>
#include <QtConcurrent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace CaptureTest;
using Kind = EnhancedHybridCapture::Kind;

namespace {
/** @brief Everything one stream delivered, with the wall time since its first block. */
struct Received
{
    QVector<float> samples;
    int blocks = 0;
    bool wrongSource = false;
    bool timeWentBack = false;
    QDateTime last;
    QElapsedTimer sinceFirst;

    // Called for each block one stream delivers. Both flags are set with |=, so a single bad block
    // keeps them raised until clear(). A timestamp equal to the previous one passes; going back is
    // what raises timeWentBack.
    void add(const AudioBuffer &buffer, AudioSource expected)
    {
        // The clock starts with the first block rather than with the start request, so the time a
        // stream needs to open does not lower rate().
        if (!sinceFirst.isValid())
            sinceFirst.start();
        wrongSource |= buffer.source != expected;
        // `last` is invalid until a block has been stored, so the first block is not compared with
        // anything.
        timeWentBack |= last.isValid() && buffer.timestamp < last;
        last = buffer.timestamp;
        samples += buffer.data;
        ++blocks;
    }
    // Assigning a fresh object also invalidates the timer, so the next block starts a new
    // measurement.
    void clear() { *this = Received(); }
    // Samples per second of wall time: 144000 samples with 3000 ms on the timer give 48000. It
    // needs a started timer, so at least one block must have arrived. The first block counts in
    // full although its own duration lies before the timer's start, so a reading after a short
    // time comes out high.
    [[nodiscard]] double rate() const { return samples.size() / (sinceFirst.elapsed() / 1000.0); }
};
} // namespace

// The settings and the microphone list live for the whole run, while init() builds a new
// controller for each test function and data row. What a test leaves playing or loaded goes into
// m_players and m_modules, where cleanup() finds it even if the test stopped early at a failed
// check.
class TestCaptureHybrid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bothStreamsArriveAt48kHz();
    void pauseStopsEverythingAndRestartPollsAgain();
    void pauseDuringStartLeavesNothingRunning();
    void refusedSystemAudioGivesMicrophoneOnly();
    void failedChosenMicrophoneFallsBackAndKeepsTheChoice();
    void failedStartUndoesEverything();
    void lostStreamIsReportedAndRecovered_data();
    void lostStreamIsReportedAndRecovered();
    void systemAudioFollowsTheDefaultOutput();

private:
    bool start();
    // Searches the history gathered since m_states was last cleared, so a state that came and went
    // between two looks still counts; captureStateKind() would show just the latest.
    [[nodiscard]] bool sawState(Kind kind) const { return m_states.contains(kind); }

    QTemporaryDir m_dir;
    QString m_micSpeech;
    QString m_speakerSpeech;
    // The order of these three matters: members are destroyed in reverse, so the controller goes
    // before the microphone manager it was given a raw pointer to.
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<MicrophoneManager> m_microphones;
    std::unique_ptr<EnhancedHybridCapture> m_capture;
    Received m_mic;
    Received m_speaker;
    QList<Kind> m_states;
    // Modules still to be unloaded by cleanup(). A test that unloads one itself takes it off the
    // list first, so it is not unloaded twice.
    QList<int> m_modules;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

void TestCaptureHybrid::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A null answer from pactl is taken to mean that there is no audio server to test against.
    if (pactl({QStringLiteral("info")}).isNull())
        QUILM_SKIP_OUTSIDE_SESSION("no audio server: run inside scripts/session");
    m_micSpeech = m_dir.filePath(QStringLiteral("mic.wav"));
    m_speakerSpeech = m_dir.filePath(QStringLiteral("speaker.wav"));
    QVERIFY(TestSupport::speakToWav(QStringLiteral("Hello, this is the local user speaking into the microphone."), m_micSpeech, 48000));
    QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, the remote side is talking through the speakers."), m_speakerSpeech, 48000,
                                    QStringLiteral("en-us")));
    // The settings file lies in the temporary directory, so choices saved by the tests stay out of
    // the user's own settings. setShared() gets a bare pointer; m_settings remains the owner.
    m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
    SettingsManager::setShared(m_settings.get());
    // The system-audio question goes straight to the audio server, which is what the permission
    // service asks too; the service's other probes (X11) are not this test's business.
    SystemAudioHandler::setDefaultPermissionHooks({
        [] { return QtConcurrent::run([] { return AudioServer::shared().systemAudioAvailable() ? PermissionState::Granted : PermissionState::Denied; }); },
        [] { return QtConcurrent::run([] { return AudioServer::shared().systemAudioAvailable(); }); },
        [] {},
    });
    m_microphones = std::make_unique<MicrophoneManager>(&AudioServer::shared());
    // Waits for the device list as well as the server: the tests expect virt_mic to be known when
    // they start.
    QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady() && m_microphones->device(QStringLiteral("virt_mic")), 15000);
}

void TestCaptureHybrid::init()
{
    m_mic.clear();
    m_speaker.clear();
    m_states.clear();
    // A microphone chosen by an earlier test would still be saved in the shared settings object,
    // so the choice is emptied here.
    m_settings->setSelectedMicrophoneUID(std::nullopt);
    m_capture = std::make_unique<EnhancedHybridCapture>(&AudioServer::shared(), m_microphones.get());
    m_capture->onMicrophoneAudio = [this](const AudioBuffer &buffer) { m_mic.add(buffer, AudioSource::Microphone); };
    m_capture->onSpeakerAudio = [this](const AudioBuffer &buffer) { m_speaker.add(buffer, AudioSource::Speaker); };
    // Records the kind as it reads when the signal arrives, building the history that sawState()
    // searches.
    connect(m_capture.get(), &EnhancedHybridCapture::captureStateChanged, this, [this] { m_states << m_capture->captureStateKind(); });
}

// Capture ends first, so the removals below do not reach a running controller as lost devices. The
// defaults are restored last, because removing a sink or source that is the default makes the
// server pick another one.
void TestCaptureHybrid::cleanup()
{
    if (m_capture)
        m_capture->stopCapture();
    m_capture.reset();
    for (auto &player : m_players)
        finish(player);
    m_players.clear();
    for (int module : std::as_const(m_modules))
        unloadModule(module);
    m_modules.clear();
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("virt_speaker")});
    pactl({QStringLiteral("set-default-source"), QStringLiteral("virt_mic")});
}

// Waits with the event loop running, which work finishing on this thread needs. False means either
// a refused start or no answer within 20 s; the early return matters because result() on an
// unfinished future would block.
bool TestCaptureHybrid::start()
{
    QFuture<bool> started = m_capture->startOptimalCapture();
    if (!QTest::qWaitFor([&] { return started.isFinished(); }, 20000))
        return false;
    return started.result();
}

void TestCaptureHybrid::bothStreamsArriveAt48kHz()
{
    QVERIFY(start());
    QCOMPARE(m_capture->captureState(), EnhancedHybridCapture::CaptureState({Kind::CapturingBoth, {}}));

    // Speech into the microphone only: the system audio stays (relatively) silent.
    m_players.push_back(play(m_micSpeech, QStringLiteral("virt_mic_sink"), 4));
    // The 1.5 s on the timer give sound leaking into the speaker stream time to show before the
    // two peaks are compared.
    QTRY_VERIFY_WITH_TIMEOUT(peak(m_mic.samples) > 0.0f && m_mic.sinceFirst.elapsed() > 1500, 15000);
    // The limit is relative to the speech: with a microphone peak of 0.5, the speaker stream may
    // reach 0.005.
    QVERIFY(peak(m_speaker.samples) <= 0.01f * peak(m_mic.samples));

    // Then different speech into the speaker too, both captured at once.
    m_players.push_back(play(m_speakerSpeech, QString(), 3));
    QTRY_VERIFY_WITH_TIMEOUT(peak(m_speaker.samples) > 0.0f, 15000);
    // Over 3 s or more, the size of a single block hardly affects the measured rate.
    QTRY_VERIFY_WITH_TIMEOUT(m_speaker.sinceFirst.elapsed() > 3000 && m_mic.sinceFirst.elapsed() > 3000, 15000);

    for (const Received *stream : {&m_mic, &m_speaker}) {
        // Accepts 38400 to 57600 samples per second, wide enough for uneven delivery but narrow
        // enough to catch a stream running at 44100 × 2 or at half of 48000.
        QVERIFY2(stream->rate() > 48000 * 0.8 && stream->rate() < 48000 * 1.2, qPrintable(QStringLiteral("%1 samples/s").arg(stream->rate())));
        QVERIFY(!stream->wrongSource);
        QVERIFY(!stream->timeWentBack);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_capture->microphoneActive() && m_capture->speakerActive(), 5000);
    QVERIFY(m_capture->getCaptureStatus().startsWith(QStringLiteral("Capture State: capturingBoth\nQuality: High Quality (48kHz)")));
}

void TestCaptureHybrid::pauseStopsEverythingAndRestartPollsAgain()
{
    QVERIFY(start());
    QVERIFY(m_capture->isStatusPollRunning());
    // Kept to check below that a restart after a pause reuses this object instead of building
    // another.
    UniversalAudioCapture *first = m_capture->universalCapture();
    QTRY_VERIFY_WITH_TIMEOUT(m_mic.blocks > 0 && m_speaker.blocks > 0, 15000);

    m_capture->pauseCapture();
    // The state must be Idle as soon as pauseCapture() returns, although the streams may still be
    // closing.
    QCOMPARE(m_capture->captureStateKind(), Kind::Idle);
    QVERIFY(!m_capture->microphoneActive() && !m_capture->speakerActive());
    QVERIFY(!m_capture->isStatusPollRunning());
    // (the streams hand over what they hold, then close)
    QTRY_VERIFY(!m_capture->isHalting());
    // Counted after halting is over, since blocks handed over while closing are legitimate. The
    // wait that follows keeps the event loop running, so a stray later block would be delivered
    // and change the counts.
    const int micBlocks = m_mic.blocks;
    const int speakerBlocks = m_speaker.blocks;
    QTest::qWait(500);
    QCOMPARE(m_mic.blocks, micBlocks);
    QCOMPARE(m_speaker.blocks, speakerBlocks);

    QVERIFY(start());
    QCOMPARE(m_capture->universalCapture(), first);
    QVERIFY(m_capture->isStatusPollRunning());
    QTRY_VERIFY_WITH_TIMEOUT(m_mic.blocks > micBlocks && m_speaker.blocks > speakerBlocks, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_capture->microphoneActive(), 5000);

    m_capture->stopCapture();
    QCOMPARE(m_capture->captureStateKind(), Kind::Idle);
    QVERIFY(!m_capture->isStatusPollRunning());
    // (closed once what they held is handed over)
    QTRY_VERIFY(!first->isMicrophoneRunning() && !first->isSystemAudioRunning());
}

void TestCaptureHybrid::pauseDuringStartLeavesNothingRunning()
{
    // The event loop does not run between these two calls, so the pause arrives before any step of
    // the start that depends on it.
    QFuture<bool> started = m_capture->startOptimalCapture();
    m_capture->pauseCapture();
    QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 15000);
    QVERIFY(!started.result());
    // One more second lets a stream that opened late in spite of the pause reveal itself.
    QTest::qWait(1000);
    QCOMPARE(m_capture->captureStateKind(), Kind::Idle);
    QVERIFY(!m_capture->universalCapture()->isMicrophoneRunning());
    QVERIFY(!m_capture->universalCapture()->isSystemAudioRunning());
    QCOMPARE(m_mic.blocks, 0);
    QCOMPARE(m_speaker.blocks, 0);
}

void TestCaptureHybrid::refusedSystemAudioGivesMicrophoneOnly()
{
    QVERIFY(start());
    m_capture->stopCapture();
    // (the streams hand over what they held before they close: counted before the refused start)
    QTRY_VERIFY(!m_capture->isHalting());
    SystemAudioHandler *handler = m_capture->universalCapture()->systemAudioHandler();
    int settingsOpened = 0;
    QStringList errors;
    handler->checkScreenRecordingStatus = [] { return QtFuture::makeReadyFuture(PermissionState::Denied); };
    handler->openScreenRecordingSettings = [&settingsOpened] { ++settingsOpened; };
    // Drops what the first, permitted start delivered, so the zero checked below speaks for the
    // refused start alone.
    m_speaker.clear();

    // Refused system audio does not fail the start: it still reports true, with the microphone
    // alone.
    QVERIFY(start());
    QCOMPARE(m_capture->captureStateKind(), Kind::CapturingMicOnly);
    QCOMPARE(settingsOpened, 1);
    QCOMPARE(handler->permissionStatus(), PermissionState::Denied);
    QTRY_VERIFY_WITH_TIMEOUT(m_mic.blocks > 0, 15000);
    QCOMPARE(m_speaker.blocks, 0);
    QVERIFY(!m_capture->speakerActive());
}

void TestCaptureHybrid::failedChosenMicrophoneFallsBackAndKeepsTheChoice()
{
    m_modules << loadRemapMicrophone(QStringLiteral("quilm_flaky_mic"), QStringLiteral("FlakyMic"));
    QTRY_VERIFY_WITH_TIMEOUT(m_microphones->device(QStringLiteral("quilm_flaky_mic")).has_value(), 10000);
    m_microphones->selectMicrophone(m_microphones->device(QStringLiteral("quilm_flaky_mic")));

    // Removed before the device list has heard of it: the start still picks it, and fails on it.
    QVERIFY(unloadModule(m_modules.takeLast()));
    QVERIFY(start());
    QCOMPARE(m_capture->universalCapture()->microphoneSourceName(), QStringLiteral("virt_mic"));
    QCOMPARE(m_capture->captureStateKind(), Kind::CapturingBoth);
    // The fallback is used for capturing but not saved: the setting still names the removed
    // device.
    QCOMPARE(m_settings->selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("quilm_flaky_mic")));
    QTRY_VERIFY_WITH_TIMEOUT(m_mic.blocks > 0, 15000);
}

void TestCaptureHybrid::failedStartUndoesEverything()
{
    // A server object that was never connected: every stream it opens fails.
    PulseAudioServer unreachable;
    // A separate controller, declared after the server it points to and so destroyed before it.
    // The one made by init() stays unused here.
    EnhancedHybridCapture capture(&unreachable, m_microphones.get());
    m_settings->setSelectedMicrophoneUID(QStringLiteral("virt_mic"));
    QFuture<bool> started = capture.startOptimalCapture();
    QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 15000);
    QVERIFY(!started.result());
    QCOMPARE(capture.captureState(), EnhancedHybridCapture::CaptureState::failed(QStringLiteral("Failed to start dual capture")));
    QVERIFY(!capture.universalCapture()->isMicrophoneRunning());
    QVERIFY(!capture.universalCapture()->isSystemAudioRunning());
    QVERIFY(!capture.universalCapture()->isRecording());
    QCOMPARE(m_settings->selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("virt_mic")));
}

// `interim` is the state expected between loss and recovery: losing the microphone fails the
// capture, while losing system audio leaves the microphone running.
void TestCaptureHybrid::lostStreamIsReportedAndRecovered_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("interim");
    QTest::newRow("microphone stream killed") << "kill microphone" << int(Kind::Failed);
    QTest::newRow("chosen microphone unplugged") << "unplug microphone" << int(Kind::Failed);
    QTest::newRow("system audio stream killed") << "kill system audio" << int(Kind::CapturingMicOnly);
    QTest::newRow("output device removed") << "unplug output" << int(Kind::CapturingMicOnly);
}

void TestCaptureHybrid::lostStreamIsReportedAndRecovered()
{
    QFETCH(QString, how);
    QFETCH(int, interim);
    if (how == QStringLiteral("unplug microphone")) {
        m_modules << loadRemapMicrophone(QStringLiteral("quilm_usb_mic"), QStringLiteral("UsbMic"));
        QTRY_VERIFY_WITH_TIMEOUT(m_microphones->device(QStringLiteral("quilm_usb_mic")).has_value(), 10000);
        m_microphones->selectMicrophone(m_microphones->device(QStringLiteral("quilm_usb_mic")));
    } else if (how == QStringLiteral("unplug output")) {
        m_modules << loadNullSink(QStringLiteral("quilm_tmp_out"));
        QVERIFY(!pactl({QStringLiteral("set-default-sink"), QStringLiteral("quilm_tmp_out")}).isNull());
        // Starting before this process has heard of the new default could open the old output's
        // monitor, and removing the new sink would then cut nothing.
        QTRY_COMPARE_WITH_TIMEOUT(AudioServer::shared().defaultSinkMonitorName(), QStringLiteral("quilm_tmp_out.monitor"), 10000);
    }
    QVERIFY(start());
    QCOMPARE(m_capture->captureStateKind(), Kind::CapturingBoth);
    // Forgets the states passed through while starting, so that sawState() below can be satisfied
    // only by the loss.
    m_states.clear();

    if (how == QStringLiteral("kill microphone"))
        QVERIFY(killSourceOutput(sourceOutputIndex(QStringLiteral("Quilm microphone"))));
    else if (how == QStringLiteral("kill system audio"))
        QVERIFY(killSourceOutput(sourceOutputIndex(QStringLiteral("Quilm system audio"))));
    else
        QVERIFY(unloadModule(m_modules.takeLast()));

    // Removing the default output changes the default too: the system audio may follow it to the
    // new default before the old stream's end is reported, and then nothing was lost.
    SystemAudioCapture *systemAudio = m_capture->universalCapture()->systemAudioHandler()->audioCapture();
    // Evaluated anew at each call. Once the interim state has been seen it stays false, so a
    // reported loss is not mistaken for a smooth move to the new default.
    const auto followedTheDefault = [&] {
        return how == QStringLiteral("unplug output") && !sawState(Kind(interim)) && systemAudio->isCapturing()
               && systemAudio->monitorSource() == QStringLiteral("virt_speaker.monitor");
    };
    QTRY_VERIFY_WITH_TIMEOUT(sawState(Kind(interim)) || followedTheDefault(), 10000);
    if (interim == int(Kind::Failed))
        QVERIFY(!m_capture->microphoneActive());
    else if (!followedTheDefault())
        QVERIFY(!m_capture->speakerActive());
    // The test does nothing to bring the stream back: the controller has to return to both streams
    // by itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_capture->captureStateKind(), Kind::CapturingBoth, 20000);

    // Capture goes on, on the default devices, and the saved choice is still the user's.
    const int micBlocks = m_mic.blocks;
    const int speakerBlocks = m_speaker.blocks;
    QTRY_VERIFY_WITH_TIMEOUT(m_mic.blocks > micBlocks && m_speaker.blocks > speakerBlocks, 15000);
    QCOMPARE(m_capture->universalCapture()->microphoneSourceName(), QStringLiteral("virt_mic"));
    if (how == QStringLiteral("unplug microphone"))
        QCOMPARE(m_settings->selectedMicrophoneUID(), std::optional<QString>(QStringLiteral("quilm_usb_mic")));
}

void TestCaptureHybrid::systemAudioFollowsTheDefaultOutput()
{
    QVERIFY(start());
    // The same stream object is watched throughout; following the default shows as a change of its
    // monitorSource().
    SystemAudioCapture *stream = m_capture->universalCapture()->systemAudioHandler()->audioCapture();
    QCOMPARE(stream->monitorSource(), QStringLiteral("virt_speaker.monitor"));

    m_modules << loadNullSink(QStringLiteral("quilm_new_out"));
    QVERIFY(!pactl({QStringLiteral("set-default-sink"), QStringLiteral("quilm_new_out")}).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(stream->monitorSource(), QStringLiteral("quilm_new_out.monitor"), 10000);
    QVERIFY(stream->isCapturing());

    // With the earlier samples gone, a peak above zero must come from sound captured after the
    // move. The speech is played into the new sink by name, so hearing it shows that the stream
    // really listens there.
    m_speaker.clear();
    m_players.push_back(play(m_speakerSpeech, QStringLiteral("quilm_new_out"), 3));
    QTRY_VERIFY_WITH_TIMEOUT(peak(m_speaker.samples) > 0.0f, 15000);
    QCOMPARE(m_capture->captureStateKind(), Kind::CapturingBoth);
}

QTEST_GUILESS_MAIN(TestCaptureHybrid)
#include "tst_capture_hybrid.moc"
