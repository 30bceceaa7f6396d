/*
 * Answers HTTP requests on a loopback port from a table of prepared files. Each accepted socket
 * collects bytes until a request head is complete, then serve() logs the path, looks up the file
 * and writes head and body, at once or chunk by chunk from a timer. The server closes the
 * connection after the body. Files are looked up when the request comes, so a test can replace one
 * between requests.
 */
#include "HubFake.h"

#include <QTimer>

HubFake::HubFake(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_sockets.append(socket);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                // A head may arrive in several pieces; the shared buffer keeps them between
                // signals until the blank line is in.
                if (end < 0)
                    return;
                const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
                buffer->clear();
                serve(socket, requestLine.value(1));
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool HubFake::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString HubFake::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

int HubFake::openConnections() const
{
    int open = 0;
    for (const QPointer<QTcpSocket> &s : m_sockets) {
        // Sockets delete themselves after disconnecting, which leaves null pointers in the list.
        if (s && s->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void HubFake::serve(QTcpSocket *socket, const QByteArray &path)
{
    m_paths.append(path);
    const File file = m_files.value(path, File{QByteArray("<html>Entry not found</html>"), 404});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(file.status) + (file.status == 200 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (file.announceLength)
        head += "Content-Length: " + QByteArray::number(file.body.size()) + "\r\n";
    head += "\r\n";
    socket->write(head);

    // The head has announced the full size: with cutAfter 3, a 10-byte body announces 10 and sends
    // 3.
    const QByteArray body = file.cutAfter >= 0 ? file.body.left(file.cutAfter) : file.body;
    if (file.chunkSize <= 0) {
        socket->write(body);
        socket->disconnectFromHost();
        return;
    }
    auto offset = std::make_shared<qsizetype>(0);
    auto *timer = new QTimer(socket);
    // With 10 bytes and chunks of 4, the ticks send 4, 4 and 2 bytes; the third brings the offset
    // to 12 and closes.
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset, chunk = file.chunkSize] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        socket->write(body.mid(*offset, chunk));
        *offset += chunk;
        if (*offset >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(file.chunkIntervalMs);
}
