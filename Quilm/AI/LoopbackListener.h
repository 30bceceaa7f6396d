#pragma once

#include <QSet>
#include <QtGlobal>

/**
 * @brief Who listens on a loopback port. Any local user can listen on a free port, so a port we
 * chose and handed to our child may be taken by another program first; what is sent to the port
 * reaches that program. These read the kernel's socket tables (/proc/net/tcp, tcp6) and a
 * process's descriptors to tell.
 */
namespace LoopbackListener {

/**
 * @brief The socket inodes of every listener that takes connections to 127.0.0.1:@p port: bound
 * to that address, to 0.0.0.0, or to IPv6's any or IPv4-mapped address.
 */
[[nodiscard]] QSet<quint64> listenersFor(int port);

/** @brief The socket inodes among the open descriptors of process @p pid (ours to read). */
[[nodiscard]] QSet<quint64> socketsOf(qint64 pid);

/** @brief Some listener takes 127.0.0.1:@p port and every such listener is a socket of process @p pid. */
[[nodiscard]] bool isOnlyListener(qint64 pid, int port);

} // namespace LoopbackListener
