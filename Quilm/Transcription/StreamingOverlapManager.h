#pragma once

#include "AudioSource.h"

#include <QString>
#include <QStringList>
#include <array>

/**
 * @brief Removes the words of a new chunk text that repeat what the same stream already showed
 * (consecutive chunks overlap by 1.5 s) and a phrase the recognizer repeated at the end of a chunk.
 * Owned by the live session and used on the GUI thread only.
 */
class StreamingOverlapManager
{
public:
    static constexpr int maxEmittedWords = 40;

    StreamingOverlapManager() = default;

    /** @brief The text to show (possibly empty); remembers the words let through for @p source. */
    [[nodiscard]] QString deduplicate(const QString &newText, AudioSource source);

    /** @brief Forgets what both streams emitted. */
    void reset();

    /** @brief The last words let through for @p source, oldest first. */
    [[nodiscard]] QStringList emittedWords(AudioSource source) const;

private:
    static QStringList filterConsecutiveRepeats(const QStringList &tokens);
    static QStringList filterAgainstEmitted(const QStringList &tokens, const QStringList &history);
    static bool phrasesMatch(const QStringList &a, const QStringList &b);
    static bool containsPhrase(const QStringList &list, const QStringList &phrase);

    std::array<QStringList, 2> m_emittedWords; // microphone, speaker
};
