// The session wiring: blocks from the capture pass the real echo-cancelling pipeline into the
// recording buffer's WAV files only while a recording runs, and a reset reconnects the capture.
#include "ActivityCoordinator.h"
#include "ConversationFlowController.h"
#include "FakeRecognizer.h"
#include "FileStorageManager.h"
#include "FakeSuggestionGenerator.h"
#include "Installed.h"
#include "EnhancedHybridCapture.h"
#include "RecordingControlPanel.h"
#include "RecordingSessionWiring.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "SessionRecordingBackend.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"
#include "VADProviding.h"

#include "AudioRecordingBuffer.h"
#include "AudioServer.h"

#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace {

// A voice detector that only counts how often its stream state is cleared.
class CountingVAD : public VADProviding
{
public:
    int resets = 0;
    bool initialize(QString *) override { return true; }
    std::variant<VADResult, VADError> process(const QVector<float> &) override { return VADResult(0.0f, 0.6f); }
    bool isInitialized() const override { return true; }
    void resetStreams() override { ++resets; }
};

// A detector that never loads, so the level rule decides what is speech.
class UnloadableVAD : public VADProviding
{
public:
    bool initialize(QString *) override { return false; }
    std::variant<VADResult, VADError> process(const QVector<float> &) override { return VADError::ModelNotLoaded; }
    bool isInitialized() const override { return false; }
};

} // namespace

class TestWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Outside the throw-away session it switches the default output of the audio server: the user's own.
        QVERIFY2(TestSupport::insideTestSession(), "run inside scripts/session, never on a desktop of its own");
        QStandardPaths::setTestModeEnabled(true);
    }

    void audioReachesTheFilesOnlyWhileRecording()
    {
        QTemporaryDir dir;
        SessionRecordingBackend backend(nullptr, dir.path());
        RecordingStateManager machine(&backend);
        EnhancedHybridCapture capture;
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        wiring.setCapture(&capture);
        QVERIFY(capture.onMicrophoneAudio && capture.onSpeakerAudio);

        const auto mic = [&](float v) {
            capture.onMicrophoneAudio(AudioBuffer(QVector<float>(4800, v), QDateTime::currentDateTimeUtc(), AudioSource::Microphone));
        };
        const auto speaker = [&] {
            capture.onSpeakerAudio(AudioBuffer(QVector<float>(4800, 0.2f), QDateTime::currentDateTimeUtc(), AudioSource::Speaker));
        };
        mic(0.1f); // idle: not recorded
        machine.perform(RecordingAction::start);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::recording);
        const QString folder = backend.audioBuffer().recordFolder();
        for (int i = 0; i < 5; ++i) {
            mic(0.1f);
            speaker();
        }
        machine.perform(RecordingAction::pause);
        mic(0.1f); // paused: not recorded
        QCOMPARE(backend.audioBuffer().currentMicSampleIndex(), 5 * 4800);
        QCOMPARE(backend.audioBuffer().currentSpeakerSampleIndex(), 5 * 4800);

        capture.onMicrophoneAudio = nullptr; // as if another view had taken the capture over
        machine.perform(RecordingAction::discard);
        QTRY_VERIFY(!QFileInfo::exists(folder));
        // The reset after the discard connected the capture again.
        QVERIFY(capture.onMicrophoneAudio && capture.onSpeakerAudio);
        ActivityCoordinator::shared().releaseRecording();
    }

    // The GUI thread is busy for a second while the microphone goes on capturing, and then the
    // recording is paused the way a quit pauses it: the recording first, the capture after. What
    // was captured in that second is written before the files stop, not dropped with the streams.
    void aPauseKeepsWhatABusyThreadHeldBack()
    {
        QTemporaryDir dir;
        const QString noise = dir.filePath(QStringLiteral("noise.wav"));
        QVERIFY(TestSupport::roomNoiseToWav(noise, 30, 0.1));
        AudioServer::shared().start();
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 15000);
        SessionRecordingBackend backend(nullptr, dir.filePath(QStringLiteral("recordings")));
        RecordingStateManager machine(&backend);
        EnhancedHybridCapture capture;
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        wiring.setCapture(&capture);
        RecordingControlPanel panel(&machine);
        panel.setCapture(&capture);
        panel.setModelReady(true);
        panel.setupStateCallbacks();
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), noise});
        QVERIFY(player.waitForStarted(5000));
        const auto stopPlayer = qScopeGuard([&player] {
            player.kill();
            player.waitForFinished(5000);
        });
        panel.handlePrimaryAction();
        QTRY_COMPARE_WITH_TIMEOUT(machine.state().kind(), RecordingState::Kind::recording, 20000);
        const AudioRecordingBuffer &buffer = backend.audioBuffer();
        QTRY_VERIFY_WITH_TIMEOUT(buffer.currentMicSampleIndex() >= AudioRecordingBuffer::sampleRate / 2, 15000);

        const qint64 before = buffer.currentMicSampleIndex();
        QElapsedTimer busy;
        busy.start();
        QThread::msleep(1000);
        const qint64 busyMs = busy.elapsed();
        QCOMPARE(buffer.currentMicSampleIndex(), before);
        machine.perform(RecordingAction::pause);
        // (the files stop once the capture has handed over what it held)
        QTRY_VERIFY_WITH_TIMEOUT(!buffer.isRecording(), 15000);
        const qint64 kept = buffer.currentMicSampleIndex() - before;
        // Half the busy time at least (a loaded machine may read late); without the hand-over none.
        QVERIFY2(kept >= busyMs * AudioRecordingBuffer::sampleRate / 1000 / 2,
                 qPrintable(QStringLiteral("%1 samples kept for %2 ms busy").arg(kept).arg(busyMs)));
        QTRY_COMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
        machine.perform(RecordingAction::discard);
        ActivityCoordinator::shared().releaseRecording();
    }

    // Headphones as the new default output switch echo cancellation off; back to the loudspeaker,
    // it is on again. Each change of default device also clears the voice detector's state, which
    // belongs to the stream that was moved.
    void defaultOutputChangeSwitchesEchoCancellation()
    {
        RecordingStateManager machine;
        RecordingSessionWiring wiring(&machine, nullptr);
        auto detector = std::make_shared<CountingVAD>();
        StreamingTranscriptionManager transcription(TranscriberPool::shared(), detector);
        wiring.setTranscriptionManager(&transcription);
        AudioServer &server = AudioServer::shared();
        server.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.isReady(), 10000);
        QByteArray module;
        QCOMPARE(TestSupport::run(QStringLiteral("pactl"),
                                  {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                   QStringLiteral("sink_name=quilm_test_phones"),
                                   QStringLiteral("sink_properties=device.description=USB-Headphones")},
                                  &module),
                 0);
        const auto setDefault = [](const QString &sink) {
            QCOMPARE(TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sink}), 0);
        };
        const int resetsBefore = detector->resets;
        setDefault(QStringLiteral("quilm_test_phones"));
        QTRY_VERIFY_WITH_TIMEOUT(!wiring.audioPipeline().echoCancellationActive(), 10000);
        QTRY_VERIFY(detector->resets > resetsBefore);
        const int resetsWithPhones = detector->resets;
        setDefault(QStringLiteral("virt_speaker"));
        QTRY_VERIFY_WITH_TIMEOUT(wiring.audioPipeline().echoCancellationActive(), 10000);
        QTRY_VERIFY(detector->resets > resetsWithPhones);
        TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::fromUtf8(module).trimmed()});
    }

    // The last speech is still in recognition when the recording is saved. The user's save shows
    // the save in progress (the saving state, whose notice the panel shows) for as long as the
    // recognition takes and keeps its text; a quit's save, or a quit during the user's save, waits
    // no longer than the quit's limit and marks the record's transcript incomplete instead. Speech
    // dropped from the full recognition queue earlier marks it too; a save that got every text does
    // not. A quit while recording pauses first, and its pause hands the last speech to recognition a
    // turn later: a GUI thread held in between (the quit's next step waiting for a thread) must
    // not let the save take the idle recognizer for a finished transcript.
    void savedWithoutTheLastSpeechIsMarkedIncomplete_data()
    {
        QTest::addColumn<bool>("recognitionHeld");
        QTest::addColumn<bool>("chunkDropped");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<int>("quitLimitMs");
        QTest::addColumn<bool>("lastSpeechKept");
        QTest::newRow("quit, last speech still in recognition") << true << false << "quit" << 300 << false;
        QTest::newRow("quit, every text in") << false << false << "quit" << 300 << true;
        QTest::newRow("quit, a chunk dropped from the full queue") << false << true << "quit" << 300 << true;
        QTest::newRow("save waits for the last speech") << true << false << "save" << 300 << true;
        QTest::newRow("quit during the save's wait") << true << false << "save then quit" << 300 << false;
        QTest::newRow("quit while recording, the pause's hand-over late") << false << false << "late hand-over" << 4000 << true;
        QTest::newRow("quit while recording, the hand-over later than the quit's limit") << false << false << "late hand-over" << 300 << false;
    }
    void savedWithoutTheLastSpeechIsMarkedIncomplete()
    {
        QFETCH(bool, recognitionHeld);
        QFETCH(bool, chunkDropped);
        QFETCH(QString, stop);
        QFETCH(int, quitLimitMs);
        QFETCH(bool, lastSpeechKept);
        QTemporaryDir dir;
        FileStorageManager storage(dir.path());
        RecordsRepository repository(&storage);
        RecordingSaveService service(&storage, &repository);
        SessionRecordingBackend backend(&service, storage.recordingsURL());
        RecordingStateManager machine(&backend);
        // The user's save waits as long as the recognition takes here: only the quit can end it.
        machine.setSettleLimitMs(3600 * 1000);

        auto recognizer = std::make_shared<FakeRecognizer>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        recognizer->onTranscribe = [calls](const QVector<float> &, const DecodingOptions &) {
            return FakeRecognizer::answer(++*calls == 1 ? QStringLiteral("The first phrase") : QStringLiteral("The lost phrase"),
                                          QStringLiteral("en"));
        };
        TranscriberPool pool([recognizer](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            return std::shared_ptr<SpeechRecognizer>(recognizer);
        });
        TranscriberPool::setShared(&pool);
        auto unset = qScopeGuard([] { TranscriberPool::setShared(nullptr); });
        StreamingTranscriptionManager transcription(pool, std::make_shared<UnloadableVAD>());
        QFuture<QString> loaded = pool.switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY(loaded.isFinished());
        QTRY_VERIFY(transcription.isModelReady());
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        wiring.setTranscriptionManager(&transcription);

        machine.perform(RecordingAction::start);
        auto release = qScopeGuard([] { ActivityCoordinator::shared().releaseRecording(); });
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::recording);
        const auto speak = [&wiring](float level, int blocks) {
            for (int i = 0; i < blocks; ++i)
                wiring.audioPipeline().onSpeakerAudio(
                    AudioBuffer(QVector<float>(4800, level), QDateTime::currentDateTimeUtc(), AudioSource::Speaker));
        };
        speak(0.05f, 12);
        speak(0.0f, 15); // the pause cuts the chunk
        QTRY_COMPARE(backend.audioBuffer().bubbles().size(), 1);

        QSemaphore gate;
        int sent = 2;
        if (chunkDropped) {
            // Seven phrases while the first of them is in recognition: five wait, one is dropped.
            recognizer->gate = &gate;
            for (int i = 0; i < 7; ++i) {
                speak(0.05f, 12);
                speak(0.0f, 15);
            }
            QTRY_COMPARE(transcription.droppedChunkCount(), 1);
            gate.release(7);
            QTRY_VERIFY(pool.transcriptionWorker()->isIdle());
            recognizer->gate = nullptr;
            sent += 6;
        }
        if (recognitionHeld)
            recognizer->gate = &gate;
        auto open = qScopeGuard([&gate, &recognizer] {
            gate.release(100);
            recognizer->gate = nullptr;
        });
        speak(0.05f, 12);
        bool saved = false;
        const auto quit = [&machine, &saved, quitLimitMs] { machine.saveBeforeQuit([&saved] { saved = true; }, quitLimitMs); };
        if (stop == QLatin1String("late hand-over")) {
            // The last speech is still the session's pending audio: the quit's pause flushes it
            // as a chunk in its handler, a turn of the event loop after the save has begun. A GUI
            // thread held in between (the quit's next step waiting for a thread) lets the save's
            // look at the recognizer come first; here the handler comes half a second late.
            const std::function<void()> handOver = machine.onRecordingPaused;
            machine.onRecordingPaused = [handOver] { QTimer::singleShot(500, handOver); };
            quit();
        } else {
            machine.perform(RecordingAction::pause); // flushes the last speech as a chunk
            QTRY_COMPARE(recognizer->calls().size(), sent);
        }
        if (stop == QLatin1String("quit")) {
            quit();
        } else if (stop != QLatin1String("late hand-over")) {
            machine.perform(RecordingAction::save);
            QCOMPARE(machine.state().kind(), RecordingState::Kind::saving);
            // The recognition is held: the save goes on showing itself, with nothing written yet.
            for (int turn = 0; turn < 20; ++turn)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCOMPARE(machine.state().kind(), RecordingState::Kind::saving);
            QVERIFY(repository.records().isEmpty());
            if (stop == QLatin1String("save"))
                gate.release();
            else
                quit();
        }
        QTRY_VERIFY_WITH_TIMEOUT(machine.state().kind() == RecordingState::Kind::saved, 60000);
        QVERIFY(stop == QLatin1String("save") || saved);
        gate.release();
        QTRY_VERIFY(pool.transcriptionWorker()->isIdle());
        recognizer->gate = nullptr;

        const bool incomplete = !lastSpeechKept || chunkDropped;
        QCOMPARE(repository.records().size(), 1);
        const VoiceRecord record = repository.records().first();
        QStringList texts;
        for (const TranscriptionBubble &bubble : record.transcriptionBubbles)
            texts << bubble.text;
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("lost phrase"), Qt::CaseInsensitive) == lastSpeechKept,
                 qPrintable(texts.join('|')));
        QCOMPARE(record.transcriptIncomplete, incomplete);
        // what the record's folder holds says the same
        RecordsRepository reread(&storage);
        QCOMPARE(reread.record(record.id)->transcriptIncomplete, incomplete);
    }

    // A recording's blocks reach the live session's flow controller, one level per block of each
    // stream: the user's speech takes the floor, and the other side's then leaves it with the user.
    void aRecordingsBlocksDriveTheFlowController()
    {
        QTemporaryDir dir;
        SessionRecordingBackend backend(nullptr, dir.path());
        RecordingStateManager machine(&backend);
        EnhancedHybridCapture capture;
        StreamingTranscriptionManager transcription;
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        wiring.setCapture(&capture);
        wiring.setTranscriptionManager(&transcription);
        const ConversationFlowController &flow = transcription.flowController();
        QCOMPARE(flow.currentState(), SpeechState::Silence);

        machine.perform(RecordingAction::start);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::recording);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        capture.onMicrophoneAudio(AudioBuffer(QVector<float>(4800, 0.2f), now, AudioSource::Microphone));
        QCOMPARE(flow.currentState(), SpeechState::UserSpeaking);
        QCOMPARE(flow.recentUserLevels().size(), 1);
        QVERIFY(flow.userActivityLevel() > ConversationFlowController::speechThreshold);
        capture.onSpeakerAudio(AudioBuffer(QVector<float>(4800, 0.2f), now, AudioSource::Speaker));
        QCOMPARE(flow.recentSystemLevels().size(), 1);
        QVERIFY(flow.systemActivityLevel() > ConversationFlowController::speechThreshold);
        QVERIFY(flow.lastSystemActivity().has_value());
        QCOMPARE(flow.currentState(), SpeechState::UserSpeaking);

        machine.perform(RecordingAction::pause);
        machine.perform(RecordingAction::discard);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::idle);
        ActivityCoordinator::shared().releaseRecording();
    }

    // Transcript updates feed the suggestions and the saved bubbles; the recording's end and reset
    // end and restart the suggestion session without a record id or meeting context.
    void transcriptAndSessionsReachTheSuggestions()
    {
        QTemporaryDir dir;
        SessionRecordingBackend backend(nullptr, dir.path());
        RecordingStateManager machine(&backend);
        EnhancedHybridCapture capture;
        StreamingTranscriptionManager transcription;
        // the wiring takes the suggestion generator the application installed
        FakeSuggestionGenerator suggestions;
        Installed<SuggestionGenerating>::set(&suggestions);
        auto uninstall = qScopeGuard([] { Installed<SuggestionGenerating>::set(nullptr); });
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        QCOMPARE(wiring.suggestionGenerator(), &suggestions);
        wiring.setCapture(&capture);
        wiring.setTranscriptionManager(&transcription);
        wiring.setupConnections(); // again, as a view shown anew does: still one handler per callback
        QVERIFY(transcription.onTranscriptionUpdate);

        machine.perform(RecordingAction::start);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::recording);
        AudioRecordingBuffer &buffer = backend.audioBuffer();
        buffer.detectedLanguage = QStringLiteral("de");

        const QDateTime now = QDateTime::currentDateTimeUtc();
        capture.onMicrophoneAudio(AudioBuffer(QVector<float>(4800, 0.1f), now, AudioSource::Microphone));
        capture.onSpeakerAudio(AudioBuffer(QVector<float>(4800, 0.1f), now, AudioSource::Speaker));
        // A system-audio block on the microphone path is neither transcribed nor written.
        wiring.audioPipeline().onProcessedAudio(AudioBuffer(QVector<float>(4800, 0.1f), now, AudioSource::Speaker));
        QCOMPARE(buffer.currentMicSampleIndex(), 4800);
        QCOMPARE(buffer.currentSpeakerSampleIndex(), 4800);

        transcription.onTranscriptionUpdate({});
        QCOMPARE(suggestions.requests.size(), 1); // asked even for an empty transcript
        QVERIFY(buffer.bubbles().isEmpty());
        transcription.onTranscriptionUpdate({Transcription(QStringLiteral("Hello there"), AudioSource::Microphone, now)});
        QCOMPARE(suggestions.requests.size(), 2);
        QCOMPARE(suggestions.requests.last().transcriptSize, 1);
        QVERIFY(!suggestions.requests.last().withContext);
        QCOMPARE(buffer.bubbles().size(), 1);
        QCOMPARE(buffer.bubbles().first().text, QStringLiteral("Hello there"));
        // No language is settled in the live session: the recording keeps the one it has.
        QVERIFY(!suggestions.requests.last().language);
        QCOMPARE(buffer.detectedLanguage, std::optional<QString>(QStringLiteral("de")));

        machine.perform(RecordingAction::pause);
        machine.perform(RecordingAction::discard);
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::idle);
        QCOMPARE(suggestions.events, (QStringList{QStringLiteral("clear"), QStringLiteral("start(none,none)")}));
        ActivityCoordinator::shared().releaseRecording();
    }
};

QTEST_MAIN(TestWiring)
#include "tst_wiring.moc"
