#pragma once

#include "LLMProvider.h"
#include "SharedInstance.h"
#include "TitleGenerating.h"

#include <QFuture>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

/** @brief The title prompt. */
namespace TitlePrompts {
/** @brief The system prompt asking for a title in @p language (the code itself when it has no name). */
[[nodiscard]] QString systemPrompt(const QString &language);
} // namespace TitlePrompts

/**
 * @brief A short title for a saved recording, made by the local language model from a sample of
 * its transcript: the whole transcript up to six bubbles, otherwise the first and last three.
 * Gives none whenever it cannot make one in time; the save pipeline then titles the recording
 * itself. A failed answer of the shared model counts towards its reload.
 * Keeps no state; calls may run at the same time.
 */
class TitleGenerator : public TitleGenerating, public SharedInstance<TitleGenerator>
{
public:
    using ProviderSource = std::function<QFuture<Result<std::shared_ptr<LLMProvider>>>()>;

    static constexpr int maxAnswerChars = 100;
    static constexpr qsizetype maxTitleChars = 50;
    static constexpr qsizetype maxSampleChars = 800;
    /** @brief A save waits this long for a title before it uses the transcript's first words. */
    static constexpr int titleDeadlineMs = 10000;

    /** @brief Asks the shared model manager, or @p providers when given (tests). */
    explicit TitleGenerator(ProviderSource providers = {});

    /** @brief The title of @p bubbles spoken in @p language; the future never fails. Any thread. */
    [[nodiscard]] QFuture<std::optional<QString>> generateTitleAsync(const QList<TranscriptionBubble> &bubbles,
                                                                     const QString &language);
    /**
     * @brief generateTitleAsync() waited for, at most the deadline and never once stop() was called:
     * blocks, so the save pipeline calls it on its worker. None when no title came in time.
     */
    std::optional<QString> generateTitle(const QList<TranscriptionBubble> &bubbles, const QString &language) override;
    /** @brief The longest generateTitle() waits (default titleDeadlineMs). */
    void setDeadline(int ms) { m_deadlineMs = ms; }
    /**
     * @brief The application is quitting: every wait in generateTitle() ends now with none, and later
     * calls give none at once.
     */
    void stop();
    /** @brief A quit that stopped before it began (its save failed and the user was asked): titles again. */
    void resume();

    /** @brief The texts of all bubbles (up to 6), else the first 3, "..." and the last 3 cut to 800 characters. */
    [[nodiscard]] static QString extractStrategicSample(const QList<TranscriptionBubble> &bubbles);
    /** @brief The model's answer cleaned to a title of at most 50 characters; none when nothing is left. */
    [[nodiscard]] static std::optional<QString> cleanTitle(const QString &answer);

private:
    struct Waits;

    ProviderSource m_providers;
    std::atomic<int> m_deadlineMs{titleDeadlineMs};
    std::shared_ptr<Waits> m_waits;
};
