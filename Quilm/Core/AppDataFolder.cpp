#include "AppDataFolder.h"

#include "AppLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

QString AppDataFolder::quilmApplicationSupport()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!locations.isEmpty() && !locations.first().isEmpty())
        return QDir(locations.first()).filePath(QStringLiteral("Quilm"));

    const QString fallback = QDir::home().filePath(QStringLiteral(".local/share/Quilm"));
    qCWarning(AppLogger::general).noquote() << "AppSupport not found, using fallback:" << fallback;
    return fallback;
}

bool AppDataFolder::makePrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            return false;
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if ((status.st_mode & 0077) == 0)
        return true;
    // An earlier run (or another umask) left it open to others: only the owner keeps access.
    return ::chmod(native.constData(), status.st_mode & 0700) == 0;
}

QString AppDataFolder::accessProblem(const QString &path)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    const auto reason = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    struct stat status = {};
    if (::stat(native.constData(), &status) != 0)
        return errno == ENOENT ? QString() : reason(errno);
    if (!S_ISDIR(status.st_mode))
        return reason(ENOTDIR);
    // Tried, not worked out from the mode bits: what counts is what this process may do.
    DIR *listing = ::opendir(native.constData());
    if (!listing)
        return reason(errno);
    errno = 0;
    while (::readdir(listing)) {
    }
    const int listError = errno;
    ::closedir(listing);
    if (listError != 0)
        return reason(listError);
    QByteArray probe = native + "/.quilm-write-check-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return reason(errno);
    ::close(fd);
    ::unlink(probe.constData());
    return {};
}

void AppDataFolder::makeUserDataPrivate(const QString &configFolder)
{
    // Recordings, transcripts, dictations, documents and logs are the user's alone, whatever the
    // session's umask: every file and folder made from now on is private.
    ::umask(0077);
    const QString data = quilmApplicationSupport();
    for (const QString &folder : {data, QDir(data).filePath(QStringLiteral("logs")), configFolder}) {
        if (!makePrivate(folder))
            qCWarning(AppLogger::general).noquote() << "The folder" << folder << "could not be made private to the user";
    }
}

qint64 AppDataFolder::directorySize(const QString &path, HiddenFiles hidden)
{
    qint64 total = 0;
    // Without QDir::Hidden the iterator neither yields nor descends into hidden entries.
    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    if (hidden == HiddenFiles::Counted)
        filters |= QDir::Hidden | QDir::System;
    QDirIterator it(path, filters, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile())
            total += info.size();
    }
    return total;
}
