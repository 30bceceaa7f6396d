#pragma once

#include "SpeechRecognizer.h"

#include <QMutex>
#include <atomic>
#include <memory>
#include <vector>

struct whisper_full_params;

struct whisper_context;
struct whisper_state;

/**
 * @brief One loaded whisper.cpp model. Held by shared pointer: every call in flight keeps the model
 * alive, so unloading or switching models frees it only when its last user is done. Each concurrent
 * caller decodes in a whisper_state of its own, taken from a small pool.
 */
class WhisperModel
{
public:
    ~WhisperModel();
    WhisperModel(const WhisperModel &) = delete;
    WhisperModel &operator=(const WhisperModel &) = delete;

    /** @brief Loads the ggml model file at @p path; null with @p error set on failure. */
    static std::shared_ptr<WhisperModel> load(const QString &path, QString *error);

    [[nodiscard]] whisper_context *context() const { return m_context; }
    [[nodiscard]] bool isMultilingual() const;

    /** @brief A state for one call; null when whisper.cpp cannot allocate one. */
    whisper_state *acquireState();
    void releaseState(whisper_state *state);

private:
    explicit WhisperModel(whisper_context *context);

    whisper_context *m_context = nullptr;
    QMutex m_mutex;
    std::vector<whisper_state *> m_idleStates;
};

/**
 * @brief The speech recognizer on whisper.cpp.
 *
 * Option mapping: task transcribe (translate off); a language forces it, without one whisper.cpp's
 * detection picks it once, before the decode (English-only models are always "en"); temperature and its fallback increment as given (whisper.cpp steps up to
 * 1.0, which is five fallbacks at 0.2); sample length -> max_tokens; top-k -> greedy.best_of;
 * log-probability threshold -> logprob_thold; no-speech threshold -> no_speech_thold; word timestamps
 * -> token_timestamps; without timestamps -> no_timestamps; suppress blank as given; no_context on.
 * The compression-ratio threshold is applied here, on the ratio the segments report (UTF-8 length
 * over zlib length): a decode whose text exceeds it is decoded again at the next fallback temperature,
 * at most the fallback count times and never above 1.0, and the last decode stands when all exceed
 * it. whisper.cpp's entropy_thold is not that threshold (it measures token entropy, which falls as
 * the ratio rises, and only after 32 tokens), so it keeps its default as whisper.cpp's own guard.
 * Prefill prompt and cache, first-token threshold, window clip time, clip timestamps,
 * skip-special-tokens and verbose have no whisper.cpp equivalent and are ignored here.
 */
class WhisperRecognizer : public SpeechRecognizer
{
public:
    /**
     * @brief Loads the model file and decodes one second of silence to warm it up. With @p threads
     * 0 it decodes with defaultThreads().
     */
    static RecognizerOutcome<std::shared_ptr<WhisperRecognizer>> create(const QString &modelPath, int threads = 0);
    /**
     * @brief One thread fewer than the processors this process may run on, 1 to 4. whisper.cpp's
     * threads meet after every step of a computation and wait for each other spinning: one of them
     * taken off its processor (by our own capture, voice detection or window, or by anything else
     * the user runs) holds the others for a scheduler slice, hundreds of times a chunk. With every
     * processor taken a 4 s chunk of the tiny test model needed 80 s on two busy processors instead
     * of 0.3 s with one thread; one processor is left to the rest of the live path.
     */
    [[nodiscard]] static int defaultThreads();
    /** @brief The thread count defaultThreads() gives a process that may run on @p processors. */
    [[nodiscard]] static int threadsFor(int processors);

    RecognizerOutcome<LanguageDetection> detectLanguage(const QVector<float> &samples16k) override;
    /**
     * @brief Ends the running calls at their next check: between the steps of the language
     * detection, and through whisper.cpp's abort callback after every encoder pass and decoder step
     * (one ggml computation is never cut short). They fail with stoppedMessage(). A transcription
     * whose options carry a stop flag ends the same way once the flag is set, and alone.
     */
    void abortRunning() override { m_abortGeneration.fetch_add(1); }
    /** @brief The error of a call ended by abortRunning(). */
    [[nodiscard]] static QString stoppedMessage() { return QStringLiteral("Recognition stopped"); }
    RecognizerOutcome<QList<RecognitionResult>> transcribe(const QVector<float> &samples16k,
                                                           const DecodingOptions &options) override;
    void unloadModels() override;

    /** @brief The loaded model, or null once unloaded. */
    [[nodiscard]] std::shared_ptr<WhisperModel> model() const;
    [[nodiscard]] int threads() const { return m_threads; }

    /**
     * @brief whisper.cpp's decoding parameters for @p options: the one mapping of our options onto
     * whisper_full_params. @p language is "en" for English-only models, the forced language or
     * "auto"; it must outlive the returned parameters, which point into it.
     */
    [[nodiscard]] static whisper_full_params fullParams(const DecodingOptions &options, const QByteArray &language,
                                                        int threads);

    /** @brief UTF-8 length over zlib-compressed length: high for text that repeats itself. */
    [[nodiscard]] static float compressionRatio(const QString &text);
    /** @brief Whether @p text repeats itself beyond the compression-ratio @p threshold. */
    [[nodiscard]] static bool exceedsCompressionRatio(const QString &text, float threshold);

private:
    WhisperRecognizer(std::shared_ptr<WhisperModel> model, int threads);
    /** @brief The text, language and segments of the decode held in @p state. */
    static RecognitionResult collectResult(whisper_context *context, whisper_state *state);

    mutable QMutex m_mutex;
    std::shared_ptr<WhisperModel> m_model;
    int m_threads;
    std::atomic<int> m_abortGeneration{0};
};
