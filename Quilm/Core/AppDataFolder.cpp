#include "AppDataFolder.h"

#include "AppLogger.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

QString AppDataFolder::quilmApplicationSupport()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!locations.isEmpty() && !locations.first().isEmpty())
        return QDir(locations.first()).filePath(QStringLiteral("Quilm"));

    const QString fallback = QDir::home().filePath(QStringLiteral(".local/share/Quilm"));
    qCWarning(AppLogger::general).noquote() << "AppSupport not found, using fallback:" << fallback;
    return fallback;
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
