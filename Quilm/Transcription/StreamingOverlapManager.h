#pragma once

#include "AudioSource.h"

#include <QString>
#include <QStringList>
#include <array>
#include <limits>

/**
 * @brief Removes the words of a new chunk text that repeat what the same stream already showed
 * (consecutive chunks overlap by 1.5 s) and a phrase the recognizer repeated at the end of a chunk.
 * Timing bounds the removal: only as many words as the chunk's carried-over speech can hold are
 * taken for repeats, so a turn that happens to repeat shown words is kept.
 * Owned by the live session and used on the GUI thread only.
 */
class StreamingOverlapManager
{
public:
    static constexpr int maxEmittedWords = 40;
    /** @brief A fast speaker's rate: the most words a second of carried-over speech can hold. */
    static constexpr double maxWordsPerSecond = 4.0;

    StreamingOverlapManager() = default;

    /**
     * @brief The text to show (possibly empty); remembers the words let through for @p source.
     * @p overlapSpeechSeconds: how much of the chunk's head may hold speech already shown (0: none,
     * so nothing is removed as a repeat of earlier text; infinite: unknown, no bound).
     */
    [[nodiscard]] QString deduplicate(const QString &newText, AudioSource source,
                                      double overlapSpeechSeconds = std::numeric_limits<double>::infinity());

    /** @brief Forgets what both streams emitted. */
    void reset();

    /** @brief The last words let through for @p source, oldest first. */
    [[nodiscard]] QStringList emittedWords(AudioSource source) const;

private:
    static QStringList filterConsecutiveRepeats(const QStringList &tokens);
    static QStringList filterAgainstEmitted(const QStringList &tokens, const QStringList &history, qsizetype mostRepeated);
    static bool phrasesMatch(const QStringList &a, const QStringList &b);
    static bool containsPhrase(const QStringList &list, const QStringList &phrase);

    std::array<QStringList, 2> m_emittedWords; // microphone, speaker
};
