#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

/**
 * @brief Fire-and-forget HTTP POSTs for the analytics clients. Requests run asynchronously on the
 * owner's thread (the GUI thread never waits); each is tried once, with a transfer time-out, and
 * at most a fixed number are in flight, further ones being dropped (or, when asked, waiting for a
 * free place). Failures are logged (service name and status only, never the body or keys).
 */
class AnalyticsTransport : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    /** @brief Gets the HTTP status of a failed request: 0 when there was no answer or it was dropped. */
    using Failure = std::function<void(int status)>;
    /** @brief What becomes of a request while maxInFlight are in flight. */
    enum class WhenBusy { drop, wait };

    static constexpr int maxInFlight = 32;
    static constexpr int timeoutMs = 15000;

    explicit AnalyticsTransport(QObject *parent = nullptr);

    /**
     * @brief Sends @p body; @p onSuccess (optional) gets the reply body, on this thread, on HTTP 2xx;
     * @p onFailure (optional) is called instead when it failed or was dropped.
     */
    void post(const QString &service, const QUrl &url, const QByteArray &body, const QByteArray &contentType,
              const Headers &headers = {}, std::function<void(const QByteArray &)> onSuccess = {},
              Failure onFailure = {}, WhenBusy whenBusy = WhenBusy::drop);

    [[nodiscard]] int inFlight() const { return m_inFlight; }

private:
    struct Request
    {
        QString service;
        QUrl url;
        QByteArray body;
        QByteArray contentType;
        Headers headers;
        std::function<void(const QByteArray &)> onSuccess;
        Failure onFailure;
    };
    void send(Request request);

    QNetworkAccessManager *m_network = nullptr;
    int m_inFlight = 0;
    QList<Request> m_waiting;
};
