#pragma once

#include "SpeechRecognizer.h"

#include <QString>
#include <QVector>
#include <optional>

/** @brief A language detection ranked: the two likeliest languages and whether it is a clear call. */
struct LanguageRanking
{
    QString topLanguage;
    double topLogProb = -999.0;
    std::optional<QString> secondLanguage;
    double secondLogProb = -999.0;
    double p1 = 0.0;
    double p2 = 0.0;
    bool ambiguous = true;
};

/** @brief What a language-only detection answers: the top language, ambiguity and the runner-up. */
struct LanguageGuess
{
    std::optional<QString> topLanguage;
    bool ambiguous = false;
    std::optional<QString> secondLanguage;
};

/**
 * @brief Whole-recording recognition outside the live queue: dictation's one call (detect, then decode
 * once when the language is clear, or compare up to three passes when it is not) and the language
 * detection of re-transcription. Runs on the caller's thread; the recognizer is safe to share.
 */
class OneShotRecognition
{
public:
    OneShotRecognition() = delete;

    /** @brief Ranks a detection; an empty table ranks its own language at -999 (ambiguous). */
    [[nodiscard]] static LanguageRanking rank(const LanguageDetection &detection);

    /** @brief The text of @p samples at @p sampleRate, or none (no samples, failure, empty text). */
    [[nodiscard]] static std::optional<QString> transcribe(SpeechRecognizer &recognizer, const QVector<float> &samples,
                                                           int sampleRate);

    /** @brief The language of 16 kHz samples; an empty guess on failure. */
    [[nodiscard]] static LanguageGuess detectLanguage(SpeechRecognizer &recognizer, const QVector<float> &samples16k);

    /**
     * @brief Decodes with @p top, @p second and without a language, keeping the best-scored text
     * (ties go to the earlier pass). Fails when any pass fails.
     */
    [[nodiscard]] static RecognizerOutcome<std::optional<QString>>
    transcribeAmbiguous(SpeechRecognizer &recognizer, const QVector<float> &samples16k, const QString &top,
                        const QString &second);
};
