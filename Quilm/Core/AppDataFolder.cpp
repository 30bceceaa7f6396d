#include "AppDataFolder.h"

#include "AppLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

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
