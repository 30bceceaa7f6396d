#pragma once

#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

/**
 * @brief The options a recognition is asked with. Every field the recognizer library cannot honour
 * is still kept here, so the rules that decide it stay visible and testable; the whisper.cpp backend
 * documents which ones it maps.
 */
struct DecodingOptions
{
    bool verbose = false;
    /** @brief false: transcribe in the spoken language (never translate). */
    bool translate = false;
    /** @brief Forced language code; none lets the recognizer detect it. */
    std::optional<QString> language;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    /** @brief Most tokens decoded per window. */
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    std::optional<bool> detectLanguage;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    QList<float> clipTimestamps;
    float windowClipTime = 1.0f;
    bool suppressBlank = false;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.3f;
    /**
     * @brief Set (from any thread) to end this call early, like abortRunning() but for the calls
     * given this flag only; none when only abortRunning() ends it.
     */
    std::shared_ptr<const std::atomic<bool>> stop;

    /** @brief The live set: prefill prompt on exactly when the stream has context. */
    [[nodiscard]] static DecodingOptions live(const std::optional<QString> &language, bool hasContext);
    /** @brief The set of the language-continuity retries. */
    [[nodiscard]] static DecodingOptions retry(const QString &language);
    /** @brief The one-shot pass with a language, or the automatic comparison pass without one. */
    [[nodiscard]] static DecodingOptions oneShot(const std::optional<QString> &language);
};

/** @brief One timed segment of a recognition result. */
struct RecognitionSegment
{
    double start = 0.0; // seconds
    double end = 0.0;   // seconds
    QString text;
    float avgLogprob = 0.0f;
    float compressionRatio = 1.0f;
    float noSpeechProb = 0.0f;
};

/** @brief One result of a recognition: its text, its language and its segments. */
struct RecognitionResult
{
    QString text;
    QString language;
    QList<RecognitionSegment> segments;
    /** @brief The temperature of the decode that was kept (above the first after a fallback). */
    float temperature = 0.0f;
};

/** @brief A language detection: the top code and the log-probability of every language. */
struct LanguageDetection
{
    QString language;
    QList<QPair<QString, float>> logProbs;
};
