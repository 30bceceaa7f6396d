#include "OneShotRecognition.h"
#include "ProcessorLimit.h"
#include "SpeechModelFiles.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"
#include "WhisperModelInfo.h"
#include "WhisperRecognizer.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <pthread.h>

namespace {
// Threads started while counting: every thread of this program is started through the definition
// below (whisper.cpp's workers included), which hands on to the C library's.
std::atomic<bool> g_countThreads{false};
std::atomic<int> g_threadsStarted{0};
} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_countThreads.load())
        ++g_threadsStarted;
    return create(thread, attributes, routine, argument);
}

// whisper.cpp for real, on the tiny random models the build generates: the text is meaningless, so
// these tests check what must hold for any model: the call shapes, timing fields, languages, sharing
// and unloading, and that nothing crashes or leaks.
namespace {

DecodingOptions quick(const std::optional<QString> &language = std::nullopt)
{
    DecodingOptions o = DecodingOptions::live(language, false);
    o.temperatureIncrementOnFallback = 0.0f; // a random model would otherwise walk every fallback
    o.sampleLength = 24;
    return o;
}

std::shared_ptr<WhisperRecognizer> load(const char *path)
{
    auto created = WhisperRecognizer::create(QString::fromUtf8(path), 2);
    if (auto *failure = std::get_if<RecognizerError>(&created)) {
        qWarning() << failure->message;
        return nullptr;
    }
    return std::get<std::shared_ptr<WhisperRecognizer>>(created);
}

const RecognitionResult &single(const RecognizerOutcome<QList<RecognitionResult>> &outcome)
{
    static const RecognitionResult none;
    const auto *results = std::get_if<QList<RecognitionResult>>(&outcome);
    return results && results->size() == 1 ? results->first() : none;
}

// Holds the recognition thread where it is about to detect a chunk's language (the recognizer says
// so in its debug log), until the test lets it go; and keeps every log line. While it lives it is
// the program's message handler, with the debug lines of the categories its filter rules name on.
class DetectionHold
{
public:
    explicit DetectionHold(const QString &filterRules)
    {
        QLoggingCategory::setFilterRules(filterRules);
        s_current = this;
        s_previous = qInstallMessageHandler(handle);
    }
    ~DetectionHold()
    {
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
        m_go.release(10);
        QLoggingCategory::setFilterRules(QString());
    }
    DetectionHold(const DetectionHold &) = delete;
    DetectionHold &operator=(const DetectionHold &) = delete;

    /** Holds the next detection. */
    void arm() { m_armed = true; }
    /** Whether a recognition reached the detection (and waits there) within @p timeoutMs; runs this thread's events meanwhile. */
    bool waitUntilHeld(int timeoutMs = 60000)
    {
        return QTest::qWaitFor([this] { return m_reached.tryAcquire(); }, timeoutMs);
    }
    /** Lets the held recognition go on. */
    void release() { m_go.release(); }
    /**
     * Lets a held recognition go when the returned guard ends: made after the pool, so that a failed
     * check never leaves the worker held while the pool waits for it.
     */
    [[nodiscard]] auto releasedAtEnd()
    {
        return qScopeGuard([this] { m_go.release(10); });
    }
    QStringList seen()
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (DetectionHold *hold = s_current) {
            {
                QMutexLocker lock(&hold->m_mutex);
                hold->m_lines << message;
            }
            if (message.startsWith(QLatin1String("Detecting the language")) && hold->m_armed.exchange(false)) {
                hold->m_reached.release();
                hold->m_go.acquire();
            }
        }
        s_previous(type, context, message);
    }

    static inline DetectionHold *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;

    std::atomic<bool> m_armed{false};
    QSemaphore m_reached;
    QSemaphore m_go;
    QMutex m_mutex;
    QStringList m_lines;
};

/** The pool's recognizer: whisper.cpp on the generated multilingual tiny model, two threads. */
RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> tinyWhisper(const QString &)
{
    auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_MULTI), 2);
    if (auto *failure = std::get_if<RecognizerError>(&created))
        return *failure;
    return std::shared_ptr<SpeechRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
}

} // namespace

class TestWhisperRecognizer : public QObject
{
    Q_OBJECT

    QVector<float> m_jfk;
    std::shared_ptr<WhisperRecognizer> m_multi;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        int rate = 0;
        m_jfk = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
        QCOMPARE(rate, 16000);
        QVERIFY(m_jfk.size() > 16000 * 10);
        m_multi = load(QUILM_TINY_WHISPER_MULTI);
        QVERIFY(m_multi);
    }

    void transcribesRealSpeech_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("timestamps");
        QTest::newRow("auto language, word timestamps") << "" << true;
        QTest::newRow("forced de") << "de" << true;
        QTest::newRow("no timestamps") << "fr" << false;
    }
    void transcribesRealSpeech()
    {
        QFETCH(QString, language);
        QFETCH(bool, timestamps);
        DecodingOptions options = quick(language.isEmpty() ? std::nullopt : std::optional<QString>(language));
        options.wordTimestamps = timestamps;
        options.withoutTimestamps = !timestamps;
        const auto outcome = m_multi->transcribe(m_jfk, options);
        QVERIFY(std::holds_alternative<QList<RecognitionResult>>(outcome));
        const RecognitionResult &r = single(outcome);
        QVERIFY(!r.language.isEmpty());
        if (!language.isEmpty())
            QCOMPARE(r.language, language);
        QString joined;
        for (const RecognitionSegment &s : r.segments) {
            joined += s.text;
            QVERIFY(std::isfinite(s.avgLogprob) && s.avgLogprob <= 0.0f);
            QVERIFY(std::isfinite(s.compressionRatio) && s.compressionRatio >= 0.0f);
            if (timestamps) {
                QVERIFY2(s.start >= 0.0 && s.end >= s.start && s.end <= 30.0, qPrintable(QString::number(s.end)));
            }
        }
        QCOMPARE(r.text, joined);
    }

    // The compression-ratio threshold decides whether a decode stands or is redone one fallback
    // temperature higher; the random model's text is kept at the temperature the rule reaches.
    void compressionRatioThresholdDrivesTheFallbacks_data()
    {
        QTest::addColumn<float>("threshold");
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("increment");
        QTest::addColumn<int>("fallbacks");
        QTest::addColumn<float>("kept");
        QTest::newRow("under the threshold: the first decode") << 1000.0f << 0.0f << 0.2f << 5 << 0.0f;
        QTest::newRow("every decode over it: the last fallback") << 0.01f << 0.0f << 0.2f << 2 << 0.4f;
        QTest::newRow("fallbacks end at temperature 1") << 0.01f << 0.6f << 0.2f << 5 << 1.0f;
        QTest::newRow("no increment, no fallback") << 0.01f << 0.0f << 0.0f << 5 << 0.0f;
    }
    void compressionRatioThresholdDrivesTheFallbacks()
    {
        QFETCH(float, threshold);
        QFETCH(float, start);
        QFETCH(float, increment);
        QFETCH(int, fallbacks);
        QFETCH(float, kept);
        DecodingOptions options = quick(QStringLiteral("en"));
        options.compressionRatioThreshold = threshold;
        options.temperature = start;
        options.temperatureIncrementOnFallback = increment;
        options.temperatureFallbackCount = fallbacks;
        const RecognitionResult &r = single(m_multi->transcribe(m_jfk.mid(0, 16000 * 4), options));
        QVERIFY2(!r.text.isEmpty(), "an empty text never exceeds a threshold: the rows would prove nothing");
        QVERIFY2(qAbs(r.temperature - kept) < 1e-4f, qPrintable(QString::number(r.temperature)));
        QCOMPARE(WhisperRecognizer::exceedsCompressionRatio(r.text, threshold), threshold < 1.0f);
    }

    void detectsLanguageWithATable()
    {
        const auto outcome = m_multi->detectLanguage(m_jfk);
        QVERIFY(std::holds_alternative<LanguageDetection>(outcome));
        const LanguageDetection &d = std::get<LanguageDetection>(outcome);
        QVERIFY(d.logProbs.size() >= 99);
        float best = -1e9f;
        QString bestCode;
        for (const auto &[code, logProb] : d.logProbs) {
            QVERIFY(logProb <= 0.0f);
            if (logProb > best) {
                best = logProb;
                bestCode = code;
            }
        }
        QCOMPARE(d.language, bestCode);
        const LanguageRanking ranking = OneShotRecognition::rank(d);
        QCOMPARE(ranking.topLanguage, bestCode);
        QVERIFY(ranking.secondLanguage.has_value());
    }

    void englishOnlyModelIsAlwaysEnglish()
    {
        auto english = load(QUILM_TINY_WHISPER_EN);
        QVERIFY(english);
        QVERIFY(!english->model()->isMultilingual());
        const auto detection = english->detectLanguage(m_jfk.mid(0, 16000 * 3));
        QCOMPARE(std::get<LanguageDetection>(detection).language, QStringLiteral("en"));
        QCOMPARE(single(english->transcribe(m_jfk.mid(0, 16000 * 3), quick(QStringLiteral("de")))).language,
                 QStringLiteral("en"));
    }

    void espeakSpeech()
    {
        QTemporaryDir dir;
        const QString wav = dir.filePath("speech.wav");
        if (!TestSupport::speakToWav(QStringLiteral("The meeting starts at ten. Please bring the report."), wav))
            QFAIL("espeak-ng or sox is missing: both are part of the test set-up");
        int rate = 0;
        const QVector<float> speech = TestSupport::readWav(wav, &rate);
        QCOMPARE(rate, 16000);
        const auto outcome = m_multi->transcribe(speech, quick());
        QVERIFY(std::holds_alternative<QList<RecognitionResult>>(outcome));
        // A random model places its timestamp tokens anywhere in the 30 s window, never outside it.
        for (const RecognitionSegment &s : single(outcome).segments)
            QVERIFY(s.start >= 0.0 && s.end >= s.start && s.end <= 30.0);
    }

    // whisper.cpp's threads wait for each other spinning at every step: with as many of them as
    // the processors the application may use, its own capture, voice detection and window (or any
    // other program) on a processor hold them all, and a chunk took many times its length. Left to
    // choose, the recognizer leaves one processor free, and decodes with one on a one- or
    // two-processor machine. More than four gain little on the small models and slow the rest of
    // the machine.
    // Through the recognizer itself, on the processors a test machine always has (CI may have two).
    void defaultThreadsLeaveAProcessorFree_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("threads");
        QTest::newRow("one processor") << 1 << 1;
        QTest::newRow("two processors") << 2 << 1;
    }
    void defaultThreadsLeaveAProcessorFree()
    {
        QFETCH(int, processors);
        QFETCH(int, threads);
        const ProcessorLimit limit(processors);
        QVERIFY2(limit.ok(), qPrintable(QStringLiteral("the test needs %1 processors, as the test machines have").arg(processors)));
        QCOMPARE(QThread::idealThreadCount(), processors);
        auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_MULTI));
        QVERIFY(std::holds_alternative<std::shared_ptr<WhisperRecognizer>>(created));
        QCOMPARE(std::get<std::shared_ptr<WhisperRecognizer>>(created)->threads(), threads);
    }

    // The recognizer's threads do the decoding: whisper.cpp starts the helpers of each step of the
    // model for them (a decoding asked for one thread, whatever the recognizer holds, starts none).
    // Two threads, given: as many as the smallest test machine has processors, where they do not
    // wait for each other's turn.
    void decodingRunsOnTheRecognizersThreads()
    {
        auto created = WhisperRecognizer::create(QStringLiteral(QUILM_TINY_WHISPER_MULTI), 2);
        QVERIFY(std::holds_alternative<std::shared_ptr<WhisperRecognizer>>(created));
        const auto recognizer = std::get<std::shared_ptr<WhisperRecognizer>>(created);
        QCOMPARE(recognizer->threads(), 2);
        g_threadsStarted = 0;
        g_countThreads = true;
        // (the language given: its detection, asked for apart, starts threads of its own)
        const auto outcome = recognizer->transcribe(m_jfk.mid(0, 16000 * 3), quick(QStringLiteral("en")));
        g_countThreads = false;
        QVERIFY(std::holds_alternative<QList<RecognitionResult>>(outcome));
        // at least the helper of one step; a decoding has many
        QVERIFY2(g_threadsStarted.load() >= recognizer->threads() - 1, qPrintable(QString::number(g_threadsStarted.load())));
    }

    // Larger machines than the test machine may have: the count for any number of processors, and
    // the recognizer left to choose on this machine uses the count for the processors it has.
    void threadCountGrowsWithTheProcessors_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("threads");
        QTest::newRow("three processors") << 3 << 2;
        QTest::newRow("four processors") << 4 << 3;
        QTest::newRow("six processors") << 6 << 4;
        QTest::newRow("sixty-four processors") << 64 << 4;
    }
    void threadCountGrowsWithTheProcessors()
    {
        QFETCH(int, processors);
        QFETCH(int, threads);
        QCOMPARE(WhisperRecognizer::threadsFor(processors), threads);
        QCOMPARE(WhisperRecognizer::defaultThreads(), WhisperRecognizer::threadsFor(QThread::idealThreadCount()));
    }

    void failuresAreClean()
    {
        auto missing = WhisperRecognizer::create(QStringLiteral("/nonexistent/model.bin"));
        QVERIFY(std::holds_alternative<RecognizerError>(missing));
        QTemporaryDir dir;
        QFile junk(dir.filePath("junk.bin"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a model at all");
        junk.close();
        QVERIFY(std::holds_alternative<RecognizerError>(WhisperRecognizer::create(junk.fileName())));
        QVERIFY(std::holds_alternative<RecognizerError>(m_multi->transcribe({}, quick())));
    }

    // Three callers share one model at once (worker, dictation, re-transcription); unloading while a
    // call runs lets that call finish and makes later calls fail cleanly.
    void concurrentCallsAndUnload()
    {
        auto recognizer = load(QUILM_TINY_WHISPER_MULTI);
        QVERIFY(recognizer);
        const QVector<float> clip = m_jfk.mid(0, 16000 * 4);
        QList<QFuture<bool>> calls;
        for (int i = 0; i < 3; ++i) {
            calls << QtConcurrent::run([recognizer, clip, i] {
                if (i == 2)
                    return std::holds_alternative<LanguageDetection>(recognizer->detectLanguage(clip));
                return std::holds_alternative<QList<RecognitionResult>>(recognizer->transcribe(clip, quick()));
            });
        }
        for (auto &call : calls)
            QVERIFY(call.result());

        std::weak_ptr<WhisperModel> model = recognizer->model();
        QFuture<bool> inFlight = QtConcurrent::run([recognizer, this] {
            const auto outcome = recognizer->transcribe(m_jfk, quick());
            if (const auto *failure = std::get_if<RecognizerError>(&outcome))
                return failure->message == QStringLiteral("Model not loaded"); // unloaded before it began
            return true;
        });
        recognizer->unloadModels();
        QVERIFY(inFlight.result());
        QVERIFY(model.expired()); // freed once the last call returned
        const auto after = recognizer->transcribe(clip, quick());
        QCOMPARE(std::get<RecognizerError>(after).message, QStringLiteral("Model not loaded"));
        QCOMPARE(OneShotRecognition::transcribe(*recognizer, clip, 16000), std::nullopt);
    }

    // The holder with the whisper.cpp recognizer: load, live chunk through the worker, one-shot calls.
    void holderEndToEnd()
    {
        TranscriberPool pool(tinyWhisper);
        QSignalSpy ready(&pool, &TranscriberPool::isRecognizerReadyChanged);
        pool.loadSelectedModel();
        QVERIFY(ready.wait(20000));
        QVERIFY(pool.isRecognizerReady());

        const QVector<float> at48k = TestSupport::tripled(m_jfk.mid(0, 16000 * 5));
        (void)pool.transcribeMicrophoneAudio(at48k, 48000, std::nullopt, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(pool.transcriptionQueue().stats().dequeued, 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pool.transcriptionWorker()->isIdle(), 20000);

        auto direct = pool.transcribeDirect(at48k, 48000);
        direct.waitForFinished(); // meaningless text, or none when it was empty: it only must not fail
        auto guess = pool.detectLanguageFromAudio(m_jfk);
        QVERIFY(guess.result().topLanguage.has_value());
    }

    // A quit while the live worker detects a chunk's language: whisper.cpp runs its detection (an
    // encoder pass and a decoder step) without asking its abort callback, so the recognizer detects
    // the language in a step of its own and stops after it. The stop ends the worker's thread with
    // no decode after the detection and no text; a one-shot detection stops alike, and the next
    // call on the same model runs normally.
    void quitDuringLanguageDetectionEndsTheRecognition()
    {
        DetectionHold hold(QStringLiteral("com.quilm.app.Transcription.debug=true\ncom.quilm.app.Whisper.debug=true"));
        TranscriberPool pool(tinyWhisper);
        const auto unblock = hold.releasedAtEnd();
        QStringList texts;
        pool.onMicrophoneTranscription = [&texts](const QString &text, AudioSource, const QDateTime &, const QDateTime &,
                                                  const ChunkSpeech &) { texts << text; };
        QSignalSpy ready(&pool, &TranscriberPool::isRecognizerReadyChanged);
        pool.loadSelectedModel();
        QVERIFY(ready.wait(20000));
        QVERIFY(pool.isRecognizerReady());

        const QVector<float> at48k = TestSupport::tripled(m_jfk);
        hold.arm();
        (void)pool.transcribeMicrophoneAudio(at48k, 48000, std::nullopt, std::nullopt);
        // the worker starts and takes the chunk through this thread's event loop
        QVERIFY(hold.waitUntilHeld());
        const qsizetype before = hold.seen().size();
        QFuture<void> stopped = pool.stopWorker();
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(stopped.isFinished(), 60000);
        QCoreApplication::processEvents();
        QVERIFY(texts.isEmpty());
        const QStringList after = hold.seen().mid(before);
        QVERIFY2(after.contains(QStringLiteral("Recognition of a mic chunk stopped: ") + WhisperRecognizer::stoppedMessage()),
                 qPrintable(after.join(QLatin1Char('\n'))));
        // whisper.cpp's decode never began: neither its own language detection nor its encoder's
        // abort (which it reports as a failed encode) ran after the stop.
        for (const QString &line : after) {
            QVERIFY2(!line.contains(QLatin1String("auto-detected language")) && !line.contains(QLatin1String("failed to encode"))
                         && !line.contains(QLatin1String("encoder_begin_callback")),
                     qPrintable(line));
        }

        // A one-shot detection stopped during its step fails the same way; the model goes on working.
        const std::shared_ptr<SpeechRecognizer> recognizer = pool.sharedRecognizer();
        QVERIFY(recognizer);
        hold.arm();
        QFuture<RecognizerOutcome<LanguageDetection>> detection =
            QtConcurrent::run([recognizer, this] { return recognizer->detectLanguage(m_jfk); });
        QVERIFY(hold.waitUntilHeld());
        recognizer->abortRunning();
        hold.release();
        const RecognizerOutcome<LanguageDetection> detected = detection.result();
        const auto *failure = std::get_if<RecognizerError>(&detected);
        QVERIFY(failure);
        QCOMPARE(failure->message, WhisperRecognizer::stoppedMessage());
        QVERIFY(std::holds_alternative<LanguageDetection>(recognizer->detectLanguage(m_jfk)));
        QVERIFY(std::holds_alternative<QList<RecognitionResult>>(recognizer->transcribe(m_jfk.mid(0, 16000 * 4), quick())));
    }

    // A model switch while a dictation is being recognised: the switch ends only the live worker's
    // own recognition; the dictation finishes its text on the old model, which lives until it returns.
    void dictationInFlightDuringASwitchKeepsItsText()
    {
        DetectionHold hold(QStringLiteral("com.quilm.app.Transcription.debug=true"));
        TranscriberPool pool(tinyWhisper);
        const auto unblock = hold.releasedAtEnd();
        QSignalSpy ready(&pool, &TranscriberPool::isRecognizerReadyChanged);
        pool.loadSelectedModel();
        QVERIFY(ready.wait(20000));
        QVERIFY(pool.isRecognizerReady());
        const QVector<float> clip = TestSupport::tripled(m_jfk.mid(0, 16000 * 4));
        // Without a switch the clip gives some text (else this test could not tell anything).
        const std::optional<QString> unswitched = pool.transcribeDirect(clip, 48000).result();
        QVERIFY(unswitched && !unswitched->isEmpty());

        const SpeechRecognizer *oldRecognizer = pool.sharedRecognizer().get();
        std::weak_ptr<WhisperModel> oldModel;
        {
            const auto old = std::dynamic_pointer_cast<WhisperRecognizer>(pool.sharedRecognizer());
            QVERIFY(old);
            oldModel = old->model();
        }
        hold.arm();
        QFuture<std::optional<QString>> dictation = pool.transcribeDirect(clip, 48000);
        QVERIFY(hold.waitUntilHeld());

        QFuture<QString> switched = pool.switchModel(QStringLiteral("openai_whisper-tiny"));
        QTRY_VERIFY_WITH_TIMEOUT(switched.isFinished(), 60000);
        QCOMPARE(switched.result(), QString());
        QVERIFY(pool.isRecognizerReady());
        QVERIFY(pool.sharedRecognizer().get() != oldRecognizer);
        QVERIFY(!oldModel.expired()); // the dictation still holds it

        hold.release();
        const std::optional<QString> text = dictation.result();
        QVERIFY2(text && !text->isEmpty(), qPrintable(hold.seen().join(QLatin1Char('\n'))));
        QVERIFY(!hold.seen().contains(QStringLiteral("❌ transcribeDirect failed: ") + WhisperRecognizer::stoppedMessage()));
        QTRY_VERIFY(oldModel.expired()); // freed with its last call
    }

    void realModelRecognisesJfk()
    {
        QString installed;
        for (const WhisperModelInfo &info : WhisperModelInfo::availableModels()) {
            if (SpeechModelFiles::isDownloaded(info.id)) {
                installed = SpeechModelFiles::modelFilePath(info.id);
                break;
            }
        }
        if (installed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs a real speech model; none is installed in %1")
                                 .arg(SpeechModelFiles::modelsDirectory())));
        auto created = WhisperRecognizer::create(installed);
        QVERIFY(std::holds_alternative<std::shared_ptr<WhisperRecognizer>>(created));
        auto real = std::get<std::shared_ptr<WhisperRecognizer>>(created);
        const auto text = OneShotRecognition::transcribe(*real, m_jfk, 16000);
        QVERIFY(text && text->contains(QStringLiteral("country"), Qt::CaseInsensitive));
    }
};

QTEST_GUILESS_MAIN(TestWhisperRecognizer)
#include "tst_whisperrecognizer.moc"
