// Measures, on the generated tiny whisper models with 2 threads:
//  1. the recognition worker's overhead against calling whisper_full directly on the same model and
//     audio (same decoding parameters), as the ratio of median times per chunk (target <= 1.05);
//  2. the real-time factor of the live path: 48 kHz blocks through the live session's gate and
//     accumulator, the queue, the worker and whisper.cpp (processing seconds per audio second).
// Exits 2 when the overhead's target is missed.
// Usage: bench_transcription [repetitions]
#include "BenchOptions.h"
#include "AudioResampler.h"
#include "DecodingOptions.h"
#include "SettingsManager.h"
#include "StreamingTranscriptionManager.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "TranscriptionLanguageTracker.h"
#include "TranscriptionQueue.h"
#include "TranscriptionWorker.h"
#include "VADProviding.h"
#include "WhisperRecognizer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int threads = 2;
// The worker's time per chunk against whisper_full's alone, at most.
constexpr double overheadTarget = 1.05;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : v.at(v.size() / 2);
}

// The worker's recognizer, telling whether a call runs and waking the benchmark when it returns.
class WatchedRecognizer : public SpeechRecognizer
{
public:
    explicit WatchedRecognizer(std::shared_ptr<SpeechRecognizer> inner)
        : m_inner(std::move(inner))
    {
    }

    RecognizerOutcome<LanguageDetection> detectLanguage(const QVector<float> &samples16k) override
    {
        return m_inner->detectLanguage(samples16k);
    }

    RecognizerOutcome<QList<RecognitionResult>> transcribe(const QVector<float> &samples16k,
                                                           const DecodingOptions &options) override
    {
        setBusy(true);
        auto outcome = m_inner->transcribe(samples16k, options);
        setBusy(false);
        return outcome;
    }

    void unloadModels() override { m_inner->unloadModels(); }

    /** @brief Sleeps until the call in progress, if any, has returned. */
    void waitForCall()
    {
        QMutexLocker lock(&m_mutex);
        while (m_busy)
            m_returned.wait(&m_mutex);
    }

    [[nodiscard]] bool isBusy() const
    {
        QMutexLocker lock(&m_mutex);
        return m_busy;
    }

private:
    void setBusy(bool busy)
    {
        QMutexLocker lock(&m_mutex);
        m_busy = busy;
        if (!busy)
            m_returned.wakeAll();
    }

    std::shared_ptr<SpeechRecognizer> m_inner;
    mutable QMutex m_mutex;
    QWaitCondition m_returned;
    bool m_busy = false;
};

// Waits until the worker has taken and finished every queued chunk. While whisper.cpp runs, the
// benchmark sleeps in a wait condition: a thread polling with short sleeps takes the cores from
// whisper.cpp's threads (on two cores, 10 % of the time and more) and the measured overhead would
// be the benchmark's own. Between calls, only the worker's few microseconds of its own code remain.
void waitIdle(TranscriptionWorker &worker, WatchedRecognizer &recognizer)
{
    while (!worker.isIdle()) {
        if (recognizer.isBusy())
            recognizer.waitForCall();
        else
            QThread::yieldCurrentThread();
    }
}

// whisper_full with exactly the parameters the recognizer derives from the live options, against the
// same clip through the queue and the worker. The two runs alternate, so load from other processes
// falls on both alike.
void compareWithDirect(const char *model, const QVector<float> &clip, int reps, double *directMs, double *workerMs)
{
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    whisper_context *ctx = whisper_init_from_file_with_params_no_state(model, cp);
    whisper_state *state = whisper_init_state(ctx);
    const DecodingOptions o = DecodingOptions::live(std::nullopt, false);
    // the same decoding parameters the worker's recognizer uses
    const QByteArray language = QByteArrayLiteral("auto");
    const whisper_full_params p = WhisperRecognizer::fullParams(o, language, threads);

    auto created = WhisperRecognizer::create(QString::fromUtf8(model), threads);
    auto recognizer = std::make_shared<WatchedRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
    TranscriptionQueue queue;
    TranscriptionLanguageTracker tracker;
    QObject context;
    TranscriptionWorker worker(queue, recognizer, tracker, &context);
    worker.start([](const QString &, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &) {});

    whisper_full_with_state(ctx, state, p, clip.constData(), int(clip.size())); // warm-up
    QList<double> direct, viaWorker;
    for (int r = 0; r < reps; ++r) {
        QElapsedTimer t;
        t.start();
        whisper_full_with_state(ctx, state, p, clip.constData(), int(clip.size()));
        direct << double(t.nsecsElapsed()) / 1e6;

        tracker.reset(); // every chunk decoded like a session's first: the same options as above
        t.restart();
        queue.enqueue(clip, AudioSource::Speaker, 16000);
        waitIdle(worker, *recognizer);
        viaWorker << double(t.nsecsElapsed()) / 1e6;
    }
    worker.stop();
    whisper_free_state(state);
    whisper_free(ctx);
    *directMs = median(direct);
    *workerMs = median(viaWorker);
}

class LevelRuleVAD : public VADProviding
{
public:
    bool initialize(QString *) override { return false; }
    std::variant<VADResult, VADError> process(const QVector<float> &) override { return VADError::ModelNotLoaded; }
    bool isInitialized() const override { return false; }
};

// Feeds the 48 kHz speech block by block; after each queued chunk it waits for the worker, so no chunk
// is dropped and the wall time is the processing time.
double liveRealTimeFactor(const char *model, const QVector<float> &speech48k)
{
    const QString path = QString::fromUtf8(model);
    std::shared_ptr<WatchedRecognizer> recognizer;
    TranscriberPool pool([path, &recognizer](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
        auto created = WhisperRecognizer::create(path, threads);
        if (auto *failure = std::get_if<RecognizerError>(&created))
            return *failure;
        recognizer = std::make_shared<WatchedRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
        return std::shared_ptr<SpeechRecognizer>(recognizer);
    });
    QFuture<QString> loaded = pool.switchModel(QStringLiteral("tiny"));
    while (!loaded.isFinished())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    StreamingTranscriptionManager session(pool, std::make_shared<LevelRuleVAD>());
    QCoreApplication::processEvents();

    const qsizetype blockSize = 4800; // 100 ms
    QElapsedTimer t;
    t.start();
    for (qsizetype at = 0; at < speech48k.size(); at += blockSize) {
        const int before = pool.transcriptionQueue().stats().enqueued;
        session.processAudio(AudioBuffer(speech48k.mid(at, blockSize), QDateTime::currentDateTimeUtc(), AudioSource::Speaker));
        if (pool.transcriptionQueue().stats().enqueued != before)
            waitIdle(*pool.transcriptionWorker(), *recognizer);
    }
    session.stopTranscription(true);
    waitIdle(*pool.transcriptionWorker(), *recognizer);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    std::printf("  live path: %d chunks, %.2f s of audio in %.3f s\n", pool.transcriptionQueue().stats().enqueued,
                double(speech48k.size()) / 48000.0, seconds);
    return seconds / (double(speech48k.size()) / 48000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_LOGGING_RULES", "com.quilm.app.*=false");
    QTemporaryDir dir;
    SettingsManager settings(dir.filePath(QStringLiteral("settings.json")));
    SettingsManager::setShared(&settings);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::atoi(argv[1]) < 1)) {
        const bool help = argv[1][0] == '-';
        std::fprintf(help ? stdout : stderr,
                     "usage: bench_transcription [repetitions]\n"
                     "  repetitions  chunks recognised per model for the worker's overhead, at least 3 (default 15)\n"
                     "Prints the recognition worker's overhead against whisper_full alone and the live path's\n"
                     "real-time factor, on the generated tiny speech models.\n");
        return help ? 0 : 2;
    }
    const int reps = argc > 1 ? std::max(3, atoi(argv[1])) : 15;

    int rate = 0;
    const QVector<float> jfk = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
    if (jfk.isEmpty() || rate != 16000) {
        std::fprintf(stderr, "cannot read %s\n", QUILM_JFK_WAV);
        return 1;
    }
    const QVector<float> clip = jfk.mid(0, 16000 * 5);

    BenchOptions::Targets targets;
    std::printf("Worker overhead against whisper_full (5 s clip, %d threads, median of %d):\n", threads, reps);
    for (const char *model : {QUILM_TINY_WHISPER_EOT, QUILM_TINY_WHISPER_MULTI}) {
        double direct = 0, viaWorker = 0;
        compareWithDirect(model, clip, reps, &direct, &viaWorker);
        std::printf("  %-32s direct %8.2f ms  worker %8.2f ms  ratio %.3f  target %.2f: %s\n",
                    QFileInfo(model).fileName().toUtf8().constData(), direct, viaWorker, viaWorker / direct, overheadTarget,
                    targets.check(viaWorker / direct <= overheadTarget));
    }

    QVector<float> speech48k;
    speech48k.reserve(jfk.size() * 3);
    for (float s : jfk)
        speech48k << s << s << s;
    std::printf("Live path real-time factor (JFK 11 s at 48 kHz, %d threads; below 1 is faster than real time):\n", threads);
    for (const char *model : {QUILM_TINY_WHISPER_EOT, QUILM_TINY_WHISPER_MULTI}) {
        const double rtf = liveRealTimeFactor(model, speech48k);
        std::printf("  %-32s RTF %.3f\n", QFileInfo(model).fileName().toUtf8().constData(), rtf);
    }
    SettingsManager::setShared(nullptr);
    return targets.exitCode();
}
