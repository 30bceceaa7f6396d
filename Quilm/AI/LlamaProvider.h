#pragma once

#include "LLMProvider.h"

#include <QByteArray>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <optional>

/** @brief Where the local server answers now, and the key it accepts. */
struct LlamaEndpoint
{
    QUrl baseURL;      ///< "http://127.0.0.1:<port>"
    QByteArray apiKey; ///< sent as a bearer token; empty sends none
    /**
     * The server is our child: nothing is sent unless the listener of the port is one of this
     * process's sockets (another local user may hold the port). 0 with ownerChecked: no server runs.
     */
    qint64 ownerPid = 0;
    bool ownerChecked = false;
    /** Tokens of context the running server holds for one request, as it said at its start; 0: not known. */
    int contextTokens = 0;
};

/**
 * @brief The completion client: one HTTP completion request per call to the local llama-server,
 * in the model's chat template, with the answer cleaned of reasoning blocks and special tokens.
 *
 * The address is read at every request, so a provider handed out before the supervisor restarted
 * the server on another port reaches the new one.
 */
class LlamaProvider : public LLMProvider
{
public:
    using EndpointSource = std::function<LlamaEndpoint()>;

    /** @brief A provider whose every request goes where @p source says at that moment. */
    explicit LlamaProvider(EndpointSource source);
    /** @brief A provider of one fixed address. */
    explicit LlamaProvider(const QUrl &baseURL, const QByteArray &apiKey = {});

    [[nodiscard]] bool isReady() const override { return true; }
    [[nodiscard]] QFuture<Result<QString>> generate(const QString &prompt, int maxChars) override;
    [[nodiscard]] QFuture<Result<QString>> generateChat(const QString &systemPrompt, const QString &userPrompt,
                                                        int maxChars) override;
    /** @brief The endpoint's context when the server told it, else PromptText::contextTokens. */
    [[nodiscard]] qsizetype contextTokens() const override;
    void cleanup() override {}

    /**
     * @brief The tokens of context one request gets from the server at @p endpoint, read from its
     * properties (GET /props: "n_ctx" of its default generation settings, or at the top level on
     * builds that put it there) with the endpoint's key; none when the server does not answer
     * within @p timeoutMs, refuses, or names no positive size. Blocks: call it off the GUI thread.
     */
    [[nodiscard]] static std::optional<int> readContextTokens(const LlamaEndpoint &endpoint, int timeoutMs = 5000);

    /** @brief The same request, answered on the calling thread. */
    [[nodiscard]] Result<QString> generateChatBlocking(const QString &systemPrompt, const QString &userPrompt, int maxChars) const;

    /** @brief The chat prompt in the model's template, with an empty reasoning block opened. */
    [[nodiscard]] static QString formatChatPrompt(const QString &system, const QString &user);
    /** @brief The answer without reasoning blocks, special tokens and surrounding white space. */
    [[nodiscard]] static QString cleanOutput(const QString &text);
    /** @brief The JSON body of a completion request for @p prompt. */
    [[nodiscard]] static QByteArray completionBody(const QString &prompt);

    /** @brief The longest a completion may take. */
    static constexpr int requestTimeoutMs = 60000;
    /** @brief Tests: a shorter limit than requestTimeoutMs. */
    void setRequestTimeout(int ms) { m_timeoutMs = ms; }

private:
    static QThreadPool &requestPool();

    EndpointSource m_endpoint;
    int m_timeoutMs = requestTimeoutMs;
};
