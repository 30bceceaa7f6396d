#include "SingleInstance.h"

#include "AppLogger.h"
#include "BundleInfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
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

bool SingleInstance::askRunningInstanceToRaise(int timeoutMs)
{
    // One request per call, answered within @p timeoutMs: a request that went unanswered in time
    // would still be read later, and raise the window once more.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(std::min(timeoutMs, kConnectTimeoutMs)))
        return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(kConnectTimeoutMs))
        return false;
    // The acknowledgement proves a live instance read the request, not a socket left behind.
    while (socket.bytesAvailable() < kAcknowledge.size()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.readAll().startsWith(kAcknowledge);
}

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    const QString lockPath = (m_socketName.contains(u'/') ? m_socketName : QDir::temp().filePath(m_socketName))
                             + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(lockPath);
    // A lock whose process has ended is taken over at once; a live holder's lock never goes stale.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            qCWarning(AppLogger::general).noquote() << "❌ Single instance: cannot create the lock file" << lockPath;
        } else {
            // Another instance holds it, perhaps still starting: wait for its answer, or for the lock
            // should that instance end meanwhile.
            QDeadlineTimer deadline(startupWaitMs);
            while (!deadline.hasExpired()) {
                // Connected, one request waits as long as the start-up may take; the holder ending
                // meanwhile closes the socket and ends the wait.
                if (askRunningInstanceToRaise(int(std::max<qint64>(1, deadline.remainingTime()))))
                    return false;
                if (m_lock->tryLock(200))
                    break;
            }
            if (!m_lock->isLocked()) {
                qCWarning(AppLogger::general).noquote()
                    << "❌ Single instance: another instance holds the lock but does not answer; not starting a second one";
                return false;
            }
        }
    }
    if (askRunningInstanceToRaise(kConnectTimeoutMs))
        return false;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketName)) {
        // This process holds the lock, so no live instance serves the socket: it is left over.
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

void SingleInstance::stopAnswering()
{
    m_answering = false;
    // The socket goes with the server: a launch no longer connects, and waits for the lock.
    if (m_server)
        m_server->close();
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            if (line == kRaiseRequest && m_answering) {
                socket->write(kAcknowledge);
                socket->flush();
                emit raiseRequested();
            }
            socket->disconnectFromServer();
        });
    }
}
