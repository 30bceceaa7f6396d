#pragma once

#include <QString>
#include <optional>

/**
 * @brief Turns raw recognizer text into display text and settles the first capital of a chunk
 * that continues the previous one. Stateless and thread-safe.
 */
class TranscriptionTextCleaner
{
public:
    TranscriptionTextCleaner() = delete;

    /**
     * @brief Display text without special tokens, annotations of non-speech, music notes, runs of a
     * repeated sentence mark and stray spacing; empty when nothing worth showing is left.
     */
    [[nodiscard]] static QString cleanWhisperOutput(const QString &text);

    /** @brief @p text with a run of one word said again and again cut to four. */
    [[nodiscard]] static QString removeRepeatedPhrases(const QString &text);

    /**
     * @brief @p text with its first letter lowered when it continues an unfinished sentence of
     * @p previousText and starts with a word that rarely opens a sentence.
     */
    [[nodiscard]] static QString normalizeCapitalization(const QString &text, const std::optional<QString> &previousText);
};
