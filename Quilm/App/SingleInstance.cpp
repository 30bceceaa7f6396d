#include "SingleInstance.h"

#include "AppLogger.h"
#include "BundleInfo.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kAcknowledge = QByteArrayLiteral("ok\n");
} // namespace

SingleInstance::SingleInstance(QString socketName, QObject *parent)
    : QObject(parent)
    , m_socketName(socketName.isEmpty() ? defaultSocketName() : std::move(socketName))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QString::fromLatin1(BundleInfo::bundleIdentifier));
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(BundleInfo::bundleIdentifier)).arg(::getuid());
}

bool SingleInstance::askRunningInstanceToRaise()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return false;
    // The acknowledgement proves a live instance read the request, not a socket left behind.
    while (socket.bytesAvailable() < kAcknowledge.size()) {
        if (!socket.waitForReadyRead(kConnectTimeoutMs))
            return false;
    }
    return socket.readAll().startsWith(kAcknowledge);
}

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    if (askRunningInstanceToRaise())
        return false;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketName)) {
        // Nobody answered on the socket, so it is left over from a crashed run.
        QLocalServer::removeServer(m_socketName);
        if (!m_server->listen(m_socketName)) {
            qCWarning(AppLogger::general).noquote() << "❌ Single instance: cannot listen on" << m_socketName << "-"
                                                    << m_server->errorString();
            return true;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            if (line == kRaiseRequest) {
                socket->write(kAcknowledge);
                socket->flush();
                emit raiseRequested();
            }
            socket->disconnectFromServer();
        });
    }
}
