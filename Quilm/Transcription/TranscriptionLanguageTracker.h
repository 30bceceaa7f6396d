#pragma once

#include "AudioSource.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <array>
#include <optional>

/**
 * @brief The language of the current live session once it is established ("locked"), and a short
 * rolling text context per stream. One per recognizer holder, shared with its worker; it guards
 * itself so the worker thread may read it while the GUI thread updates it.
 */
class TranscriptionLanguageTracker
{
public:
    static constexpr int votesRequired = 1;
    static constexpr float minConfidence = 0.6f;
    static constexpr double minDuration = 3.0;
    static constexpr int maxContextLength = 200;

    TranscriptionLanguageTracker();

    /**
     * @brief Counts a vote for @p language and locks it once it has enough votes. A microphone
     * report only counts as the first vote; nothing changes once a language is locked, for short
     * audio (< 3 s) or low confidence (< 0.6).
     */
    void updateLanguageWithConfidence(const std::optional<QString> &language, float confidence, double audioDuration,
                                      AudioSource source);

    /** @brief The locked language, whatever the source. */
    [[nodiscard]] std::optional<QString> getLanguage(AudioSource source) const;

    /** @brief Locks @p language at once; @p reason is kept for the caller's own logs. */
    void forceLanguage(const QString &language, const QString &reason);

    /** @brief Appends @p text to the source's context, cut back to a sentence start past 200 characters. */
    void addContext(const QString &text, AudioSource source);

    /** @brief The source's context, or none when it is empty. */
    [[nodiscard]] std::optional<QString> getContext(AudioSource source) const;

    /** @brief Forgets the language, the votes and both contexts. */
    void reset();

    /** @brief Votes counted per language since the last reset. */
    [[nodiscard]] QHash<QString, int> languageVotes() const;

private:
    mutable QMutex m_mutex;
    std::optional<QString> m_globalLanguage;
    QHash<QString, int> m_languageVotes;
    std::array<QString, 2> m_contextBuffers; // indexed by source: microphone, speaker
};
