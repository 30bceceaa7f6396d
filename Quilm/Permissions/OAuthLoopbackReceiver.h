#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

/**
 * @brief The redirect target of a browser sign-in: a one-shot HTTP listener on 127.0.0.1 (any
 * free port) that waits for "GET /?code=...&state=..." and answers the browser with a short page.
 *
 * It accepts exactly one answer on "/" that carries the expected state: the code, or the
 * provider's error. A request without that state (another site, or any local program, since the
 * port is open to all of them) gets 400 and changes nothing: the sign-in still waits for its
 * answer. Other paths get 404 and are ignored. Requests larger than 16 KiB are dropped.
 */
class OAuthLoopbackReceiver : public QObject
{
    Q_OBJECT

public:
    enum class Failure {
        ProviderError,  ///< the provider sent "error" (for example "access_denied")
        MissingCode,
    };
    Q_ENUM(Failure)

    explicit OAuthLoopbackReceiver(const QString &expectedState, QObject *parent = nullptr);
    ~OAuthLoopbackReceiver() override;

    /** @brief Starts listening on 127.0.0.1; false when no port could be opened. */
    bool listen();
    /** @brief "http://127.0.0.1:<port>/" once listening. */
    [[nodiscard]] QUrl redirectUri() const;

signals:
    void codeReceived(const QString &code);
    /** @brief @p detail is the provider's error code or a fixed English sentence; no secrets. */
    void failed(OAuthLoopbackReceiver::Failure failure, const QString &detail);

private:
    void onReadyRead(QTcpSocket *socket);
    void handleRequest(QTcpSocket *socket, const QByteArray &target);
    void reply(QTcpSocket *socket, int status, const QByteArray &reason, const QString &message);

    QTcpServer *m_server;
    QString m_expectedState;
    bool m_done = false;
};
