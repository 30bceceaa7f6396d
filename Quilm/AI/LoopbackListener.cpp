#include "LoopbackListener.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace LoopbackListener {

namespace {

/** The listeners of one socket table whose local address is one of @p addresses, on @p port. */
void collect(const QString &table, const QList<QByteArray> &addresses, int port, QSet<quint64> &into)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10 || fields.at(3) != "0A")  // 0A: listening
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() != 2 || local.at(1).toUpper() != portHex || !addresses.contains(local.at(0).toUpper()))
            continue;
        bool ok = false;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        if (ok)
            into.insert(inode);
    }
}

} // namespace

QSet<quint64> listenersFor(int port)
{
    QSet<quint64> listeners;
    // The tables hold addresses as the kernel stores them, in host byte order per 32-bit word.
    collect(QStringLiteral("/proc/net/tcp"), {"0100007F", "00000000"}, port, listeners);
    collect(QStringLiteral("/proc/net/tcp6"),
            {"00000000000000000000000000000000", "0000000000000000FFFF00000100007F"}, port, listeners);
    return listeners;
}

QSet<quint64> socketsOf(qint64 pid)
{
    QSet<quint64> sockets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        // "socket:[12345]"
        const QByteArray link(target, length > 0 ? length : 0);
        if (!link.startsWith("socket:[") || !link.endsWith(']'))
            continue;
        bool ok = false;
        const quint64 inode = link.mid(8, link.size() - 9).toULongLong(&ok);
        if (ok)
            sockets.insert(inode);
    }
    return sockets;
}

bool isOnlyListener(qint64 pid, int port)
{
    if (pid <= 0 || port <= 0)
        return false;
    const QSet<quint64> listeners = listenersFor(port);
    if (listeners.isEmpty())
        return false;
    const QSet<quint64> own = socketsOf(pid);
    for (const quint64 inode : listeners) {
        if (!own.contains(inode))
            return false;
    }
    return true;
}

} // namespace LoopbackListener
