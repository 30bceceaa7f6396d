/*
 * Builds the paths of shipped files from the running executable's folder, without checking that
 * the resulting files exist.
 */
#include "InstallLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString InstallLayout::executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // applicationDirPath() needs the application object; before that, the process's own link is
    // resolved.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QString InstallLayout::privateFolder()
{
    // For /opt/q/bin this folds "/opt/q/bin/../lib/quilm" to "/opt/q/lib/quilm".
    return QDir::cleanPath(executableFolder() + QStringLiteral("/../lib/quilm"));
}

QString InstallLayout::dataFolder()
{
    return QDir::cleanPath(executableFolder() + QStringLiteral("/../share/quilm"));
}

QString InstallLayout::privateFile(const QString &name)
{
    return QDir(privateFolder()).filePath(name);
}

QString InstallLayout::dataFile(const QString &relativePath)
{
    return QDir(dataFolder()).filePath(relativePath);
}
