/*
 * Answers the OAuth sign-in over plain HTTP on a loopback port. Bytes of a connection are gathered
 * until a request is complete, handle() picks the endpoint by method and path, and respond() sends
 * one answer and closes. The endpoints are linked by stored state: authorize() files a grant under
 * a code, token() trades that code for tokens, and userInfo() accepts the access tokens noted
 * there. Public fields let a test change the answers between requests and read what arrived.
 */
#include "FakeOAuthServer.h"

#include <QPointer>
#include <memory>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

FakeOAuthServer::FakeOAuthServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // One signal can stand for several waiting connections, so the loop drains the queue. Each
    // socket deletes itself once disconnected, so code that answers later has to check that it
    // still exists.
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool FakeOAuthServer::listen()
{
    // Port 0 lets the system choose a free port, so parallel tests don't collide. url() reads that
    // port, so addresses are valid only after this succeeds.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl FakeOAuthServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path));
}

void FakeOAuthServer::exportEndpoints() const
{
    qputenv("QUILM_GOOGLECLIENTID", clientId);
    qputenv("QUILM_GOOGLECLIENTSECRET", "test-secret");
    qputenv("QUILM_GOOGLEAUTHENDPOINT", url(QStringLiteral("/authorize")).toEncoded());
    qputenv("QUILM_GOOGLETOKENENDPOINT", url(QStringLiteral("/token")).toEncoded());
    qputenv("QUILM_GOOGLEUSERINFOENDPOINT", url(QStringLiteral("/userinfo")).toEncoded());
}

void FakeOAuthServer::onReadyRead(QTcpSocket *socket)
{
    // A request may arrive in several pieces. What has come so far stays on the socket as a
    // property, so each connection has its own buffer and parsing restarts from the full text
    // every time.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Names are lowercased because HTTP header names ignore case, and handle() looks them up
        // in lower case. Trimming also drops the '\r' left by splitting at '\n'.
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // Without a Content-Length the body counts as empty, so a GET is handled as soon as its
    // headers end. With a length of 120 and 80 bytes here, the method returns and waits for the
    // next readyRead.
    const qsizetype length = headers.value("content-length", "0").toLongLong();
    const QByteArray body = buffer.mid(headerEnd + 4);
    if (body.size() < length)
        return;
    socket->setProperty("buffer", QByteArray());
    handle(socket, requestLine.value(0), QUrl(QString::fromLatin1(requestLine.value(1))), headers, body.left(length));
}

void FakeOAuthServer::handle(QTcpSocket *socket, const QByteArray &method, const QUrl &target,
                             const QHash<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    // Queries and forms are read as a provider reads them: '+' is a space.
    if (method == "GET" && target.path() == QLatin1String("/authorize"))
        authorize(socket, QUrlQuery(target.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QLatin1Char(' '))));
    else if (method == "POST" && target.path() == QLatin1String("/token"))
        token(socket, QUrlQuery(QString::fromUtf8(body).replace(QLatin1Char('+'), QLatin1Char(' '))));
    else if (method == "GET" && target.path() == QLatin1String("/userinfo"))
        userInfo(socket, headers.value("authorization"));
    else
        respond(socket, 404, R"({"error":"not_found"})");
}

// Records the request before checking it, so a test also sees the rejected ones. A valid request
// leaves a grant in m_codes, which token() later compares with the client's verifier and redirect
// address.
void FakeOAuthServer::authorize(QTcpSocket *socket, const QUrlQuery &query)
{
    authorizeRequests << query;
    const QUrl redirectUri(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    // A SHA-256 hash is 32 bytes, or 256 bits; at 6 bits per base64url character without padding
    // that makes 43 characters, hence the length check on the challenge.
    const bool valid = query.queryItemValue(QStringLiteral("client_id")) == QLatin1String(clientId)
        && query.queryItemValue(QStringLiteral("response_type")) == QLatin1String("code")
        && query.queryItemValue(QStringLiteral("code_challenge_method")) == QLatin1String("S256")
        && query.queryItemValue(QStringLiteral("code_challenge")).size() == 43
        && !query.queryItemValue(QStringLiteral("state")).isEmpty()
        && redirectUri.scheme() == QLatin1String("http") && redirectUri.host() == QLatin1String("127.0.0.1");
    if (!valid) {
        respond(socket, 400, R"({"error":"invalid_request"})");
        return;
    }
    // Codes and tokens share one counter, so numbers don't repeat across kinds: a first sign-in
    // yields code-1, then access-2 and refresh-3.
    const QString code = QStringLiteral("code-%1").arg(++m_counter);
    m_codes.insert(code, {query.queryItemValue(QStringLiteral("code_challenge")), redirectUri.toString(),
                          query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded)});

    QUrlQuery answer;
    switch (redirect) {
    case Redirect::Normal:
    case Redirect::ForgedWrongState:
    case Redirect::ForgedNoState:
        // The forged modes build the genuine answer too, since the browser still gets it after the
        // forged request has ended.
        answer.addQueryItem(QStringLiteral("code"), code);
        answer.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
        break;
    case Redirect::AccessDenied:
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        answer.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
        break;
    }
    QUrl location = redirectUri;
    location.setQuery(answer);
    const QByteArray redirectHeader = "Location: " + location.toEncoded() + "\r\n";
    if (redirect != Redirect::ForgedWrongState && redirect != Redirect::ForgedNoState) {
        respond(socket, 302, {}, redirectHeader);
        return;
    }
    // Another program gets there first; the browser's redirect follows its answer.
    QUrlQuery forgedQuery;
    forgedQuery.addQueryItem(QStringLiteral("code"), QStringLiteral("forged-code"));
    if (redirect == Redirect::ForgedWrongState)
        forgedQuery.addQueryItem(QStringLiteral("state"), QStringLiteral("forged-state"));
    QUrl forgedUrl = redirectUri;
    forgedUrl.setQuery(forgedQuery);
    auto *forger = new QTcpSocket(this);
    // The browser may hang up while the forged request is running, and its socket then deletes
    // itself. The QPointer becomes null in that case, and finish skips the redirect.
    QPointer<QTcpSocket> browser(socket);
    // When the peer closes the connection, Qt reports both an error and a disconnect, so finish
    // can be called twice. The shared flag lets only the first call record a status and answer the
    // browser.
    auto done = std::make_shared<bool>(false);
    auto finish = [this, forger, browser, redirectHeader, done] {
        if (*done)
            return;
        *done = true;
        const QByteArray head = forger->readAll();
        const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
        // The second word of the status line is the code: "HTTP/1.1 400 Bad Request" gives 400. A
        // refused connection leaves nothing to read and gives 0.
        forgedStatuses << (statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0);
        forger->deleteLater();
        if (browser)
            respond(browser, 302, {}, redirectHeader);
    };
    connect(forger, &QTcpSocket::connected, forger, [forger, forgedUrl] {
        // Without scheme and authority only the path and query remain, the form a request line
        // needs; the authority goes into the Host header instead.
        forger->write("GET " + forgedUrl.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: "
                      + forgedUrl.authority().toUtf8() + "\r\nConnection: close\r\n\r\n");
    });
    connect(forger, &QTcpSocket::disconnected, forger, finish);
    connect(forger, &QTcpSocket::errorOccurred, forger, finish);
    forger->connectToHost(QHostAddress::LocalHost, quint16(redirectUri.port()));
}

// Notes the form first, then applies the scripted failures before any real check, so a dropped or
// failed request is still counted and uses up no code.
void FakeOAuthServer::token(QTcpSocket *socket, const QUrlQuery &form)
{
    tokenRequests << form;
    if (dropTokenRequests) {
        socket->abort();
        return;
    }
    if (tokenFailureStatus) {
        respond(socket, tokenFailureStatus, R"({"error":"backend_error"})");
        return;
    }
    const auto field = [&form](const char *key) { return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    if (field("client_id") != QLatin1String(clientId) || field("client_secret") != QLatin1String("test-secret")) {
        respond(socket, 401, R"({"error":"invalid_client"})");
        return;
    }
    QByteArray json;
    if (field("grant_type") == QLatin1String("authorization_code")) {
        // take() removes the code, so it works once, even if a later check fails. An unknown or
        // used code yields an empty Grant, which the empty challenge reveals.
        const Grant grant = m_codes.take(field("code"));
        // PKCE check: the hash of the verifier, encoded like the challenge from "/authorize", has
        // to equal it.
        const QByteArray challenge = QCryptographicHash::hash(field("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (grant.challenge.isEmpty() || field("redirect_uri") != grant.redirectUri) {
            respond(socket, 400, R"({"error":"invalid_grant"})");
            return;
        }
        if (QString::fromLatin1(challenge) != grant.challenge) {
            // Counted only when the code and redirect address were right, so the number tells a
            // wrong verifier from other invalid_grant answers.
            ++verifierMismatches;
            respond(socket, 400, R"({"error":"invalid_grant"})");
            return;
        }
        issueTokens(grant.scope, true, &json);
    } else if (field("grant_type") == QLatin1String("refresh_token")) {
        const QString refresh = field("refresh_token");
        if (!m_refreshScopes.contains(refresh) || revokedRefreshTokens.contains(refresh)) {
            respond(socket, 400, R"({"error":"invalid_grant"})");
            return;
        }
        // A refresh keeps the scope of the original sign-in and issues no new refresh token; the
        // old one stays valid until the test revokes it.
        issueTokens(m_refreshScopes.value(refresh), false, &json);
    } else {
        respond(socket, 400, R"({"error":"unsupported_grant_type"})");
        return;
    }
    respond(socket, 200, json);
}

QString FakeOAuthServer::issueTokens(const QString &scope, bool withRefresh, QByteArray *json)
{
    QJsonObject answer {{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                        {QStringLiteral("expires_in"), expiresIn},
                        {QStringLiteral("scope"), scope}};
    // A reissued token leaves the counter untouched and is noted again, so issuedAccessTokens has
    // one entry per successful grant and may hold duplicates.
    const QString access = reissuedAccessToken.isEmpty() ? QStringLiteral("access-%1").arg(++m_counter) : reissuedAccessToken;
    issuedAccessTokens << access;
    answer.insert(QStringLiteral("access_token"), access);
    if (withRefresh) {
        const QString refresh = QStringLiteral("refresh-%1").arg(++m_counter);
        issuedRefreshTokens << refresh;
        // Remembering the scope here is what makes the refresh token known to token() later.
        m_refreshScopes.insert(refresh, scope);
        answer.insert(QStringLiteral("refresh_token"), refresh);
    }
    *json = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    return access;
}

void FakeOAuthServer::userInfo(QTcpSocket *socket, const QByteArray &authorization)
{
    // Takes everything after the first space: "Bearer access-2" gives "access-2".
    const QString token = QString::fromLatin1(authorization).section(QLatin1Char(' '), 1);
    if (!authorization.startsWith("Bearer ") || !issuedAccessTokens.contains(token)) {
        respond(socket, 401, R"({"error":"invalid_token"})");
        return;
    }
    QJsonObject profile {{QStringLiteral("sub"), subject}};
    // An emptied field is left out altogether, which lets a test play an account without an email
    // or name.
    if (!email.isEmpty())
        profile.insert(QStringLiteral("email"), email);
    if (!name.isEmpty())
        profile.insert(QStringLiteral("name"), name);
    respond(socket, 200, QJsonDocument(profile).toJson(QJsonDocument::Compact));
}

void FakeOAuthServer::respond(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &extraHeaders)
{
    // Extra headers are inserted as they are, so each must bring its own "\r\n".
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + extraHeaders;
    response += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    // Qt sends the pending bytes before it closes, so the answer is not cut off; abort() would
    // discard them.
    socket->disconnectFromHost();
}
