#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

/**
 * @brief Google's three OAuth endpoints on 127.0.0.1, strict where a real provider is strict:
 * "/authorize" checks the PKCE parameters and redirects to the loopback redirect_uri with a code,
 * "/token" checks the code verifier against the challenge and serves refresh grants,
 * "/userinfo" answers only a token it issued.
 */
class FakeOAuthServer : public QObject
{
    Q_OBJECT

public:
    /**
     * @brief How "/authorize" answers. ForgedWrongState and ForgedNoState stand for another local
     * program: before the browser gets its normal redirect, a request with a code and a foreign
     * state (or none) is sent to the redirect URI (its HTTP status lands in forgedStatuses).
     */
    enum class Redirect { Normal, ForgedWrongState, ForgedNoState, AccessDenied };

    static constexpr const char *clientId = "test-client.apps.example";

    explicit FakeOAuthServer(QObject *parent = nullptr);

    bool listen();
    [[nodiscard]] QUrl url(const QString &path) const;
    /** @brief Points the QUILM_GOOGLE* variables at this server. */
    void exportEndpoints() const;

    Redirect redirect = Redirect::Normal;
    /** @brief Profile fields sent by /userinfo besides "sub". */
    QString subject = QStringLiteral("108234567890");
    QString email = QStringLiteral("ada@example.com");
    QString name = QStringLiteral("Ada Lovelace");

    // What the server saw.
    QList<QUrlQuery> authorizeRequests;
    QList<QUrlQuery> tokenRequests;
    /** @brief The statuses the redirect URI answered the forged requests with (0: no answer). */
    QList<int> forgedStatuses;
    int verifierMismatches = 0;
    /** @brief Lifetime of the access tokens it hands out, in seconds. */
    int expiresIn = 3599;
    QStringList issuedAccessTokens;
    /** @brief When set, "/token" hands out this access token instead of a new one. */
    QString reissuedAccessToken;
    QStringList issuedRefreshTokens;
    /** @brief When set, "/token" answers every request with this HTTP status (a server in trouble). */
    int tokenFailureStatus = 0;
    /** @brief When set, "/token" closes each connection without an answer (the network is down). */
    bool dropTokenRequests = false;
    /** @brief Refresh tokens that the grant no longer accepts. */
    QSet<QString> revokedRefreshTokens;

private:
    struct Grant
    {
        QString challenge;
        QString redirectUri;
        QString scope;
    };

    void onReadyRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, const QByteArray &method, const QUrl &target, const QHash<QByteArray, QByteArray> &headers,
                const QByteArray &body);
    void authorize(QTcpSocket *socket, const QUrlQuery &query);
    void token(QTcpSocket *socket, const QUrlQuery &form);
    void userInfo(QTcpSocket *socket, const QByteArray &authorization);
    void respond(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &extraHeaders = {});
    QString issueTokens(const QString &scope, bool withRefresh, QByteArray *json);

    QTcpServer *m_server;
    QHash<QString, Grant> m_codes;
    QHash<QString, QString> m_refreshScopes;
    int m_counter = 0;
};
