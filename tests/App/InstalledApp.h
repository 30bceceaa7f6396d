#pragma once
// What the tests of an installed quilm share: its start with the build folder out of sight, a home
// in which its language-model server starts at once, and the look into what it started.

#include "AppDriver.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <unistd.h>

namespace InstalledApp {

/** @brief The speech model the homes get (the tiny generated one is installed under its id). */
inline const QString speechModelId = QStringLiteral("openai_whisper-tiny");

/**
 * @brief The folders an installed quilm must not need: the build folder, the sources and the
 * third-party cache (the build folder first: it may lie inside the sources).
 */
inline QStringList buildFolders()
{
    return {QDir::cleanPath(QStringLiteral(QUILM_BINARY_DIR)), QDir::cleanPath(QStringLiteral(QUILM_SOURCE_DIR)),
            QDir::cleanPath(QStringLiteral(QUILM_CACHE_DIR))};
}

/**
 * @brief Makes @p app run @p command (program and arguments) in a mount namespace of its own in
 * which an empty folder lies over each of buildFolders(): whatever the program looked for there, it
 * would not find. unshare and the shell exec one another, so the process stays the same one.
 */
inline void runWithBuildHidden(AppDriver &app, const QStringList &command)
{
    QStringList arguments{QStringLiteral("--mount")};
    if (::geteuid() != 0)
        arguments << QStringLiteral("--map-root-user");
    const QStringList hidden = buildFolders();
    arguments << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << QStringLiteral("set -e; n=$1; shift; while [ \"$n\" -gt 0 ]; do "
                                "if [ -d \"$1\" ]; then mount -t tmpfs -o size=64k,mode=0755 quilm-hidden-build \"$1\"; fi; "
                                "shift; n=$((n - 1)); done; exec \"$@\"")
              << QStringLiteral("hide-build") << QString::number(hidden.size()) << hidden << command;
    app.setProgram(QStringLiteral("unshare"), arguments);
}

/** @brief True when every one of buildFolders() that exists is a mount of its own in @p pid's view. */
inline bool buildHiddenFrom(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/mountinfo").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringList mountPoints;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && line.contains(" - tmpfs quilm-hidden-build "))
            mountPoints << QString::fromUtf8(fields.at(4));
    }
    for (const QString &folder : buildFolders())
        if (QFileInfo::exists(folder) && !mountPoints.contains(folder)
            && !std::any_of(mountPoints.cbegin(), mountPoints.cend(), [&folder](const QString &m) { return folder.startsWith(m + QLatin1Char('/')); }))
            return false;
    return true;
}

/**
 * @brief A home with the tiny speech model, the tiny language model and live suggestions on, so
 * the language-model server starts with the application.
 */
inline bool prepareHome(const AppDriver &app)
{
    if (!app.installSpeechModel(speechModelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)))
        return false;
    const QString models = QDir(app.dataFolder()).filePath(QStringLiteral("Models"));
    if (!QDir().mkpath(models) || !QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(models).filePath(QStringLiteral("tiny.gguf"))))
        return false;
    const QJsonObject settings{{QStringLiteral("selectedWhisperModel"), speechModelId},
                               {QStringLiteral("ragAutoIndex"), false},
                               {QStringLiteral("suggestionsEnabled"), true}};
    if (!QDir().mkpath(app.configFolder()))
        return false;
    QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(settings).toJson()) > 0;
}

/**
 * @brief True once the application reports that it loaded the shipped voice-activity model and the
 * sqlite-vec module into its knowledge base (both at start).
 */
inline bool loadedShippedFiles(AppDriver &app)
{
    const QByteArray output = app.output();
    return output.contains("VAD model loaded") && output.contains("Vector store initialized successfully");
}

/** @brief The program of the language-model server the application started (from its pid file). */
inline QString serverExecutable(const AppDriver &app)
{
    return TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("llama-server.pid")))[QStringLiteral("executable")].toString();
}

/** @brief The class part of the window's WM_CLASS (what a desktop file's StartupWMClass matches). */
inline QString windowClass(WId window)
{
    QByteArray out;
    if (TestSupport::run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_CLASS")}, &out, 10000) != 0)
        return {};
    // WM_CLASS(STRING) = "quilm", "Quilm"
    const QList<QByteArray> parts = out.split('"');
    return parts.size() >= 5 ? QString::fromUtf8(parts.at(3)) : QString();
}

/** @brief The value of @p key in the [Desktop Entry] group of @p desktopFile. */
inline QString desktopEntry(const QString &desktopFile, const QString &key)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

/** @brief Every file below @p folder (symbolic links included), as paths relative to it. */
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

/**
 * @brief The files below @p folder that hold one of buildFolders() (as grep -a would find it),
 * each with the folder it holds.
 */
inline QStringList filesHoldingBuildPaths(const QString &folder)
{
    QStringList found;
    for (const QString &relative : filesBelow(folder)) {
        QFile file(QDir(folder).filePath(relative));
        if (!file.open(QIODevice::ReadOnly))
            return {relative + QStringLiteral(": unreadable")};
        const QByteArray bytes = file.readAll();
        for (const QString &buildFolder : buildFolders())
            if (bytes.contains(buildFolder.toUtf8()))
                found << relative + QStringLiteral(" holds ") + buildFolder;
    }
    return found;
}

} // namespace InstalledApp
