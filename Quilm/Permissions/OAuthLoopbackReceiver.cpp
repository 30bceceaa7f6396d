/*
 * Answers the browser's redirect with a small hand-written HTTP exchange. listen() has to succeed
 * before redirectUri() is useful, because the port is only chosen then. A connection's bytes pass
 * through onReadyRead(), which gathers them until the headers are complete, then handleRequest(),
 * which checks the path, whether an answer was already taken, and the state, in that order.
 * reply() writes the page and closes the connection. m_done ties the requests together: the first
 * one on "/" with the expected state sets it, and it is never cleared.
 */
#include "OAuthLoopbackReceiver.h"

#include "AppLogger.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// Bounds what is held for one connection; a client that never sends the blank line would otherwise
// make the stored request grow without end.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;

} // namespace

OAuthLoopbackReceiver::OAuthLoopbackReceiver(const QString &expectedState, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_expectedState(expectedState)
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // The receiver may be gone before the browser has read the page; the socket lives
            // until its answer is out and the connection is closed.
            socket->setParent(nullptr);
            // The socket is its own context here, so this cleanup still works after the receiver
            // is destroyed, while the readyRead connection below has the receiver as context and
            // ends with it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        }
    });
}

OAuthLoopbackReceiver::~OAuthLoopbackReceiver() = default;

bool OAuthLoopbackReceiver::listen()
{
    // Loopback only: nothing on the network may deliver a code to us.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl OAuthLoopbackReceiver::redirectUri() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server->serverPort()));
}

void OAuthLoopbackReceiver::onReadyRead(QTcpSocket *socket)
{
    // A request may arrive in several pieces. The earlier ones wait in a dynamic property of the
    // socket, so they vanish with it; the property is unset on the first call and reads as an
    // empty array.
    QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        socket->setProperty("request", buffer);
        return;
    }
    // "GET /?code=a&state=b HTTP/1.1" splits into three parts, with the target at index 1.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine.at(0) != "GET") {
        reply(socket, 405, "Method Not Allowed", QStringLiteral("Unsupported request."));
        return;
    }
    handleRequest(socket, requestLine.at(1));
}

void OAuthLoopbackReceiver::handleRequest(QTcpSocket *socket, const QByteArray &target)
{
    const QUrl url(QString::fromLatin1(target));
    if (url.path() != QLatin1String("/")) {
        reply(socket, 404, "Not Found", QStringLiteral("Not found."));
        return;
    }
    if (m_done) {
        reply(socket, 410, "Gone", QStringLiteral("This sign-in has already finished. You can close this window."));
        return;
    }

    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // The empty check matters on its own: were m_expectedState empty, a request without any state
    // would otherwise compare equal.
    if (state.isEmpty() || state != m_expectedState) {
        // Any local program can reach this port: a request without our state is not the
        // provider's answer and must not end the sign-in in progress. It is turned away and the
        // real answer is still awaited.
        qCWarning(AppLogger::general()).noquote() << "[AUTH] Ignored a request to the sign-in receiver without this sign-in's state";
        reply(socket, 400, "Bad Request", QStringLiteral("This answer does not belong to a sign-in in progress."));
        return;
    }
    // Set before the outcome is known: a provider error or a missing code uses up the sign-in just
    // as a code does.
    m_done = true;
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!error.isEmpty()) {
        reply(socket, 200, "OK", QStringLiteral("Sign-in was not completed. You can close this window."));
        emit failed(Failure::ProviderError, error);
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        reply(socket, 400, "Bad Request", QStringLiteral("Sign-in failed: no authorisation code was received."));
        emit failed(Failure::MissingCode, QStringLiteral("The sign-in answer carried no code."));
        return;
    }
    reply(socket, 200, "OK", QStringLiteral("Signed in to Quilm. You can close this window."));
    emit codeReceived(code);
}

void OAuthLoopbackReceiver::reply(QTcpSocket *socket, int status, const QByteArray &reason, const QString &message)
{
    const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quilm</title></head><body><p>"
        + message.toHtmlEscaped().toUtf8() + "</p></body></html>";
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    // Counted on the UTF-8 bytes, not on the characters of the message, as HTTP requires.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    response += body;
    socket->write(response);
    // Unlike abort(), this lets the pending response go out before closing; the disconnected
    // signal then deletes the socket.
    socket->disconnectFromHost();
}
