// A meeting recorded end to end in the headless session: the control panel's logic starts the real
// capture, speech is played into the virtual microphone and then into the virtual speaker, the live
// transcript runs through the voice detector and the speech recognizer, and the saved record is
// checked on disk (both WAV files, "metadata.json", "records.json", the bubbles' positions), then
// re-transcribed. Run once with whisper.cpp on the tiny model and once with a scripted recognizer
// whose answers are known, so the saved texts and spans can be checked exactly.
#include "ActivityCoordinator.h"
#include "AudioRecordingBuffer.h"
#include "AudioServer.h"
#include "EnhancedHybridCapture.h"
#include "FakeRecognizer.h"
#include "FileStorageManager.h"
#include "NeuralVADProvider.h"
#include "RecordId.h"
#include "RecordingControlPanel.h"
#include "RecordingSessionWiring.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "RetranscriptionService.h"
#include "SessionRecordingBackend.h"
#include "SettingsManager.h"
#include "StreamingTranscriptionManager.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"
#include "WavDecoder.h"
#include "WhisperRecognizer.h"

#include <array>
#include <atomic>
#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>

namespace {

constexpr int fileRate = 48000;
// One phrase a side, without a pause inside, so each side's speech is one live bubble.
const QString micWords = QStringLiteral("Hello from my side of the meeting table today");
const QString speakerWords = QStringLiteral("The other side agrees with the plan for Friday");
// What the scripted recognizer hears in a later piece of a phrase that the voice detector broke up.
const QString laterWords = QStringLiteral("and more words");
const QString retranscribedWords = QStringLiteral("Heard once more");
// Peak levels of the two played sentences (room noise stays far below both).
constexpr float myPeak = 0.4f;
constexpr float theirPeak = 0.9f;

/** First and last sample from @p from on louder than @p level: where played speech sits in a file. */
std::pair<qint64, qint64> loudSpan(const QVector<float> &samples, qint64 from, float level)
{
    qint64 first = -1;
    qint64 last = -1;
    for (qint64 i = std::max<qint64>(from, 0); i < samples.size(); ++i) {
        if (std::abs(samples[i]) > level) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}

/** One segment over the whole window, so it overlaps every bubble that lies inside the file. */
QList<RecognitionResult> wholeWindow(const QVector<float> &samples16k, const QString &text)
{
    QList<RecognitionResult> results = FakeRecognizer::answer(text, QStringLiteral("en"));
    results.first().segments.first().start = 0.0;
    results.first().segments.first().end = double(samples16k.size()) / 16000.0;
    return results;
}

} // namespace

class TestRecordingSession : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_micSpeech;
    QString m_speakerSpeech;
    QString m_roomNoise;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_micSpeech = m_dir.filePath(QStringLiteral("mine.wav"));
        m_speakerSpeech = m_dir.filePath(QStringLiteral("theirs.wav"));
        m_roomNoise = m_dir.filePath(QStringLiteral("room.wav"));
        QVERIFY(TestSupport::roomNoiseToWav(m_roomNoise, 120, 0.008));
        const QString spoken = m_dir.filePath(QStringLiteral("spoken.wav"));
        const auto speak = [&](const QString &text, const QString &voice, float peak, const QString &path) {
            QVERIFY(TestSupport::speakToWav(text, spoken, fileRate, voice));
            const QString gain = QString::number(20.0 * std::log10(peak), 'f', 2);
            QCOMPARE(TestSupport::run(QStringLiteral("sox"), {spoken, path, QStringLiteral("norm"), gain}), 0);
        };
        speak(micWords, QStringLiteral("en"), myPeak, m_micSpeech);
        speak(speakerWords, QStringLiteral("en+f3"), theirPeak, m_speakerSpeech);
    }

    void cleanup()
    {
        ActivityCoordinator::shared().releaseRecording();
        TranscriberPool::setShared(nullptr);
        RecordsRepository::setShared(nullptr);
        FileStorageManager::setShared(nullptr);
        SettingsManager::setShared(nullptr);
    }

    void recordSaveAndRetranscribe_data()
    {
        QTest::addColumn<bool>("scripted");
        // The other side's last phrase is still in recognition when the user pauses and saves at once.
        QTest::addColumn<bool>("savedWhileRecognising");
        QTest::newRow("whisper.cpp, tiny model") << false << false;
        QTest::newRow("scripted recognizer") << true << false;
        QTest::newRow("scripted recognizer, save during recognition") << true << true;
    }

    void recordSaveAndRetranscribe()
    {
        QFETCH(bool, scripted);
        QFETCH(bool, savedWhileRecognising);

        // A fresh application data folder with its own settings, storage and record store.
        QTemporaryDir data;
        SettingsManager settings(data.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(&settings);
        settings.setRagAutoIndex(false);
        FileStorageManager storage(data.path());
        FileStorageManager::setShared(&storage);
        RecordsRepository repository(&storage);
        RecordsRepository::setShared(&repository);
        RecordingSaveService saveService(&storage, &repository);
        SessionRecordingBackend backend(&saveService, storage.recordingsURL());
        RecordingStateManager machine(&backend);

        // The recognizer: whisper.cpp on the tiny model, or a scripted one whose answers are known.
        std::atomic<bool> retranscribing = false;
        // With savedWhileRecognising, the other side's phrase is held in recognition until the save
        // has begun and waits for it.
        std::atomic<bool> holdRecognition = false;
        std::atomic<bool> releaseRecognition = false;
        std::atomic<int> heldCalls = 0;
        const auto letGo = qScopeGuard([&releaseRecognition] { releaseRecognition = true; });
        auto fake = std::make_shared<FakeRecognizer>();
        // A phrase broken up into pieces (a busy audio server can do that) yields its words once,
        // then words of its own for each later piece, as a real recognizer would.
        auto heard = std::make_shared<std::array<std::atomic<int>, 2>>();
        fake->onTranscribe = [&retranscribing, &holdRecognition, &releaseRecognition, &heldCalls, heard](const QVector<float> &samples,
                                                                                                          const DecodingOptions &) {
            if (retranscribing)
                return RecognizerOutcome<QList<RecognitionResult>>(wholeWindow(samples, retranscribedWords));
            if (holdRecognition) {
                ++heldCalls;
                QDeadlineTimer limit(60000);
                while (!releaseRecognition && !limit.hasExpired())
                    QThread::msleep(5);
            }
            // The two sides speak at different loudness, which is all this recognizer listens to; like
            // a real one, it hears nothing in a chunk of room noise alone.
            float peak = 0.0f;
            for (float v : samples)
                peak = std::max(peak, std::abs(v));
            if (peak > theirPeak - 0.15f)
                return RecognizerOutcome<QList<RecognitionResult>>(
                    FakeRecognizer::answer((*heard)[1]++ == 0 ? speakerWords : laterWords, QStringLiteral("en")));
            if (peak > myPeak / 2)
                return RecognizerOutcome<QList<RecognitionResult>>(
                    FakeRecognizer::answer((*heard)[0]++ == 0 ? micWords : laterWords, QStringLiteral("en")));
            return RecognizerOutcome<QList<RecognitionResult>>(QList<RecognitionResult>{});
        };
        fake->onDetect = [](const QVector<float> &) {
            return RecognizerOutcome<LanguageDetection>(LanguageDetection{QStringLiteral("en"), {{QStringLiteral("en"), -0.1f}}});
        };
        TranscriberPool pool([&](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
            if (scripted)
                return std::shared_ptr<SpeechRecognizer>(fake);
            auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_MULTI), 2);
            if (auto *failure = std::get_if<RecognizerError>(&created))
                return *failure;
            return std::shared_ptr<SpeechRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
        });
        TranscriberPool::setShared(&pool);
        pool.loadSelectedModel();
        QTRY_VERIFY_WITH_TIMEOUT(pool.isRecognizerReady(), 60000);

        // The window's objects, wired as the main screen wires them.
        StreamingTranscriptionManager transcription(pool, std::make_shared<NeuralVADProvider>(QStringLiteral(QUILM_VAD_MODEL)));
        EnhancedHybridCapture capture;
        RecordingSessionWiring wiring(&machine, &backend.audioBuffer());
        wiring.setCapture(&capture);
        wiring.setTranscriptionManager(&transcription);
        RecordingControlPanel panel(&machine);
        panel.setCapture(&capture);
        panel.setModelReady(true);
        panel.setupStateCallbacks();

        // Record: the microphone side speaks first, then the other side through the speaker.
        // A real microphone is never digitally silent: its noise floor is what lets the voice
        // detector see the end of each phrase.
        QProcess room;
        room.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_roomNoise});
        QVERIFY(room.waitForStarted(5000));
        // The test's own clocks around the recording: the file's length is checked against them,
        // not against the counter it is measured from.
        // The capture's own connection to the audio server, opened just above: in the application it
        // has long been up by the time the speech model has loaded and Record can be clicked.
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 15000);
        QElapsedTimer outerClock;
        outerClock.start();
        panel.handlePrimaryAction();
        QTRY_COMPARE_WITH_TIMEOUT(machine.state().kind(), RecordingState::Kind::recording, 20000);
        QElapsedTimer innerClock;
        innerClock.start();
        QTRY_VERIFY(capture.microphoneActive());
        // Two seconds of the room before anyone speaks.
        QTRY_VERIFY_WITH_TIMEOUT(backend.audioBuffer().currentMicSampleIndex() >= 2 * fileRate, 15000);
        // Where each side's speech is looked for in its file: from where the file stood when it was
        // played (audio left in the server by an earlier program may come before).
        const qint64 micPlayedAt = backend.audioBuffer().currentMicSampleIndex();
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        const auto hasBubble = [&](AudioSource source) {
            for (const Transcription &t : transcription.transcriptions())
                if (t.source == source)
                    return true;
            return false;
        };
        // The audio server delivers the played speech with some delay: wait until nothing waits to be
        // recognised and the recognizer has had nothing new to do for a while. whisper.cpp may run
        // behind real time on a small machine (the queue then drops the oldest chunks), so with it
        // the meeting only goes on after a pause.
        const auto settled = [&] {
            QElapsedTimer waited;
            waited.start();
            qsizetype calls = -1;
            int quietMs = 0;
            while (waited.elapsed() < 60000) {
                QTest::qWait(100);
                // what the recognizer was handed so far (whisper.cpp's answers are not known ahead)
                const qsizetype now = scripted ? fake->calls().size() : transcription.transcriptions().size();
                const TranscriptionWorker *worker = pool.transcriptionWorker();
                const bool idle = pool.transcriptionQueue().isEmpty() && (!worker || worker->isIdle());
                quietMs = idle && now == calls ? quietMs + 100 : 0;
                calls = now;
                if (quietMs >= 2500)
                    return true;
            }
            return false;
        };
        QVERIFY(settled());
        if (scripted)
            QVERIFY(hasBubble(AudioSource::Microphone));
        const qint64 speakerPlayedAt = backend.audioBuffer().currentSpeakerSampleIndex();
        holdRecognition = savedWhileRecognising;
        TestSupport::playInto(QStringLiteral("virt_speaker"), m_speakerSpeech);
        if (savedWhileRecognising) {
            // The phrase has been played; its chunk is cut by the voice detector or by the pause,
            // and its recognition is held until the save waits for it.
            QVERIFY(!hasBubble(AudioSource::Speaker));
        } else {
            QVERIFY(settled());
            if (scripted)
                QVERIFY(hasBubble(AudioSource::Speaker));
        }

        room.kill();
        room.waitForFinished(5000);

        // Pause (capture first, then the recording), then save from the paused state.
        const double innerSeconds = innerClock.elapsed() / 1000.0;
        panel.handlePrimaryAction();
        const double outerSeconds = outerClock.elapsed() / 1000.0;
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::paused);
        QVERIFY(!capture.microphoneActive());
        panel.save();
        if (savedWhileRecognising) {
            // The save waits while the phrase is in recognition, then keeps its words.
            QTRY_VERIFY_WITH_TIMEOUT(heldCalls > 0, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(machine.state().kind(), RecordingState::Kind::saving, 10000);
            // However long the phrase takes (here until it is let go), the save does not go on without it.
            QVERIFY2(!QTest::qWaitFor([&] { return machine.state().kind() != RecordingState::Kind::saving; }, 2000),
                     "the save went on while the last phrase was still in recognition");
            releaseRecognition = true;
        }
        QTRY_COMPARE_WITH_TIMEOUT(machine.state().kind(), RecordingState::Kind::saved, 30000);
        // The delayed return to idle starts a fresh live session.
        QTRY_COMPARE_WITH_TIMEOUT(machine.state().kind(), RecordingState::Kind::idle, 5000);
        QVERIFY(!transcription.isSessionEnded());
        capture.stopCapture();

        // The record as a fresh store reads it from disk.
        RecordsRepository reread(&storage);
        QCOMPARE(reread.records().size(), 1);
        const VoiceRecord record = reread.records().first();
        QVERIFY(RecordId::isValid(record.id));
        QVERIFY(record.hasSpeakerAudio);
        QCOMPARE(record.sampleRate, fileRate);
        QVERIFY2(record.durationMs >= 8000, qPrintable(QString::number(record.durationMs)));
        QVERIFY(record.fileSizeBytes > 0);
        QVERIFY(!record.title.isEmpty());

        QFile index(storage.recordsIndexURL());
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QByteArray indexBytes = index.readAll();
        QJsonParseError parseError;
        QJsonDocument::fromJson(indexBytes, &parseError);
        QCOMPARE(parseError.error, QJsonParseError::NoError);
        QVERIFY(indexBytes.contains(record.id.toUtf8()));
        const QString folder = storage.recordDirectory(record.id);
        QFile metadata(QDir(folder).filePath(QStringLiteral("metadata.json")));
        QVERIFY(metadata.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(metadata.readAll()).object().value(QStringLiteral("id")).toString(), record.id);

        // Both files: canonical 48 kHz 16-bit mono, as long as the recording ran while not paused.
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(QDir(folder).filePath(QStringLiteral("mic.wav")));
        const TestSupport::WavHeader speaker = TestSupport::readWavHeader(QDir(folder).filePath(QStringLiteral("speaker.wav")));
        const QVector<float> micData = TestSupport::readWav(QDir(folder).filePath(QStringLiteral("mic.wav")));
        const QVector<float> speakerData = TestSupport::readWav(QDir(folder).filePath(QStringLiteral("speaker.wav")));
        for (const auto &[file, data] : {std::pair{&mic, &micData}, std::pair{&speaker, &speakerData}}) {
            QVERIFY(file->canonical);
            QCOMPARE(file->sampleRate, fileRate);
            QCOMPARE(qsizetype(file->samples), data->size());
        }
        const double micSeconds = double(mic.samples) / fileRate;
        // The microphone ran while the recording did: at most the capture's start-up and the
        // server's latency short of it, never longer than the time from the click to the pause.
        QVERIFY2(micSeconds > innerSeconds - 1.5 && micSeconds <= outerSeconds + 0.1,
                 qPrintable(QStringLiteral("%1 s of microphone in a recording of %2..%3 s").arg(micSeconds).arg(innerSeconds).arg(outerSeconds)));
        QVERIFY(speaker.samples > 2 * fileRate && speaker.samples <= mic.samples + fileRate / 2);
        const auto [micSpeechStart, micSpeechEnd] = loudSpan(micData, micPlayedAt, myPeak / 2);
        const auto [speakerSpeechStart, speakerSpeechEnd] = loudSpan(speakerData, speakerPlayedAt, theirPeak / 2);
        QVERIFY2(micSpeechStart > micPlayedAt && speakerSpeechStart > speakerPlayedAt, "the played speech is not in the files");

        // Every bubble lies inside its own file.
        for (const TranscriptionBubble &bubble : record.transcriptionBubbles) {
            const qint64 length = bubble.source == QLatin1String("microphone") ? mic.samples : speaker.samples;
            QVERIFY2(bubble.startSampleIndex >= 0 && bubble.startSampleIndex < bubble.endSampleIndex
                         && bubble.endSampleIndex <= length,
                     qPrintable(QStringLiteral("%1: %2..%3 of %4").arg(bubble.source).arg(bubble.startSampleIndex).arg(bubble.endSampleIndex).arg(length)));
            QVERIFY(bubble.startMs <= bubble.endMs);
        }

        if (scripted) {
            // Each side's turn, with the recognizer's words, spanning where the speech is. A busy
            // audio server can break a phrase up, and each piece of it is a bubble of its own; the
            // pieces of a side follow each other and together cover its speech.
            QString bubbles;
            for (const TranscriptionBubble &bubble : record.transcriptionBubbles)
                bubbles += QStringLiteral("\n  %1 %2..%3 (%4..%5 ms): %6").arg(bubble.source).arg(bubble.startSampleIndex)
                               .arg(bubble.endSampleIndex).arg(bubble.startMs).arg(bubble.endMs).arg(bubble.text);
            QVERIFY(!record.transcriptionBubbles.isEmpty());
            QList<const TranscriptionBubble *> mine;
            QList<const TranscriptionBubble *> theirs;
            for (const TranscriptionBubble &bubble : record.transcriptionBubbles)
                (bubble.source == QLatin1String("microphone") ? mine : theirs) << &bubble;
            QVERIFY2(!mine.isEmpty() && !theirs.isEmpty(), qPrintable(bubbles));
            QVERIFY2(record.transcriptionBubbles.first().source == QLatin1String("microphone")
                         && record.transcriptionBubbles.last().source == QLatin1String("speaker"),
                     qPrintable(bubbles));
            // A side's words, in order: its phrase, then what later pieces of it added.
            const auto sideText = [](const QList<const TranscriptionBubble *> &side) {
                QStringList texts;
                for (const TranscriptionBubble *bubble : side)
                    texts << bubble->text;
                return texts.join(u' ');
            };
            const QRegularExpression laterPieces(QStringLiteral("(\\s+and more words)*$"), QRegularExpression::CaseInsensitiveOption);
            QVERIFY2(QString(sideText(mine)).remove(laterPieces) == micWords, qPrintable(bubbles));
            QVERIFY2(QString(sideText(theirs)).remove(laterPieces) == speakerWords, qPrintable(bubbles));
            QCOMPARE(record.title, QStringLiteral("Hello from my side of the")); // its first six words
            QCOMPARE(record.language, std::optional<QString>(QStringLiteral("en")));
            const qint64 slack = fileRate; // the detector's onset padding and block granularity
            for (const auto &[side, start, end] : {std::tuple{&mine, micSpeechStart, micSpeechEnd},
                                                   std::tuple{&theirs, speakerSpeechStart, speakerSpeechEnd}}) {
                const TranscriptionBubble *first = side->first();
                const TranscriptionBubble *last = side->last();
                QVERIFY2(first->startSampleIndex >= start - slack && first->startSampleIndex <= start + slack / 4,
                         qPrintable(QStringLiteral("%1 starts at %2, its speech at %3").arg(first->source).arg(first->startSampleIndex).arg(start)));
                QVERIFY2(last->endSampleIndex >= end - slack / 4,
                         qPrintable(QStringLiteral("%1 ends at %2, its speech at %3").arg(last->source).arg(last->endSampleIndex).arg(end) + bubbles));
                for (qsizetype i = 1; i < side->size(); ++i)
                    QVERIFY((*side)[i - 1]->endSampleIndex <= (*side)[i]->startSampleIndex + slack / 4);
            }
            QVERIFY(mine.first()->startMs < theirs.first()->startMs);
        }

        // Re-transcription of the saved record from its files, stored back into the record store.
        retranscribing = true;
        QVERIFY(RetranscriptionService::shared().canRetranscribe(record) || record.transcriptionBubbles.isEmpty());
        QList<QPair<int, int>> steps;
        QFuture<RetranscriptionService::Outcome> run = RetranscriptionService::shared().retranscribeAndSave(
            record, [&steps](int step, int total) { steps << qMakePair(step, total); });
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 240000);
        const RetranscriptionService::Outcome outcome = run.result();
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error));
        QCOMPARE(outcome.filesTranscribed, 2);
        QTRY_COMPARE(steps, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
        QCOMPARE(outcome.bubbles.size(), record.transcriptionBubbles.size());
        if (scripted) {
            QCOMPARE(outcome.updatedCount, int(record.transcriptionBubbles.size()));
            for (const TranscriptionBubble &bubble : outcome.bubbles)
                QCOMPARE(bubble.text, retranscribedWords);
        }
        RecordsRepository afterRetranscription(&storage);
        const std::optional<VoiceRecord> stored = afterRetranscription.record(record.id);
        QVERIFY(stored);
        QCOMPARE(stored->transcriptionBubbles.size(), outcome.bubbles.size());
        for (qsizetype i = 0; i < outcome.bubbles.size(); ++i) {
            QCOMPARE(stored->transcriptionBubbles[i].text, outcome.bubbles[i].text);
            QCOMPARE(stored->transcriptionBubbles[i].startSampleIndex, record.transcriptionBubbles[i].startSampleIndex);
        }
    }
};

QTEST_MAIN(TestRecordingSession)
#include "tst_recordingsession.moc"
