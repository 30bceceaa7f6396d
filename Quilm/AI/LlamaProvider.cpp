/*
 * Builds a chat prompt, posts it to a llama-server over loopback HTTP and turns the JSON reply
 * into clean text of limited length. The asynchronous calls hand the work to a small thread pool,
 * where a temporary provider runs the blocking version. The endpoint comes from a callable that is
 * asked anew for each request, so address, key and owning process are those of that moment. Where
 * the endpoint asks for an owner check, it comes before the key or the prompt is sent. Failures
 * come back as error results, or as no value for the context query.
 */
#include "LlamaProvider.h"

#include "AppLogger.h"
#include "LoopbackHttp.h"
#include "LoopbackListener.h"
#include "PromptText.h"
#include "TextUnits.h"

#include <QElapsedTimer>
#include <cmath>
#include <limits>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

LlamaProvider::LlamaProvider(EndpointSource source)
    : m_endpoint(std::move(source))
{
}

// The closure returns the same endpoint each time. Its ownerChecked stays false and its
// contextTokens 0, so requests skip the listener check and contextTokens() gives the default.
LlamaProvider::LlamaProvider(const QUrl &baseURL, const QByteArray &apiKey)
    : m_endpoint([endpoint = LlamaEndpoint{baseURL, apiKey}] { return endpoint; })
{
}

QThreadPool &LlamaProvider::requestPool()
{
    // Completions wait up to a minute each; they must not starve the global pool.
    static QThreadPool *pool = [] {
        // Never deleted: a QThreadPool's destructor waits for its running tasks, which could hold
        // up the exit for as long as a request takes.
        auto *p = new QThreadPool;
        // A fifth request waits in the queue. Its time-out starts only once it runs, so a caller
        // may wait longer than the time-out.
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

qsizetype LlamaProvider::contextTokens() const
{
    const int tokens = m_endpoint().contextTokens;
    return tokens > 0 ? tokens : PromptText::contextTokens;
}

namespace {

/** @p base with @p name appended to its path. */
QUrl endpointUrl(const QUrl &base, const QString &name)
{
    // The name comes without a leading slash: an empty path gives "/completion", and a base path
    // "/api" gives "/api/completion".
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + name);
    return url;
}

} // namespace

std::optional<int> LlamaProvider::readContextTokens(const LlamaEndpoint &endpoint, int timeoutMs)
{
    const QUrl url = endpointUrl(endpoint.baseURL, QStringLiteral("props"));
    // The key opens the server: it goes only to our own server's socket.
    if (endpoint.ownerChecked && !LoopbackListener::isOnlyListener(endpoint.ownerPid, url.port()))
        return std::nullopt;
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!endpoint.apiKey.isEmpty())
        headers.append({"Authorization", "Bearer " + endpoint.apiKey});
    const LoopbackHttp::Response response = LoopbackHttp::request("GET", url, headers, {}, timeoutMs);
    if (!response.transportOk || response.status != 200)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject props = doc.object();
    // A missing or mistyped settings object reads as an empty one, so the lookup ends in an
    // undefined value instead of failing.
    QJsonValue size = props.value(QStringLiteral("default_generation_settings")).toObject().value(QStringLiteral("n_ctx"));
    if (size.isUndefined())
        size = props.value(QStringLiteral("n_ctx"));
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. 4096 passes; 0, 4096.5 and the text "4096" do not.
    const double tokens = size.toDouble(-1);
    if (!size.isDouble() || tokens < 1 || tokens > std::numeric_limits<int>::max() || tokens != std::floor(tokens))
        return std::nullopt;
    return int(tokens);
}

QFuture<Result<QString>> LlamaProvider::generate(const QString &prompt, int maxChars)
{
    // With an empty system prompt the template leaves out the system block altogether.
    return generateChat(QString(), prompt, maxChars);
}

QFuture<Result<QString>> LlamaProvider::generateChat(const QString &systemPrompt, const QString &userPrompt, int maxChars)
{
    // The task captures copies and not this provider, which may be destroyed before the task runs.
    // The source is called on a pool thread, so it must be callable there and what it refers to
    // must outlive the task.
    EndpointSource endpoint = m_endpoint;
    const int timeoutMs = m_timeoutMs;
    return QtConcurrent::run(&requestPool(), [endpoint, timeoutMs, systemPrompt, userPrompt, maxChars] {
        LlamaProvider request(endpoint);
        request.setRequestTimeout(timeoutMs);
        return request.generateChatBlocking(systemPrompt, userPrompt, maxChars);
    });
}

QString LlamaProvider::formatChatPrompt(const QString &system, const QString &user)
{
    QString prompt;
    if (!system.isEmpty())
        prompt += QStringLiteral("<|im_start|>system\n") + system + QStringLiteral("<|im_end|>\n");
    prompt += QStringLiteral("<|im_start|>user\n") + user + QStringLiteral("<|im_end|>\n");
    // The assistant turn is left without its end marker, so the model continues it; the reasoning
    // block is already closed, so the answer comes next.
    prompt += QStringLiteral("<|im_start|>assistant\n<think>\n</think>\n");
    return prompt;
}

QString LlamaProvider::cleanOutput(const QString &text)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    QString out = text;
    for (;;) {
        const qsizetype start = out.indexOf(open);
        if (start < 0)
            break;
        const qsizetype end = out.indexOf(close, start + open.size());
        if (end < 0) {
            // A block that is never closed, as when the token limit cuts the reasoning, takes the
            // rest of the text with it.
            out.truncate(start);
            break;
        }
        // For "A<think>x</think>B" start is 1 and end is 9, so 16 characters go and "AB" remains.
        out.remove(start, end + close.size() - start);
    }
    if (out.startsWith(close))
        out.remove(0, close.size());
    static const QStringList tokens = {
        QStringLiteral("<|im_end|>"),    QStringLiteral("<|im_start|>"),    QStringLiteral("</think>"),
        QStringLiteral("<|eot_id|>"),    QStringLiteral("<|end_of_text|>"), QStringLiteral("<|endoftext|>"),
        QStringLiteral("[end of text]"),
    };
    for (const QString &token : tokens)
        out.remove(token);
    // Trimmed last, since removing a token can leave white space at the ends.
    return TextUnits::trimmed(out);
}

QByteArray LlamaProvider::completionBody(const QString &prompt)
{
    // The first stop string is the template's end-of-turn marker, so generation ends with the
    // answer; n_predict bounds an answer that never reaches one.
    const QJsonObject body{
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("n_predict"), 1000},
        {QStringLiteral("temperature"), 0.7},
        {QStringLiteral("stop"), QJsonArray{QStringLiteral("<|im_end|>"), QStringLiteral("<|endoftext|>")}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

Result<QString> LlamaProvider::generateChatBlocking(const QString &systemPrompt, const QString &userPrompt, int maxChars) const
{
    const QString prompt = formatChatPrompt(systemPrompt, userPrompt);
    QElapsedTimer elapsed;
    elapsed.start();

    // Read once, so that the address, the key and the process checked below belong to the same
    // server even if it restarts meanwhile.
    const LlamaEndpoint endpoint = m_endpoint();
    const QUrl url = endpointUrl(endpoint.baseURL, QStringLiteral("completion"));

    // The prompt holds the transcript and the key opens the server: neither goes to a listener
    // that is not our server (a port of our choosing can be taken by another local user).
    if (endpoint.ownerChecked && !LoopbackListener::isOnlyListener(endpoint.ownerPid, url.port())) {
        qCWarning(AppLogger::llm()).noquote()
            << QStringLiteral("The model server's port %1 is not held by the model server: nothing sent").arg(url.port());
        return LlamaError::requestFailed(QStringLiteral("the model server is not running"));
    }

    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (!endpoint.apiKey.isEmpty())
        headers.append({"Authorization", "Bearer " + endpoint.apiKey});
    const LoopbackHttp::Response response =
        LoopbackHttp::request("POST", url, headers, completionBody(prompt), m_timeoutMs);
    if (!response.transportOk)
        return response.timedOut ? LlamaError::timedOut(response.transportError) : LlamaError::requestFailed(response.transportError);
    if (response.status != 200)
        return LlamaError::requestFailed(QStringLiteral("HTTP %1").arg(response.status));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return LlamaError::invalidResponse();
    const QJsonObject reply = doc.object();
    const QJsonValue content = reply.value(QStringLiteral("content"));
    if (!content.isString())
        return LlamaError::invalidResponse();
    // Optional members must still have their types when present.
    const QJsonValue predicted = reply.value(QStringLiteral("tokens_predicted"));
    const QJsonValue truncated = reply.value(QStringLiteral("truncated"));
    // An absent member passes, but a JSON null counts as present and is refused, as is a token
    // count of 12.5.
    if ((!predicted.isUndefined() && (!predicted.isDouble() || predicted.toDouble() != std::floor(predicted.toDouble())))
        || (!truncated.isUndefined() && !truncated.isBool()))
        return LlamaError::invalidResponse();

    QString text = cleanOutput(content.toString());
    // Counted after the clean-up, so removed markers do not use up the limit. Cutting whole
    // graphemes never splits an accented letter or a joined emoji. A negative limit means no cut;
    // 0 gives an empty text.
    if (maxChars >= 0 && TextUnits::graphemeCount(text) > maxChars)
        text = TextUnits::graphemes(text).mid(0, maxChars).join(QString());
    qCInfo(AppLogger::llm()).noquote() << QStringLiteral("Generation complete in %1s").arg(elapsed.elapsed() / 1000.0, 0, 'f', 2);
    return text;
}
