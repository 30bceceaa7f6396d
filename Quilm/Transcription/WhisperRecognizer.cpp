#include "WhisperRecognizer.h"

#include "AppLogger.h"
#include "WhisperLogRoute.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <whisper.h>

#include <algorithm>
#include <cmath>

namespace {

// Gives a state back to its model whatever way the call ends.
class StateLease
{
public:
    explicit StateLease(std::shared_ptr<WhisperModel> model)
        : m_model(std::move(model))
        , m_state(m_model ? m_model->acquireState() : nullptr)
    {
    }
    ~StateLease()
    {
        if (m_state)
            m_model->releaseState(m_state);
    }
    StateLease(const StateLease &) = delete;
    StateLease &operator=(const StateLease &) = delete;
    [[nodiscard]] whisper_state *state() const { return m_state; }
    [[nodiscard]] whisper_context *context() const { return m_model->context(); }

private:
    std::shared_ptr<WhisperModel> m_model;
    whisper_state *m_state;
};

RecognizerError notLoaded()
{
    return RecognizerError{QStringLiteral("Model not loaded")};
}

RecognizerError stopped()
{
    return RecognizerError{WhisperRecognizer::stoppedMessage()};
}

// abortRunning() after a call took its watch ends that call at its next check; so does the call's
// own stop flag, when it was given one.
struct AbortWatch
{
    const std::atomic<int> *generation;
    int started;
    const std::atomic<bool> *stop = nullptr;

    [[nodiscard]] bool aborted() const { return generation->load() != started || (stop && stop->load()); }
    static bool callback(void *data) { return static_cast<const AbortWatch *>(data)->aborted(); }
};

/**
 * The most likely language of the first 30 s of @p samples16k, its probabilities in @p probs:
 * whisper.cpp's own detection, one encoder pass and one decoder step on the spectrogram, with
 * @p watch checked before and after each (whisper.cpp runs the two without its abort callback).
 * Null with @p error set when stopped or failed.
 */
const char *detectLanguageChecked(whisper_context *context, whisper_state *state, const QVector<float> &samples16k,
                                  int threads, const AbortWatch &watch, std::vector<float> &probs, RecognizerError *error)
{
    if (watch.aborted()) {
        *error = stopped();
        return nullptr;
    }
    if (whisper_pcm_to_mel_with_state(context, state, samples16k.constData(), int(samples16k.size()), threads) != 0) {
        *error = RecognizerError{QStringLiteral("Could not compute the spectrogram")};
        return nullptr;
    }
    if (watch.aborted()) {
        *error = stopped();
        return nullptr;
    }
    qCDebug(AppLogger::transcription).noquote()
        << QStringLiteral("Detecting the language of %1 s of audio").arg(double(samples16k.size()) / 16000.0, 0, 'f', 1);
    probs.assign(size_t(whisper_lang_max_id()) + 1, 0.0f);
    const int top = whisper_lang_auto_detect_with_state(context, state, 0, threads, probs.data());
    if (watch.aborted()) {
        *error = stopped();
        return nullptr;
    }
    const char *code = top >= 0 ? whisper_lang_str(top) : nullptr;
    if (!code)
        *error = RecognizerError{QStringLiteral("Language detection failed")};
    return code;
}

} // namespace

WhisperModel::WhisperModel(whisper_context *context)
    : m_context(context)
{
}

WhisperModel::~WhisperModel()
{
    for (whisper_state *state : m_idleStates)
        whisper_free_state(state);
    whisper_free(m_context);
}

std::shared_ptr<WhisperModel> WhisperModel::load(const QString &path, QString *error)
{
    WhisperLogRoute::install();
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("Model file not found: %1").arg(path);
        return nullptr;
    }
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context *context = whisper_init_from_file_with_params_no_state(QFile::encodeName(path).constData(), params);
    if (!context) {
        if (error)
            *error = QStringLiteral("Model file could not be loaded: %1").arg(path);
        return nullptr;
    }
    return std::shared_ptr<WhisperModel>(new WhisperModel(context));
}

bool WhisperModel::isMultilingual() const
{
    return whisper_is_multilingual(m_context) != 0;
}

whisper_state *WhisperModel::acquireState()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_idleStates.empty()) {
            whisper_state *state = m_idleStates.back();
            m_idleStates.pop_back();
            return state;
        }
    }
    return whisper_init_state(m_context);
}

void WhisperModel::releaseState(whisper_state *state)
{
    QMutexLocker lock(&m_mutex);
    m_idleStates.push_back(state);
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<WhisperModel> model, int threads)
    : m_model(std::move(model))
    , m_threads(threads)
{
}

RecognizerOutcome<std::shared_ptr<WhisperRecognizer>> WhisperRecognizer::create(const QString &modelPath, int threads)
{
    QString error;
    std::shared_ptr<WhisperModel> model = WhisperModel::load(modelPath, &error);
    if (!model)
        return RecognizerError{error};
    if (threads <= 0)
        threads = defaultThreads();
    std::shared_ptr<WhisperRecognizer> recognizer(new WhisperRecognizer(std::move(model), threads));

    // Prewarm: the first decode allocates the compute buffers; pay for it now, not on the first chunk.
    DecodingOptions warm = DecodingOptions::live(QStringLiteral("en"), false);
    warm.temperatureIncrementOnFallback = 0.0f;
    warm.sampleLength = 4;
    const auto prewarm = recognizer->transcribe(QVector<float>(16000, 0.0f), warm);
    if (const auto *failure = std::get_if<RecognizerError>(&prewarm))
        return RecognizerError{QStringLiteral("Model prewarm failed: %1").arg(failure->message)};
    return recognizer;
}

int WhisperRecognizer::defaultThreads()
{
    // QThread::idealThreadCount() counts the processors of the process's affinity.
    return threadsFor(QThread::idealThreadCount());
}

int WhisperRecognizer::threadsFor(int processors)
{
    return std::clamp(processors - 1, 1, 4);
}

std::shared_ptr<WhisperModel> WhisperRecognizer::model() const
{
    QMutexLocker lock(&m_mutex);
    return m_model;
}

void WhisperRecognizer::unloadModels()
{
    std::shared_ptr<WhisperModel> released;
    {
        QMutexLocker lock(&m_mutex);
        released.swap(m_model);
    }
    // `released` goes out of scope here; calls in flight still hold the model until they return.
}

RecognizerOutcome<LanguageDetection> WhisperRecognizer::detectLanguage(const QVector<float> &samples16k)
{
    const AbortWatch watch{&m_abortGeneration, m_abortGeneration.load()};
    std::shared_ptr<WhisperModel> current = model();
    if (!current)
        return notLoaded();
    if (samples16k.isEmpty())
        return RecognizerError{QStringLiteral("No audio to analyse")};
    if (!current->isMultilingual()) {
        // English-only models would still name some language; there is only one they know.
        return LanguageDetection{QStringLiteral("en"), {{QStringLiteral("en"), 0.0f}}};
    }
    StateLease lease(current);
    if (!lease.state())
        return RecognizerError{QStringLiteral("Could not allocate a recognizer state")};
    std::vector<float> probs;
    RecognizerError error;
    const char *top = detectLanguageChecked(lease.context(), lease.state(), samples16k, m_threads, watch, probs, &error);
    if (!top)
        return error;
    LanguageDetection detection;
    detection.language = QString::fromUtf8(top);
    for (int id = 0; id < int(probs.size()); ++id) {
        const char *code = whisper_lang_str(id);
        if (code)
            detection.logProbs.append({QString::fromUtf8(code), std::log(probs[size_t(id)])});
    }
    return detection;
}

RecognizerOutcome<QList<RecognitionResult>> WhisperRecognizer::transcribe(const QVector<float> &samples16k,
                                                                          const DecodingOptions &options)
{
    // abortRunning() after this point ends this call at its next check, and so does its stop flag.
    const AbortWatch watch{&m_abortGeneration, m_abortGeneration.load(), options.stop.get()};
    std::shared_ptr<WhisperModel> current = model();
    if (!current)
        return notLoaded();
    if (samples16k.isEmpty())
        return RecognizerError{QStringLiteral("No audio to transcribe")};
    StateLease lease(current);
    if (!lease.state())
        return RecognizerError{QStringLiteral("Could not allocate a recognizer state")};

    QByteArray language = !current->isMultilingual() ? QByteArrayLiteral("en")
                          : options.language         ? options.language->toUtf8()
                                                     : QByteArrayLiteral("auto");
    if (language == "auto") {
        // whisper_full would detect the language itself, in an encoder pass and a decoder step that
        // never look at the abort callback (whisper.cpp 1.9.1), and again for every fallback
        // temperature: a quit could not end it. Detected here, between checks, and decoded with it.
        std::vector<float> probs;
        RecognizerError error;
        const char *detected = detectLanguageChecked(lease.context(), lease.state(), samples16k, m_threads, watch, probs, &error);
        if (!detected)
            return error;
        language = detected;
    }
    whisper_full_params params = fullParams(options, language, m_threads);
    // whisper.cpp asks after every encoder pass and decoder step, and before each 30 s window.
    params.abort_callback = &AbortWatch::callback;
    params.abort_callback_user_data = const_cast<AbortWatch *>(&watch);
    params.encoder_begin_callback = [](whisper_context *, whisper_state *, void *data) { return !AbortWatch::callback(data); };
    params.encoder_begin_callback_user_data = const_cast<AbortWatch *>(&watch);

    // The compression-ratio threshold: a decode whose text compresses better than it allows (the
    // same words over and over) is decoded again one fallback temperature higher; when every
    // fallback repeats itself, the last decode stands.
    const float increment = std::max(options.temperatureIncrementOnFallback, 0.0f);
    const int attempts = increment > 0.0f ? std::max(options.temperatureFallbackCount, 0) + 1 : 1;
    RecognitionResult result;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const float temperature = options.temperature + float(attempt) * increment;
        if (attempt > 0 && temperature > 1.0f + 1e-6f)
            break;
        if (watch.aborted())
            return stopped();
        params.temperature = temperature;
        const int decoded = whisper_full_with_state(lease.context(), lease.state(), params, samples16k.constData(),
                                                    int(samples16k.size()));
        if (watch.aborted())
            return stopped();
        if (decoded != 0)
            return RecognizerError{QStringLiteral("Transcription failed")};
        result = collectResult(lease.context(), lease.state());
        result.temperature = temperature;
        if (!exceedsCompressionRatio(result.text, options.compressionRatioThreshold))
            break;
        qCDebug(AppLogger::transcription).noquote()
            << QStringLiteral("Decode at temperature %1 repeats itself (compression ratio %2 > %3)")
                   .arg(temperature, 0, 'f', 1)
                   .arg(compressionRatio(result.text), 0, 'f', 2)
                   .arg(options.compressionRatioThreshold, 0, 'f', 1);
    }
    return QList<RecognitionResult>{result};
}

RecognitionResult WhisperRecognizer::collectResult(whisper_context *context, whisper_state *state)
{
    const whisper_token eot = whisper_token_eot(context);
    RecognitionResult result;
    const int langId = whisper_full_lang_id_from_state(state);
    if (const char *code = langId >= 0 ? whisper_lang_str(langId) : nullptr)
        result.language = QString::fromUtf8(code);
    const int segments = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < segments; ++i) {
        RecognitionSegment segment;
        segment.text = QString::fromUtf8(whisper_full_get_segment_text_from_state(state, i));
        segment.start = double(whisper_full_get_segment_t0_from_state(state, i)) * 0.01;
        segment.end = double(whisper_full_get_segment_t1_from_state(state, i)) * 0.01;
        segment.noSpeechProb = whisper_full_get_segment_no_speech_prob_from_state(state, i);
        double logprobSum = 0.0;
        int textTokens = 0;
        const int tokens = whisper_full_n_tokens_from_state(state, i);
        for (int t = 0; t < tokens; ++t) {
            const whisper_token_data data = whisper_full_get_token_data_from_state(state, i, t);
            if (data.id < eot) {
                logprobSum += data.plog;
                ++textTokens;
            }
        }
        segment.avgLogprob = textTokens > 0 ? float(logprobSum / textTokens) : 0.0f;
        segment.compressionRatio = compressionRatio(segment.text);
        result.text += segment.text;
        result.segments.append(segment);
    }
    return result;
}

bool WhisperRecognizer::exceedsCompressionRatio(const QString &text, float threshold)
{
    return compressionRatio(text) > threshold;
}

float WhisperRecognizer::compressionRatio(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return 0.0f;
    // qCompress is zlib's compress2 behind a 4-byte length header.
    const qsizetype compressed = qCompress(utf8).size() - 4;
    return compressed > 0 ? float(utf8.size()) / float(compressed) : 0.0f;
}

whisper_full_params WhisperRecognizer::fullParams(const DecodingOptions &options, const QByteArray &language, int threads)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    params.translate = options.translate;
    params.language = language.constData();
    params.detect_language = false;
    params.no_context = true;
    params.no_timestamps = options.withoutTimestamps;
    params.token_timestamps = options.wordTimestamps;
    params.suppress_blank = options.suppressBlank;
    params.temperature = options.temperature;
    params.temperature_inc = options.temperatureIncrementOnFallback;
    params.logprob_thold = options.logProbThreshold;
    params.no_speech_thold = options.noSpeechThreshold;
    params.greedy.best_of = options.topK;
    params.max_tokens = options.sampleLength;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    return params;
}
