#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

/** @brief The constant tables of invented recognizer output. */
namespace HallucinationPatterns {

/** @brief Lowercase phrases that are rejected when they are the whole (normalised) text. */
[[nodiscard]] const QSet<QString> &knownHallucinations();

/** @brief Fragments that reject a text wherever they occur. */
[[nodiscard]] const QStringList &garbagePatterns();

/** @brief Non-speech tags cut out of accepted text. */
[[nodiscard]] const QStringList &soundDescriptors();

} // namespace HallucinationPatterns

/**
 * @brief Rejects text that the recognizer invents for silence, music and noise (outros, credits,
 * music notes, loops) and tidies the text it accepts. Stateless and thread-safe.
 */
class HallucinationFilter
{
public:
    HallucinationFilter() = delete;

    /**
     * @brief The cleaned text, or none when the confidence figures or the text mark the result
     * as invented. A comparison with a NaN value is false.
     */
    [[nodiscard]] static std::optional<QString> filterWithConfidence(const QString &text, float avgLogprob,
                                                                     float compressionRatio, float noSpeechProb);

    /** @brief True when @p text is to be rejected; logs the reason. */
    [[nodiscard]] static bool isHallucination(const QString &text);

    /** @brief @p text without sound tags, runs of spaces and tabs folded to one space, trimmed. */
    [[nodiscard]] static QString cleanText(const QString &text);

private:
    static bool isRepetitive(const QString &text);
};
