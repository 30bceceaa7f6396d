#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

/**
 * @brief A tiny HTTP/1.1 server on 127.0.0.1 standing in for an internet service in tests.
 * It records every request and answers with the reply set for its path (default 200 "{}").
 */
class HttpFake : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path; ///< with the query
        QHash<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;
    };
    struct Reply
    {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
    };

    explicit HttpFake(QObject *parent = nullptr);
    ~HttpFake() override;

    [[nodiscard]] bool listen();
    /** @brief "http://127.0.0.1:<port>" */
    [[nodiscard]] QString baseUrl() const;
    /** @brief Answers requests whose path (without the query) is @p path with @p reply. */
    void setReply(const QByteArray &path, const Reply &reply) { m_replies.insert(path, reply); }

    /** @brief Answers from @p handler first (e.g. by query); a none falls back to the path's reply. */
    void setHandler(std::function<std::optional<Reply>(const Request &)> handler) { m_handler = std::move(handler); }

    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    void clear() { m_requests.clear(); }
    /** @brief Spins the event loop until @p count requests have arrived or @p timeoutMs passes. */
    bool waitForRequests(int count, int timeoutMs = 5000);

signals:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QByteArray, Reply> m_replies;
    std::function<std::optional<Reply>(const Request &)> m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
