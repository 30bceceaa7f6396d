#include "AtomicFile.h"

#include "ProcessExit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

AtomicFile::AtomicFile(QString path, Sync sync)
    : m_path(std::move(path))
    , m_sync(sync)
{
}

AtomicFile::~AtomicFile()
{
    cancel();
}

Result<void> AtomicFile::write(const QString &path, const QByteArray &bytes, Sync sync)
{
    // Written and renamed before the process may end: never left whole under the temporary name.
    const ProcessExit::WriteScope writing;
    AtomicFile file(path, sync);
    if (Result<void> opened = file.open(); !opened)
        return opened;
    if (Result<void> written = file.append(bytes); !written)
        return written;
    return file.commit();
}

Error AtomicFile::fail(const QString &code, int errorNumber)
{
    m_failed = true;
    m_error = Error{Error::Kind::Io, code,
                    QStringLiteral("Cannot write %1: %2").arg(QFileInfo(m_path).fileName(),
                                                             QString::fromLocal8Bit(std::strerror(errorNumber)))};
    cancel();
    return m_error;
}

Result<void> AtomicFile::open()
{
    cancel();
    m_failed = false;
    const QFileInfo target(m_path);
    m_tempPath = QFile::encodeName(target.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + target.fileName()
                                   + QStringLiteral(".XXXXXX"));
    // mkstemp creates the file with mode 0600 and O_EXCL.
    m_fd = ::mkostemp(m_tempPath.data(), O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        m_tempPath.clear();
        return fail(QStringLiteral("file.create"), error);
    }
    return {};
}

Result<void> AtomicFile::append(const QByteArray &bytes)
{
    if (m_failed)
        return m_error;
    if (m_fd < 0)
        return fail(QStringLiteral("file.notOpen"), EBADF);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(QStringLiteral("file.write"), n < 0 ? errno : ENOSPC);
        data += n;
        left -= n;
    }
    return {};
}

Result<void> AtomicFile::commit()
{
    const ProcessExit::WriteScope renaming;
    if (m_failed)
        return m_error;
    if (m_fd < 0)
        return fail(QStringLiteral("file.notOpen"), EBADF);
    if (m_sync == Sync::ToDisk && ::fsync(m_fd) != 0)
        return fail(QStringLiteral("file.sync"), errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        return fail(QStringLiteral("file.close"), error);
    }
    const QByteArray target = QFile::encodeName(m_path);
    if (::rename(m_tempPath.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
        return fail(QStringLiteral("file.rename"), error);
    }
    m_tempPath.clear();
    if (m_sync == Sync::Cache)
        return {};
    // The rename itself reaches the disk with the folder's entry.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

void AtomicFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(m_tempPath.constData());
        m_tempPath.clear();
    }
}
