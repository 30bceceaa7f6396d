#pragma once

#include "PromptText.h"
#include "Result.h"

#include <QFuture>
#include <QString>

/**
 * @brief How every AI feature asks the language model for text. A provider is shared by all
 * callers at once; each call is independent and may run concurrently with others.
 */
class LLMProvider
{
public:
    virtual ~LLMProvider() = default;

    /** @brief Whether the provider takes requests now. */
    [[nodiscard]] virtual bool isReady() const = 0;
    /** @brief A completion for a single prompt, cut to @p maxChars user-perceived characters. */
    [[nodiscard]] virtual QFuture<Result<QString>> generate(const QString &prompt, int maxChars) = 0;
    /** @brief A chat answer, cut to @p maxChars user-perceived characters. */
    [[nodiscard]] virtual QFuture<Result<QString>> generateChat(const QString &systemPrompt, const QString &userPrompt,
                                                                int maxChars) = 0;
    /**
     * @brief Tokens of context the model holds for one request (system prompt, user prompt and
     * answer together), as the server said when it started; PromptText::contextTokens when it did
     * not. Cheap: read when a prompt is built.
     */
    [[nodiscard]] virtual qsizetype contextTokens() const { return PromptText::contextTokens; }
    /** @brief Releases what the provider holds. */
    virtual void cleanup() = 0;
};

/** @brief The errors of the completion client, with their fixed English descriptions. */
namespace LlamaError {
[[nodiscard]] inline Error requestFailed(const QString &payload)
{
    return {Error::Kind::Network, QStringLiteral("requestFailed"), QStringLiteral("API request failed: ") + payload};
}
/** @brief The server took longer than the request's time-out to answer. */
[[nodiscard]] inline Error timedOut(const QString &payload)
{
    return {Error::Kind::Network, QStringLiteral("timedOut"), QStringLiteral("API request timed out: ") + payload};
}
[[nodiscard]] inline Error serverNotRunning()
{
    return {Error::Kind::Unavailable, QStringLiteral("serverNotRunning"), QStringLiteral("llama-server is not running")};
}
[[nodiscard]] inline Error invalidResponse()
{
    return {Error::Kind::Network, QStringLiteral("invalidResponse"), QStringLiteral("Invalid response from llama-server")};
}
} // namespace LlamaError

/** @brief The errors of the provider layer as the AI features see them. */
namespace LLMError {
[[nodiscard]] inline Error generationFailed(const QString &payload)
{
    return {Error::Kind::Internal, QStringLiteral("generationFailed"), QStringLiteral("Generation failed: ") + payload};
}
[[nodiscard]] inline Error downloadFailed(const QString &payload)
{
    return {Error::Kind::Network, QStringLiteral("downloadFailed"), QStringLiteral("Download failed: ") + payload};
}
[[nodiscard]] inline Error apiError(const QString &payload)
{
    return {Error::Kind::Network, QStringLiteral("apiError"), QStringLiteral("API error: ") + payload};
}
[[nodiscard]] inline Error modelNotLoaded()
{
    return {Error::Kind::Unavailable, QStringLiteral("modelNotLoaded"), QStringLiteral("LLM model not loaded")};
}
} // namespace LLMError
