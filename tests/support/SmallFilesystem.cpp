/*
 * Mounts a tmpfs over a temporary folder and drives it to full or read-only, so that writers meet
 * the kernel's real errors. A failed constructor step leaves m_mounted false with the reason in
 * m_error, and fill(), setReadOnly() and the destructor then do nothing. fill() and release() work
 * as a pair through one hidden filler file.
 */
#include "SmallFilesystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QString fillerPath(const QString &root)
{
    return QDir(root).filePath(QStringLiteral(".filler"));
}

} // namespace

SmallFilesystem::SmallFilesystem(qint64 sizeBytes)
    : m_size(sizeBytes)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the mount point");
        return;
    }
    if (::geteuid() != 0) {
        m_error = QStringLiteral("mounting a small filesystem needs root: run this test as root (as CI does)");
        return;
    }
    const QByteArray target = QFile::encodeName(m_dir.path());
    // The default size gives "size=524288,mode=0700".
    const QByteArray options = QByteArrayLiteral("size=") + QByteArray::number(sizeBytes) + QByteArrayLiteral(",mode=0700");
    if (::mount("quilm-test", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_error = QStringLiteral("mount of a tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallFilesystem::~SmallFilesystem()
{
    if (!m_mounted)
        return;
    // m_dir is destroyed after this body, so its folder is removed once the tmpfs no longer covers
    // it.
    const QByteArray target = QFile::encodeName(m_dir.path());
    // A process that still has a file open there (a killed application's child) must not keep the
    // mount: detach it, the kernel frees it when the last user is gone.
    ::umount2(target.constData(), MNT_DETACH);
}

bool SmallFilesystem::fill()
{
    if (!m_mounted)
        return false;
    // Appending lets a repeated fill() extend the existing filler when space has become free
    // since.
    const int fd = ::open(QFile::encodeName(fillerPath(path())).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    for (;;) {
        ssize_t n = ::write(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write is no end: the loop goes on until a write fails or takes nothing.
        if (n <= 0)
            break;
    }
    // Single bytes for what a block no longer fits into.
    while (::write(fd, block, 1) == 1) {
    }
    ::close(fd);
    // A failed query gives -1 and so counts as not filled.
    return freeBytes() == 0;
}

bool SmallFilesystem::release()
{
    return QFile::remove(fillerPath(path()));
}

bool SmallFilesystem::setReadOnly(bool readOnly)
{
    if (!m_mounted)
        return false;
    const QByteArray target = QFile::encodeName(m_dir.path());
    // Size and mode are passed again as at the first mount, so only the read-only flag changes.
    const QByteArray options = QByteArrayLiteral("size=") + QByteArray::number(m_size) + QByteArrayLiteral(",mode=0700");
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV;
    if (readOnly)
        flags |= MS_RDONLY;
    // The kernel refuses the change to read-only while a file there is open for writing, which
    // gives false.
    return ::mount("quilm-test", target.constData(), "tmpfs", flags, options.constData()) == 0;
}

qint64 SmallFilesystem::freeBytes() const
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &info) != 0)
        return -1;
    // Blocks are counted in units of f_frsize: 128 blocks of 4096 bytes are 524288 bytes.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}
