#include "AudioLevelCalculator.h"
#include "ConversationFlowController.h"
#include "FakeRecognizer.h"
#include "SettingsManager.h"
#include "StreamingTranscriptionManager.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"
#include "VADProviding.h"
#include "NeuralVADProvider.h"
#include "TestSupport.h"
#include "TranscriptionQueue.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

namespace {

// A detector that never loads, so the level rule decides speech (as before the model is ready).
class UnloadableVAD : public VADProviding
{
public:
    bool initialize(QString *error) override
    {
        if (error)
            *error = QStringLiteral("no model in tests");
        return false;
    }
    std::variant<VADResult, VADError> process(const QVector<float> &) override { return VADError::ModelNotLoaded; }
    bool isInitialized() const override { return false; }
};

/** The test's clock: blocks are stamped with it as capture stamps them with the time they were heard. */
const QDateTime *g_now = nullptr;

AudioBuffer block(AudioSource source, float level, double seconds = 0.1)
{
    return AudioBuffer(QVector<float>(qsizetype(seconds * 48000), level), g_now ? *g_now : QDateTime::currentDateTimeUtc(), source);
}

const QDateTime t0 = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);

QDateTime at(double seconds)
{
    return t0.addMSecs(qint64(std::llround(seconds * 1000)));
}

} // namespace

class TestStreamingTranscriptionManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<SettingsManager> m_settings;
    std::shared_ptr<FakeRecognizer> m_fake;
    std::unique_ptr<TranscriberPool> m_pool;
    std::unique_ptr<StreamingTranscriptionManager> m_session;
    QDateTime m_now;
    int m_updates = 0;

    QStringList texts() const
    {
        QStringList out;
        for (const Transcription &t : m_session->transcriptions())
            out << QStringLiteral("%1:%2").arg(AudioSources::description(t.source), t.text);
        return out;
    }

    QStringList traceLines() const
    {
        QFile f(StreamingTranscriptionManager::debugLogPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/.config").toUtf8());
        qputenv("XDG_DESKTOP_DIR", (m_home.path() + "/Desktop").toUtf8());
    }

    void init()
    {
        QDir(m_home.path()).mkpath("Desktop");
        QFile::remove(StreamingTranscriptionManager::debugLogPath());
        m_settings = std::make_unique<SettingsManager>(m_home.filePath("settings.json"));
        SettingsManager::setShared(m_settings.get());
        m_fake = std::make_shared<FakeRecognizer>();
        m_pool = std::make_unique<TranscriberPool>(
            [this](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> { return std::shared_ptr<SpeechRecognizer>(m_fake); });
        m_session = std::make_unique<StreamingTranscriptionManager>(*m_pool, std::make_shared<UnloadableVAD>());
        m_now = t0;
        g_now = &m_now;
        m_session->setClock([this] { return m_now; });
        m_updates = 0;
        m_session->onTranscriptionUpdate = [this](const QList<Transcription> &) { ++m_updates; };
        QCoreApplication::processEvents(); // the detector's load attempt
    }
    void cleanup()
    {
        m_session.reset();
        m_pool.reset();
        SettingsManager::setShared(nullptr);
        m_settings.reset();
    }

    void microphoneGate()
    {
        auto &acc = m_session->bufferAccumulator();
        m_session->processAudio(block(AudioSource::Speaker, 0.05f)); // speech at t0
        m_now = at(0.4);
        m_session->processAudio(block(AudioSource::Microphone, 0.2f));
        QCOMPARE(acc.getMicrophoneBufferSize(), 0); // speaker priority
        m_now = at(0.5);
        m_session->processAudio(block(AudioSource::Microphone, 0.2f));
        QCOMPARE(acc.getMicrophoneBufferSize(), 4800);
        m_session->processAudio(block(AudioSource::Microphone, 0.0029f));
        QCOMPARE(acc.getMicrophoneBufferSize(), 9600); // below the floor: silence, never speech
        const qsizetype speakerBefore = acc.getSpeakerBufferSize();
        m_session->processAudio(block(AudioSource::Speaker, 0.001f));
        QCOMPARE(acc.getSpeakerBufferSize(), speakerBefore + 4800); // accumulated as silence
        // level exactly 0.01 is not speech without the detector: no speaker priority follows it
        m_now = at(5.0);
        m_session->processAudio(block(AudioSource::Speaker, 0.01f));
        m_session->processAudio(block(AudioSource::Microphone, 0.2f));
        QCOMPARE(acc.getMicrophoneBufferSize(), 14400);
    }

    // The echo canceller holds microphone blocks until their system audio is in (up to 2 s) and
    // lets them go right after a late burst of it: the priority window is judged by when each block
    // was captured. What the user said a second after the far end stopped is kept; what they said
    // within 0.5 s of its speech is not, however the blocks arrived.
    void heldMicrophoneBlocksAreJudgedByCaptureTime()
    {
        auto &acc = m_session->bufferAccumulator();
        const auto stamped = [](AudioSource source, float level, double capturedAt) {
            return AudioBuffer(QVector<float>(4800, level), at(capturedAt), source);
        };
        // Everything arrives at once, 3 s after the far end began.
        m_now = at(3.0);
        for (int i = 0; i < 10; ++i)
            m_session->processAudio(stamped(AudioSource::Speaker, 0.05f, 0.1 * i)); // far end speaks 0.0 to 1.0
        m_session->processAudio(stamped(AudioSource::Microphone, 0.2f, 1.2)); // 0.3 s after its last speech
        QCOMPARE(acc.getMicrophoneBufferSize(), 0);
        for (int i = 0; i < 10; ++i)
            m_session->processAudio(stamped(AudioSource::Microphone, 0.2f, 2.0 + 0.1 * i)); // a second after it
        QCOMPARE(acc.getMicrophoneBufferSize(), 10 * 4800);
        // A far-end phrase captured later still holds back the microphone blocks captured just after it.
        m_session->processAudio(stamped(AudioSource::Speaker, 0.05f, 3.0));
        const qsizetype before = acc.getMicrophoneBufferSize();
        m_session->processAudio(stamped(AudioSource::Microphone, 0.2f, 3.1));
        QCOMPARE(acc.getMicrophoneBufferSize(), before);
    }

    // The flow controller hears each block before the gate: also a microphone block that speaker
    // priority throws away.
    void flowControllerHearsEveryBlockFirst()
    {
        ConversationFlowController &flow = m_session->flowController();
        const AudioBuffer other = block(AudioSource::Speaker, 0.2f);
        const AudioBuffer loud = block(AudioSource::Microphone, 0.3f);
        const AudioBuffer quiet = block(AudioSource::Microphone, 0.001f);
        m_session->processAudio(other);
        QCOMPARE(flow.currentState(), SpeechState::SystemSpeaking);
        QCOMPARE(flow.systemActivityLevel(), AudioLevelCalculator::calculateRMS(other.data));
        m_now = at(0.1);
        m_session->processAudio(loud);
        QCOMPARE(m_session->bufferAccumulator().getMicrophoneBufferSize(), 0); // dropped by the gate
        QCOMPARE(flow.currentState(), SpeechState::UserSpeaking);
        m_session->processAudio(quiet); // under the floor, still heard
        QCOMPARE(flow.recentUserLevels(),
                 (QVector<float>{AudioLevelCalculator::calculateRMS(loud.data), AudioLevelCalculator::calculateRMS(quiet.data)}));
    }

    // Speech ends where the microphone falls under the floor (a quiet microphone's self-noise):
    // the pause cuts the phrase then, while the other side says nothing.
    void quietMicrophonePhraseLeavesAtItsPause()
    {
        auto &queue = m_pool->transcriptionQueue();
        for (int i = 0; i < 10; ++i)
            m_session->processAudio(block(AudioSource::Microphone, 0.2f));
        const float selfNoise = 0.00056f; // -65 dBFS
        for (int i = 0; i < 15; ++i) {
            QCOMPARE(queue.stats().enqueued, 0);
            m_session->processAudio(block(AudioSource::Microphone, selfNoise));
        }
        QCOMPARE(queue.stats().enqueued, 1);
        const auto chunk = queue.dequeue();
        QCOMPARE(chunk->source, AudioSource::Microphone);
        QCOMPARE(chunk->data.size(), 25 * 4800); // the phrase and its pause
        // The self-noise that follows, however long, and noise above the floor that is no speech
        // never leave as chunks.
        for (int i = 0; i < 300; ++i)
            m_session->processAudio(block(AudioSource::Microphone, i < 150 ? selfNoise : 0.005f));
        m_session->stopTranscription(true);
        QCOMPARE(queue.stats().enqueued, 1);
    }

    // The other side spoke once and then sent digital silence: one chunk, however long it lasts.
    void silentFarEndSendsNothing()
    {
        auto &queue = m_pool->transcriptionQueue();
        for (int i = 0; i < 10; ++i)
            m_session->processAudio(block(AudioSource::Speaker, 0.05f));
        for (int i = 0; i < 600; ++i) { // a minute
            m_now = m_now.addMSecs(100);
            m_session->processAudio(block(AudioSource::Speaker, 0.0f));
        }
        m_session->stopTranscription(true);
        QCOMPARE(queue.stats().enqueued, 1);
        QCOMPARE(queue.stats().dropped, 0);
        QCOMPARE(queue.dequeue()->source, AudioSource::Speaker);
    }


    // A quiet microphone: most blocks of a phrase lie under the level floor (its soft sounds), yet
    // the phrase is one chunk, cut at its pause, with the real detector judging it. Voices, levels,
    // the microphone's own noise and its seed vary from row to row.
    void quietPhraseIsOneChunk_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<double>("peakDb");
        QTest::addColumn<double>("noiseDb");
        QTest::addColumn<int>("seed");
        const QString numbers = QStringLiteral("The quarterly numbers look better than we expected last month");
        const QString plan = QStringLiteral("We should move the release to Thursday and tell the support team");
        const QString budget = QStringLiteral("I have not seen the new budget for the design work yet");
        QTest::newRow("en-us, -30 dBFS") << "en-us" << numbers << -30.0 << -70.0 << 1;
        QTest::newRow("en-us, -35 dBFS") << "en-us" << plan << -35.0 << -70.0 << 2;
        QTest::newRow("en+f3, -35 dBFS") << "en+f3" << budget << -35.0 << -62.0 << 3;
        QTest::newRow("en-gb-scotland, -30 dBFS") << "en-gb-scotland" << numbers << -30.0 << -66.0 << 4;
        QTest::newRow("en-gb-scotland, -35 dBFS") << "en-gb-scotland" << plan << -35.0 << -70.0 << 5;
        QTest::newRow("en+m3, -35 dBFS") << "en+m3" << budget << -35.0 << -58.0 << 6;
        QTest::newRow("en-029+f2, -33 dBFS") << "en-029+f2" << plan << -33.0 << -70.0 << 7;
        QTest::newRow("en-us, -25 dBFS (not quiet)") << "en-us" << budget << -25.0 << -60.0 << 8;
    }
    void quietPhraseIsOneChunk()
    {
        QFETCH(QString, voice);
        QFETCH(QString, phrase);
        QFETCH(double, peakDb);
        QFETCH(double, noiseDb);
        QFETCH(int, seed);
        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("phrase.wav"));
        QVERIFY(TestSupport::speakToWav(phrase, wav, 48000, voice));
        QVector<float> speech = TestSupport::readWav(wav);
        QVERIFY(!speech.isEmpty());
        float peak = 0;
        for (float sample : std::as_const(speech))
            peak = std::max(peak, std::abs(sample));
        const float gain = float(std::pow(10.0, peakDb / 20.0)) / peak;
        for (float &sample : speech)
            sample *= gain;
        // The microphone's own noise throughout: 1 s before the phrase, 2 s after it.
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, float(std::pow(10.0, noiseDb / 20.0)));
        QVector<float> scene;
        for (int i = 0; i < 48000; ++i)
            scene << noise(rng);
        for (float sample : std::as_const(speech))
            scene << sample + noise(rng);
        for (int i = 0; i < 96000; ++i)
            scene << noise(rng);

        StreamingTranscriptionManager session(*m_pool, std::make_shared<NeuralVADProvider>(QStringLiteral(QUILM_VAD_MODEL)));
        QCoreApplication::processEvents(); // the detector loads
        auto &queue = m_pool->transcriptionQueue();
        int underFloor = 0;
        int speechBlocks = 0;
        constexpr qsizetype blockSize = 1024; // what the audio server delivers
        for (qsizetype at = 0; at + blockSize <= scene.size(); at += blockSize) {
            const AudioBuffer buffer(scene.mid(at, blockSize), QDateTime::currentDateTimeUtc(), AudioSource::Microphone);
            if (at >= 48000 && at + blockSize <= 48000 + speech.size()) {
                ++speechBlocks;
                underFloor += AudioLevelCalculator::calculateRMS(buffer.data) < StreamingTranscriptionManager::levelFloor;
            }
            session.processAudio(buffer);
        }
        qInfo().noquote() << QStringLiteral("%1% of the phrase's blocks under the floor").arg(100 * underFloor / speechBlocks);
        QCOMPARE(queue.stats().enqueued, 1);
        const auto chunk = queue.dequeue();
        QVERIFY(chunk);
        // the whole phrase, from its lead-in to its pause
        QVERIFY2(chunk->data.size() >= speech.size(), qPrintable(QStringLiteral("%1 of %2 samples").arg(chunk->data.size()).arg(speech.size())));
        session.stopTranscription(true);
        QCOMPARE(queue.stats().enqueued, 1);
    }

    // Chunks the full queue pushes out are counted for the window, for this session only.
    void droppedChunksAreCounted()
    {
        QSignalSpy changed(m_session.get(), &StreamingTranscriptionManager::droppedChunkCountChanged);
        for (int i = 0; i < 7; ++i) {
            // no model is loaded: nothing takes chunks out of the queue
            (void)m_pool->transcribeMicrophoneAudio(QVector<float>(4800, 0.1f), 48000, m_now, m_now);
        }
        QCOMPARE(m_session->droppedChunkCount(), 2);
        QCOMPARE(changed.count(), 2);
        m_session->clearSession();
        QCOMPARE(m_session->droppedChunkCount(), 0);
        for (int i = 0; i < 6; ++i)
            (void)m_pool->transcribeSpeakerAudio(QVector<float>(4800, 0.1f), 48000, m_now, m_now);
        QCOMPARE(m_session->droppedChunkCount(), 0); // the session had ended
        m_session->startSession();
        (void)m_pool->transcribeSpeakerAudio(QVector<float>(4800, 0.1f), 48000, m_now, m_now);
        QCOMPARE(m_session->droppedChunkCount(), 1);
    }

    // A bubble ends with the speech of its newest text, not when the text arrived.
    void bubbleEndsWithItsSpeech()
    {
        m_session->handleTranscription("Hello there", AudioSource::Microphone, at(0), at(3), ChunkSpeech{at(2), 0.0});
        QCOMPARE(m_session->transcriptions().first().endTime, at(2));
        m_session->handleTranscription("and more", AudioSource::Microphone, at(3.2), at(6), ChunkSpeech{at(5.1), 1.0});
        QCOMPARE(texts(), QStringList{"you:Hello there and more"});
        QCOMPARE(m_session->transcriptions().first().endTime, at(5.1));
        // a text without its speech end ends at its chunk's cut
        m_session->handleTranscription("Their words", AudioSource::Speaker, at(10), at(12));
        QCOMPARE(m_session->transcriptions().last().endTime, at(12));
    }

    // Words are taken for repeats of shown text only where the chunk's head held the previous
    // chunk's speech: a turn after silence that repeats a phrase is shown whole.
    void repeatedWordsOfANewTurnStay()
    {
        m_session->handleTranscription("We should go", AudioSource::Microphone, at(0), at(2), ChunkSpeech{at(1.5), 0.0});
        m_session->handleTranscription("we should go now please", AudioSource::Microphone, at(2.2), at(5), ChunkSpeech{at(4.5), 0.0});
        QCOMPARE(texts(), QStringList{"you:We should go we should go now please"});
        // within the carried-over speech, the repeat is removed as before
        m_session->handleTranscription("now please and then home", AudioSource::Microphone, at(5.1), at(8), ChunkSpeech{at(7.5), 1.0});
        QCOMPARE(texts(), QStringList{"you:We should go we should go now please and then home"});
    }

    void turnFlushBeforeTheOtherSide()
    {
        auto &queue = m_pool->transcriptionQueue();
        auto &acc = m_session->bufferAccumulator();
        m_session->processAudio(block(AudioSource::Microphone, 0.2f, 0.2));
        m_session->processAudio(block(AudioSource::Speaker, 0.05f)); // first speaker block: 0.2 s too short
        QCOMPARE(queue.depth(), 0);
        QCOMPARE(acc.getMicrophoneBufferSize(), 9600);

        m_now = at(0.3); // same speaker block: lastSpeakerAudioTime moves to 0.3
        m_session->processAudio(block(AudioSource::Speaker, 0.05f));
        m_now = at(0.7);
        m_session->processAudio(block(AudioSource::Microphone, 0.2f, 0.3));
        QCOMPARE(acc.getMicrophoneBufferSize(), 9600); // 0.4 s after the second speaker block

        m_now = at(0.8);
        m_session->processAudio(block(AudioSource::Microphone, 0.2f, 0.3)); // 0.5 s pending now
        m_now = at(1.5);
        m_session->processAudio(block(AudioSource::Speaker, 0.05f)); // a new speaker block flushes the mic
        QCOMPARE(queue.depth(), 1);
        const auto flushed = queue.dequeue();
        QCOMPARE(flushed->source, AudioSource::Microphone);
        QCOMPARE(flushed->data.size(), 24000);
        QCOMPARE(acc.getMicrophoneBufferSize(), 0);
    }

    void stopTrace_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<double>("pending");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("secondLine");
        QTest::addColumn<int>("queued");
        QTest::addColumn<float>("level");
        QTest::newRow("0.8 s without force") << false << 0.8 << "forceFlush=false, bufferDuration=0.80s"
                                             << "FLUSH: No chunk (buffer too short or empty)" << 0 << 0.2f;
        QTest::newRow("exactly 1.0 s") << false << 1.0 << "forceFlush=false, bufferDuration=1.00s"
                                       << "FLUSH: Got chunk with 1.00s audio, sending to transcriber" << 1 << 0.2f;
        QTest::newRow("0.4 s forced") << true << 0.4 << "forceFlush=true, bufferDuration=0.40s"
                                      << "FLUSH: Got chunk with 0.40s audio, sending to transcriber" << 1 << 0.2f;
        QTest::newRow("nothing pending") << true << 0.0 << "forceFlush=true, bufferDuration=0.00s"
                                         << "FLUSH: No chunk (buffer too short or empty)" << 0 << 0.2f;
        // the end of a record: noise without speech leaves no chunk (and so no bubble)
        QTest::newRow("2 s of noise forced") << true << 2.0 << "forceFlush=true, bufferDuration=2.00s"
                                             << "FLUSH: No chunk (buffer too short or empty)" << 0 << 0.005f;
    }
    void stopTrace()
    {
        QFETCH(bool, force);
        QFETCH(double, pending);
        QFETCH(QString, firstLine);
        QFETCH(QString, secondLine);
        QFETCH(int, queued);
        QFETCH(float, level);
        if (pending > 0)
            m_session->processAudio(block(AudioSource::Microphone, level, pending));
        m_session->stopTranscription(force);
        const QStringList lines = traceLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith("] [STM] stopTranscription: " + firstLine), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith("] [STM] " + secondLine), qPrintable(lines[1]));
        QVERIFY(QDateTime::fromString(lines[0].mid(1, 20), Qt::ISODate).isValid());
        QCOMPARE(m_pool->transcriptionQueue().depth(), queued);
        QCOMPARE(m_session->bufferAccumulator().getMicrophoneBufferSize(), 0);
        m_session->stopTranscription(false);
        QCOMPARE(traceLines().size(), 4); // exactly two more per stop
    }

    void stopWithoutDesktopFolder()
    {
        QDir(m_home.path() + "/Desktop").removeRecursively();
        m_session->stopTranscription(true);
        QVERIFY(!QFileInfo::exists(StreamingTranscriptionManager::debugLogPath()));
        QVERIFY(!QFileInfo::exists(m_home.path() + "/Desktop"));
    }

    // Texts merged one after another into the microphone bubble: the pause since the previous
    // microphone chunk's speech ended (its cut at 2 s when unknown) decides between a space, a new
    // line and a new bubble.
    void pauseRules_data()
    {
        QTest::addColumn<double>("pause"); // after the first chunk's cut
        QTest::addColumn<double>("speechEnd"); // of the first chunk; negative: unknown
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("1.0 s: space") << 1.0 << -1.0 << QStringList{"you:First part here and then more"};
        QTest::newRow("exactly 1.5 s: new line") << 1.5 << -1.0 << QStringList{"you:First part here\nAnd then more"};
        QTest::newRow("2.0 s: new line") << 2.0 << -1.0 << QStringList{"you:First part here\nAnd then more"};
        QTest::newRow("exactly 3.0 s: new bubble") << 3.0 << -1.0 << QStringList{"you:First part here", "you:And then more"};
        // The speech ended a second before the cut: the pause runs from there.
        QTest::newRow("0.8 s after the cut, 1.8 s after the speech: new line")
            << 0.8 << 1.0 << QStringList{"you:First part here\nAnd then more"};
        QTest::newRow("2.2 s after the cut, 3.2 s after the speech: new bubble")
            << 2.2 << 1.0 << QStringList{"you:First part here", "you:And then more"};
        QTest::newRow("1.0 s after the cut, which is where the speech ended: space")
            << 1.0 << 2.0 << QStringList{"you:First part here and then more"};
    }
    void pauseRules()
    {
        QFETCH(double, pause);
        QFETCH(double, speechEnd);
        QFETCH(QStringList, expected);
        ChunkSpeech speech;
        if (speechEnd >= 0.0)
            speech.end = at(speechEnd);
        m_session->handleTranscription("First part here", AudioSource::Microphone, at(0), at(2), speech);
        QCOMPARE(m_session->transcriptions().first().timestamp, at(0));
        const QUuid firstId = m_session->transcriptions().first().id;
        m_session->handleTranscription("And then more", AudioSource::Microphone, at(2 + pause), at(6));
        QCOMPARE(texts(), expected);
        QCOMPARE(m_session->transcriptions().first().timestamp, at(0));
        if (expected.size() == 1)
            QVERIFY(m_session->transcriptions().first().id != firstId); // every edit is a new value
        QCOMPARE(m_updates, 2);
    }

    void otherSideDecidesJoinOrNewBubble_data()
    {
        QTest::addColumn<double>("speakerStart");
        QTest::addColumn<QStringList>("expected");
        // speaker bubble after the mic text's speech start, cut before the mic chunk: the mic joins
        QTest::newRow("speaker started after the mic speech") << 3.5 << QStringList{"you:Hello there friends how are you", "they:Fine thanks"};
        // speaker bubble before the mic text's speech start: a new mic bubble after it
        QTest::newRow("speaker started before the mic speech") << 2.5 << QStringList{"you:Hello there friends", "they:Fine thanks", "you:How are you"};
    }
    void otherSideDecidesJoinOrNewBubble()
    {
        QFETCH(double, speakerStart);
        QFETCH(QStringList, expected);
        m_session->handleTranscription("Hello there friends", AudioSource::Microphone, at(0), at(2.5));
        m_session->handleTranscription("Fine thanks", AudioSource::Speaker, at(speakerStart), at(4));
        m_session->handleTranscription("how are you", AudioSource::Microphone, at(3), at(5));
        QCOMPARE(texts(), expected);
    }

    void laterChunkOfTheOtherStreamOpensABubble()
    {
        m_session->handleTranscription("Hello there friends", AudioSource::Microphone, at(0), at(2));
        QCOMPARE(m_session->findBubbleForTimestamp(AudioSource::Microphone, at(2.5), at(3), at(3.5)), std::nullopt);
        QCOMPARE(m_session->findBubbleForTimestamp(AudioSource::Microphone, at(2.5), at(3), at(2.9)), 0);
    }

    void droppedTexts()
    {
        m_session->clearSession();
        m_session->handleTranscription("Words while ended", AudioSource::Microphone, at(0), at(1));
        QVERIFY(m_session->transcriptions().isEmpty());
        QCOMPARE(m_updates, 0);
        m_session->startSession();
        m_session->handleTranscription("[BLANK_AUDIO]", AudioSource::Microphone, at(0), at(1)); // cleans to nothing
        m_session->handleTranscription("  Words  after   the start ", AudioSource::Microphone, at(0), at(1));
        QCOMPARE(texts(), QStringList{"you:Words after the start"});
        m_session->handleTranscription("after the start", AudioSource::Microphone, at(1.2), at(2)); // all overlap
        QCOMPARE(texts(), QStringList{"you:Words after the start"});
        QCOMPARE(m_updates, 1);
    }

    void fiftyBubblesAtMost()
    {
        // words far apart, so the overlap removal never takes one for a repeat of another
        auto word = [](int i) { return QString(QChar(u'a' + i % 26)).repeated(6) + QString::number(i); };
        for (int i = 0; i < 50; ++i) {
            const AudioSource s = i % 2 ? AudioSource::Speaker : AudioSource::Microphone;
            m_session->handleTranscription(word(i), s, at(10 + 4 * i), at(10 + 4 * i + 1));
        }
        QCOMPARE(m_session->transcriptions().size(), 50);
        m_session->handleTranscription("Early words", AudioSource::Speaker, at(1), at(300)); // before all others
        QCOMPARE(m_session->transcriptions().size(), 50);
        QCOMPARE(m_session->transcriptions().first().text, QStringLiteral("Aaaaaa0")); // inserted, then trimmed
        m_session->handleTranscription("The newest words", AudioSource::Microphone, at(400), at(401));
        QCOMPARE(m_session->transcriptions().size(), 50);
        QCOMPARE(m_session->transcriptions().first().text, QStringLiteral("Bbbbbb1"));
        QCOMPARE(m_session->transcriptions().last().text, QStringLiteral("The newest words"));
        QCOMPARE(m_session->transcriptionModel()->count(), 50);
    }

    // Audio in, bubbles out, through the real accumulator, queue and worker with a scripted recognizer;
    // a result of the cleared session never reaches the next one.
    void audioToBubblesAndStaleSessionDrop()
    {
        QSemaphore gate;
        m_fake->onTranscribe = [](const QVector<float> &samples, const DecodingOptions &) {
            return FakeRecognizer::answer(samples.size() > 30000 ? "The other side is talking" : "Old session words", "en");
        };
        QFuture<QString> loaded = m_pool->switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY(loaded.isFinished());
        QTRY_VERIFY(m_session->isModelReady());

        for (int i = 0; i < 12; ++i)
            m_session->processAudio(block(AudioSource::Speaker, 0.05f));
        for (int i = 0; i < 15; ++i)
            m_session->processAudio(block(AudioSource::Speaker, 0.0f)); // the pause cuts the chunk
        QTRY_COMPARE(texts(), QStringList{"they:The other side is talking"});

        m_fake->gate = &gate;
        for (int i = 0; i < 5; ++i)
            m_session->processAudio(block(AudioSource::Speaker, 0.05f));
        m_session->stopTranscription(true); // flushes the 1.5 s overlap and the new speech as a chunk
        QTRY_COMPARE(m_fake->calls().size(), 2);
        m_session->clearSession();
        m_session->startSession();
        gate.release();
        QTRY_VERIFY(m_pool->transcriptionWorker()->isIdle());
        QTest::qWait(50);
        QVERIFY(m_session->transcriptions().isEmpty());
        m_fake->gate = nullptr;
    }
};

QTEST_GUILESS_MAIN(TestStreamingTranscriptionManager)
#include "tst_streamingtranscriptionmanager.moc"
