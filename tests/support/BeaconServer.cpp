/*
 * Accepts loopback connections, counts each one as it is taken from the queue, and answers a
 * request line with a GIF; listen() must succeed before url() can name the port.
 */
#include "BeaconServer.h"

#include <QTcpSocket>

BeaconServer::BeaconServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &BeaconServer::accept);
}

bool BeaconServer::listen()
{
    // With no port given, the system picks a free one, so parallel tests do not collide.
    return m_server.listen(QHostAddress::LocalHost);
}

QString BeaconServer::url(const QString &name) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(name);
}

int BeaconServer::hits()
{
    // A connection the event loop has not turned to yet still counts.
    while (m_server.waitForNewConnection(0))
        accept();
    // No connection counts twice, whether the signal or this loop ran accept():
    // nextPendingConnection() hands out each socket once.
    return m_hits;
}

void BeaconServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_hits;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // The line may arrive in pieces; wait for its end.
            if (!socket->canReadLine())
                return;
            m_requestLines.append(socket->readLine().trimmed());
            static const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + QByteArray::number(gif.size())
                          + "\r\nConnection: close\r\n\r\n" + gif);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}
