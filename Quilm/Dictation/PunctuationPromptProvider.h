#pragma once

#include <QString>
#include <QStringList>

#include <optional>

/**
 * @brief A short example text with correct punctuation for each of 16 languages, and a priming
 * text for speech recognition made of the tail of the previous text and that example.
 */
class PunctuationPromptProvider
{
public:
    PunctuationPromptProvider() = delete;

    /** @brief The example of @p language (its first two letters, any case); none when not in the table. */
    [[nodiscard]] static std::optional<QString> getPrompt(const std::optional<QString> &language);
    /**
     * @brief The previous text unchanged for an unknown language; the example alone without a previous
     * text; otherwise the previous text's last sentences (at most 200 characters), a blank and the example.
     */
    [[nodiscard]] static std::optional<QString> buildPrompt(const std::optional<QString> &language,
                                                            const std::optional<QString> &previousContext);
    [[nodiscard]] static bool isLanguageSupported(const std::optional<QString> &language);
    /** @brief The 16 codes in ascending order. */
    [[nodiscard]] static QStringList supportedLanguages();

private:
    static QString trimToSentence(const QString &text, int maxLength);
};
