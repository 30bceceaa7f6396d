// The live path with speech models of the catalogue's real sizes: random weights with each model's
// real dimensions (written once by gen_tiny_whisper into a cache folder of the build), both streams
// of a meeting fed in real time through the live session's gate and accumulator (with the neural
// voice detector), the queue of five and the recognition worker. Per model and thread count it
// prints the real-time factor (recognition seconds the meeting asks for per second of meeting, from
// the measured seconds per chunk: above 1 the transcript falls behind), the chunks sent, decoded and
// dropped, the CPU share whisper.cpp's threads got (CPU seconds over threads x recognition seconds;
// well below 1 when other processes held the cores) and the load average of the machine.
//
// Chunks come at the pace of the speakers' pauses: the accumulator cuts one at every pause of 15
// blocks (0.32 s with the capture's 1024-frame blocks) and at 10 s, and every chunk costs one full
// encoder window, however short it is.
//
// Random weights decide neither the language nor the text length: the session language is locked
// (as after the first recognised chunk of a real session) and every decoding runs one encoder pass
// and a fixed number of decoder steps (a 10 s chunk of speech is some 30-40 tokens), on a model whose
// decoder always prefers one text token.
//
// Usage: bench_speech_models [--models base,small,large-v3-turbo] [--threads 2,4,8] [--seconds 60]
//                            [--tokens 40] [--turn 10] [--auto-language] [--cache DIR]
// Pin it to the cores measured: taskset -c 0-3 bench_speech_models --threads 4
#include "DecodingOptions.h"
#include "NeuralVADProvider.h"
#include "SettingsManager.h"
#include "StreamingTranscriptionManager.h"
#include "TestSupport.h"
#include "TranscriberPool.h"
#include "TranscriptionQueue.h"
#include "TranscriptionWorker.h"
#include "WhisperModelInfo.h"
#include "WhisperRecognizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <sys/resource.h>

namespace {

// whisper's published dimensions of the catalogue's models.
struct ModelShape
{
    const char *key;
    const char *catalogueId;
    int state;
    int heads;
    int audioLayers;
    int textLayers;
    int mels;
    int vocab;
};

constexpr ModelShape shapes[] = {
    {"tiny", "openai_whisper-tiny", 384, 6, 4, 4, 80, 51865},
    {"base", "openai_whisper-base", 512, 8, 6, 6, 80, 51865},
    {"small", "openai_whisper-small", 768, 12, 12, 12, 80, 51865},
    {"distil-large-v3", "distil-whisper_distil-large-v3_turbo", 1280, 20, 32, 2, 128, 51866},
    {"large-v3-turbo", "openai_whisper-large-v3_turbo", 1280, 20, 32, 4, 128, 51866},
};

// A plain word of the generated vocabulary: the decoder prefers it at every step, so decoding never
// ends early on an end-of-text token and runs until the fixed token limit.
constexpr int preferredTextToken = 1000;

const ModelShape *shapeFor(const QString &key)
{
    for (const ModelShape &shape : shapes) {
        if (key == QLatin1String(shape.key))
            return &shape;
    }
    return nullptr;
}

// Writes the random model once; later runs reuse it. The name carries every generator argument.
QString ensureModel(const ModelShape &shape, const QString &cacheDir)
{
    const QString name = QStringLiteral("whisper-%1-s%2h%3e%4d%5m%6v%7-t%8.bin")
                             .arg(QLatin1String(shape.key))
                             .arg(shape.state)
                             .arg(shape.heads)
                             .arg(shape.audioLayers)
                             .arg(shape.textLayers)
                             .arg(shape.mels)
                             .arg(shape.vocab)
                             .arg(preferredTextToken);
    const QString path = QDir(cacheDir).filePath(name);
    if (QFileInfo(path).isFile())
        return path;
    QDir().mkpath(cacheDir);
    const QString partial = path + QStringLiteral(".part");
    std::printf("Writing the random %s model to %s ...\n", shape.key, qPrintable(path));
    std::fflush(stdout);
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    generator.start(QStringLiteral(QUILM_GEN_TINY_WHISPER),
                    {partial, QStringLiteral("--n-vocab"), QString::number(shape.vocab), QStringLiteral("--state"),
                     QString::number(shape.state), QStringLiteral("--head"), QString::number(shape.heads),
                     QStringLiteral("--audio-layer"), QString::number(shape.audioLayers), QStringLiteral("--text-layer"),
                     QString::number(shape.textLayers), QStringLiteral("--mels"), QString::number(shape.mels),
                     QStringLiteral("--bias-token"), QString::number(preferredTextToken), QStringLiteral("--seed"),
                     QStringLiteral("7")});
    if (!generator.waitForFinished(-1) || generator.exitStatus() != QProcess::NormalExit || generator.exitCode() != 0
        || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return {};
    }
    return path;
}

// The worker's recognizer with the decoded length fixed: every call decodes the same number of
// tokens and never falls back to a higher temperature. It also times every call.
class FixedLengthRecognizer : public SpeechRecognizer
{
public:
    FixedLengthRecognizer(std::shared_ptr<WhisperRecognizer> inner, int tokens)
        : m_inner(std::move(inner))
        , m_tokens(tokens)
    {
    }

    RecognizerOutcome<LanguageDetection> detectLanguage(const QVector<float> &samples16k) override
    {
        return m_inner->detectLanguage(samples16k);
    }

    RecognizerOutcome<QList<RecognitionResult>> transcribe(const QVector<float> &samples16k,
                                                           const DecodingOptions &options) override
    {
        DecodingOptions fixed = options;
        fixed.sampleLength = m_tokens;
        fixed.temperatureIncrementOnFallback = 0.0f;
        // Without timestamps the token limit closes the window. With them, a random decoder's segment
        // stops at the limit without its closing timestamp and whisper.cpp decodes the window again
        // from its start: a second encoder pass that a real model, whose last timestamp reaches the
        // end of the chunk, does not make.
        fixed.withoutTimestamps = true;
        QElapsedTimer clock;
        clock.start();
        auto outcome = m_inner->transcribe(samples16k, fixed);
        const qint64 ns = clock.nsecsElapsed();
        QMutexLocker lock(&m_mutex);
        m_seconds << double(ns) / 1e9;
        return outcome;
    }

    void unloadModels() override { m_inner->unloadModels(); }

    QList<double> callSeconds() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seconds;
    }

private:
    std::shared_ptr<WhisperRecognizer> m_inner;
    int m_tokens;
    mutable QMutex m_mutex;
    QList<double> m_seconds;
};

struct Options
{
    QStringList models{QStringLiteral("base")};
    QList<int> threads{2};
    double seconds = 60.0;
    int tokens = 40;
    double turnSeconds = 10.0;
    bool autoLanguage = false;
    QString cacheDir = QStringLiteral(QUILM_SPEECH_MODEL_CACHE);
};

struct Row
{
    double secondsPerChunk = 0.0;
    double realTimeFactor = 0.0;
    int sent = 0;
    int decoded = 0;
    int dropped = 0;
    int waitingAtEnd = 0;
    double loadAverage = 0.0;
    double cpuShare = 0.0;
};

// CPU seconds of this process so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    return file.readLine().split(' ').value(0).toDouble();
}

// The two sides of a conversation: "they" (system audio) and "you" (microphone) take turns of
// turnSeconds, each speaking a loop of their speech; the side that listens is silent. The first turn
// is theirs.
struct Meeting
{
    QVector<float> theirSpeech48k;
    QVector<float> yourSpeech48k;
    double turnSeconds;

    QVector<float> block(AudioSource source, qsizetype at, qsizetype frames) const
    {
        QVector<float> out(frames, 0.0f);
        const qsizetype turn = qsizetype(turnSeconds * 48000.0);
        for (qsizetype i = 0; i < frames; ++i) {
            const qsizetype t = at + i;
            const bool theirTurn = (t / turn) % 2 == 0;
            if (theirTurn != (source == AudioSource::Speaker))
                continue;
            // each side goes on in the clip where it stopped at its previous turn
            const qsizetype spoken = (t / (2 * turn)) * turn + t % turn;
            const QVector<float> &speech = source == AudioSource::Speaker ? theirSpeech48k : yourSpeech48k;
            out[i] = speech.at(spoken % speech.size());
        }
        return out;
    }
};

Row runLive(const QString &modelPath, int threads, const Options &options, const Meeting &meeting)
{
    std::shared_ptr<FixedLengthRecognizer> recognizer;
    TranscriberPool pool([&](const QString &) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
        auto created = WhisperRecognizer::create(modelPath, threads);
        if (auto *failure = std::get_if<RecognizerError>(&created))
            return *failure;
        recognizer = std::make_shared<FixedLengthRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created),
                                                             options.tokens);
        return std::shared_ptr<SpeechRecognizer>(recognizer);
    });
    QFuture<QString> loaded = pool.switchModel(QStringLiteral("bench"));
    while (!loaded.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!loaded.result().isEmpty()) {
        std::fprintf(stderr, "model load failed: %s\n", qPrintable(loaded.result()));
        return {};
    }
    QCoreApplication::processEvents(); // starts the worker
    StreamingTranscriptionManager session(pool, std::make_shared<NeuralVADProvider>(QStringLiteral(QUILM_VAD_MODEL)));
    QCoreApplication::processEvents(); // loads the voice detector
    session.startSession();
    if (!options.autoLanguage)
        pool.languageTracker().forceLanguage(QStringLiteral("en"), QStringLiteral("benchmark"));

    const double cpuAtStart = cpuSeconds();
    // Blocks of the capture's size for both streams, delivered when their time has come.
    const qsizetype frames = 1024;
    const qsizetype total = qsizetype(options.seconds * 48000.0);
    QElapsedTimer clock;
    clock.start();
    qsizetype delivered = 0;
    while (delivered < total) {
        const qsizetype due = qsizetype(double(clock.nsecsElapsed()) * 48000.0 / 1e9);
        while (delivered + frames <= due && delivered < total) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            session.processAudio(AudioBuffer(meeting.block(AudioSource::Speaker, delivered, frames), now, AudioSource::Speaker));
            session.processAudio(AudioBuffer(meeting.block(AudioSource::Microphone, delivered, frames), now, AudioSource::Microphone));
            delivered += frames;
        }
        QCoreApplication::processEvents();
        const qint64 nextNs = qint64(double(delivered + frames) * 1e9 / 48000.0);
        const qint64 waitUs = (nextNs - clock.nsecsElapsed()) / 1000;
        if (waitUs > 0)
            QThread::usleep(quint64(waitUs));
    }

    Row row;
    const QueueStats stats = pool.transcriptionQueue().stats();
    row.sent = stats.enqueued;
    row.dropped = stats.dropped;
    row.waitingAtEnd = stats.depth;
    row.loadAverage = loadAverage();
    // The chunk in progress is finished and counted; the waiting ones are not decoded.
    TranscriptionWorker *worker = pool.transcriptionWorker();
    worker->stop();
    worker->waitUntilFinished();
    const QList<double> calls = recognizer->callSeconds();
    row.decoded = int(calls.size());
    double busy = 0.0;
    for (double seconds : calls)
        busy += seconds;
    row.secondsPerChunk = row.decoded > 0 ? busy / row.decoded : 0.0;
    // Below 1, whisper.cpp's threads waited for cores that other processes held.
    row.cpuShare = busy > 0 ? (cpuSeconds() - cpuAtStart) / (busy * threads) : 0.0;
    row.realTimeFactor = row.secondsPerChunk * row.sent / options.seconds;
    return row;
}

QList<int> parseInts(const QString &text)
{
    QList<int> values;
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        values << part.toInt();
    return values;
}

bool parse(const QStringList &args, Options *options)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--models"))
            options->models = value.split(u',', Qt::SkipEmptyParts), ++i;
        else if (a == QLatin1String("--threads"))
            options->threads = parseInts(value), ++i;
        else if (a == QLatin1String("--seconds"))
            options->seconds = value.toDouble(), ++i;
        else if (a == QLatin1String("--tokens"))
            options->tokens = value.toInt(), ++i;
        else if (a == QLatin1String("--turn"))
            options->turnSeconds = value.toDouble(), ++i;
        else if (a == QLatin1String("--cache"))
            options->cacheDir = value, ++i;
        else if (a == QLatin1String("--auto-language"))
            options->autoLanguage = true;
        else
            return false;
    }
    return options->seconds > 0 && options->tokens > 0 && options->turnSeconds > 0 && !options->threads.isEmpty()
           && !options->threads.contains(0);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) // set it to follow the chunks in the log
        qputenv("QT_LOGGING_RULES", "com.quilm.app.*=false");
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    SettingsManager settings(dir.filePath(QStringLiteral("settings.json")));
    SettingsManager::setShared(&settings);

    Options options;
    const bool help = app.arguments().contains(QLatin1String("--help")) || app.arguments().contains(QLatin1String("-h"));
    if (help || !parse(app.arguments(), &options)) {
        std::fprintf(help ? stdout : stderr,
                     "usage: bench_speech_models [--models base,small,large-v3-turbo] [--threads 2,4,8] [--seconds 60]\n"
                     "                           [--tokens 40] [--turn 10] [--auto-language] [--cache DIR]\n"
                     "  --models    catalogue models to run, random weights of their real sizes (default: base)\n"
                     "  --threads   whisper.cpp thread counts, one row each (default: 2)\n"
                     "  --seconds   meeting seconds per row, played in real time (default: 60)\n"
                     "  --tokens    decoder tokens per chunk (default: 40)\n"
                     "  --turn      seconds per speaker turn (default: 10)\n"
                     "  --auto-language  detect each chunk's language instead of naming it\n"
                     "  --cache     where the generated models are kept (default: build/bench/speech-models)\n"
                     "Prints per model and thread count the live path's seconds per chunk, real-time factor, queue\n"
                     "drops and share of processor time. The whole catalogue: --models base,small,large-v3-turbo\n"
                     "--threads 2,4,8 (about 2 GB of models written once, a minute per row).\n");
        return help ? 0 : 2;
    }
    int rate = 0;
    const QVector<float> jfk = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
    if (jfk.isEmpty() || rate != 16000) {
        std::fprintf(stderr, "cannot read %s\n", QUILM_JFK_WAV);
        return 1;
    }
    // Your voice is theirs slowed down by a seventh: other samples, so the session's echo check, which
    // compares the microphone with the system audio just played, never takes it for their echo.
    Meeting meeting{{}, {}, options.turnSeconds};
    for (qsizetype i = 0; i < jfk.size() * 3; ++i)
        meeting.theirSpeech48k << jfk.at(i / 3);
    const double step = 1.0 / (3.0 * 8.0 / 7.0);
    for (double at = 0.0; at + 1.0 < double(jfk.size()); at += step) {
        const qsizetype i = qsizetype(at);
        const float f = float(at - double(i));
        meeting.yourSpeech48k << (1.0f - f) * jfk.at(i) + f * jfk.at(i + 1);
    }

    std::printf("Live path, %.0f s of meeting per row (turns of %.0f s, they first), %d decoder tokens per chunk, %s\n",
                options.seconds, options.turnSeconds, options.tokens,
                options.autoLanguage ? "language detected on every chunk" : "session language locked");
    std::printf("%-24s %7s %6s %9s %5s %7s %7s %8s %5s %5s\n", "model", "threads", "RTF", "s/chunk", "sent", "decoded",
                "dropped", "waiting", "cpu", "load");
    for (const QString &key : options.models) {
        const ModelShape *shape = shapeFor(key);
        const std::optional<WhisperModelInfo> info = shape ? WhisperModelInfo::model(QLatin1String(shape->catalogueId))
                                                           : std::nullopt;
        if (!shape || !info) {
            std::fprintf(stderr, "unknown model %s\n", qPrintable(key));
            continue;
        }
        const QString path = ensureModel(*shape, options.cacheDir);
        if (path.isEmpty())
            return 1;
        for (int threads : options.threads) {
            const Row row = runLive(path, threads, options, meeting);
            std::printf("%-24s %7d %6.2f %9.2f %5d %7d %7d %8d %5.2f %5.1f\n", qPrintable(info->displayName), threads,
                        row.realTimeFactor, row.secondsPerChunk, row.sent, row.decoded, row.dropped, row.waitingAtEnd,
                        row.cpuShare, row.loadAverage);
            std::fflush(stdout);
        }
    }
    SettingsManager::setShared(nullptr);
    return 0;
}
