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
#include <QRegularExpression>
#include <QSet>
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

/**
 * @brief Packages the application may load from without depending on them: X11's platform plugin
 * of Qt opens libXcursor, when it is there, only to draw the desktop's cursor theme (without it the
 * window gets X's own cursors).
 */
inline QStringList optionalPackages()
{
    return {QStringLiteral("libxcursor1")};
}

/**
 * @brief The installed packages that the dependency field @p depends pulls in, transitively through
 * their Pre-Depends and Depends: every installed alternative of an "a | b" group, a virtual package
 * through the installed packages that provide it. The groups that no installed package satisfies
 * go to @p unresolved.
 */
inline QSet<QString> dependencyClosure(const QString &depends, QStringList *unresolved = nullptr)
{
    QByteArray out;
    if (TestSupport::run(QStringLiteral("dpkg-query"),
                         {QStringLiteral("-W"), QStringLiteral("-f=${db:Status-Abbrev}\t${Package}\t${Provides}\t${Pre-Depends}, ${Depends}\n")},
                         &out, 120000)
        != 0) {
        if (unresolved)
            *unresolved << QStringLiteral("dpkg-query failed: ") + QString::fromUtf8(out.left(2000));
        return {};
    }
    QHash<QString, QString> dependsOf;       // installed package -> its Pre-Depends and Depends
    QHash<QString, QStringList> providers;   // virtual package -> the installed packages providing it
    const auto name = [](QString relation) {
        // "libfoo1 (>= 1.2)", "python3:any" -> "libfoo1", "python3"
        relation = relation.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char('('), 0, 0);
        return relation.section(QLatin1Char(':'), 0, 0);
    };
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 4 || !fields.at(0).startsWith(QLatin1String("ii")))
            continue;
        dependsOf.insert(fields.at(1), fields.at(3));
        for (const QString &provided : fields.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
            providers[name(provided)] << fields.at(1);
    }
    QSet<QString> reached;
    QStringList pending{depends};
    while (!pending.isEmpty()) {
        for (const QString &group : pending.takeLast().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (group.trimmed().isEmpty())
                continue;
            QStringList satisfying;
            for (const QString &alternative : group.split(QLatin1Char('|'))) {
                const QString package = name(alternative);
                if (dependsOf.contains(package))
                    satisfying << package;
                satisfying << providers.value(package);
            }
            if (satisfying.isEmpty() && unresolved)
                *unresolved << group.trimmed();
            for (const QString &package : std::as_const(satisfying))
                if (!reached.contains(package)) {
                    reached.insert(package);
                    pending << dependsOf.value(package);
                }
        }
    }
    return reached;
}

/**
 * @brief The installed package that owns each of @p paths (dpkg -S); a file of the merged /usr is
 * also looked for under the name its package gives it ("/usr/lib/x" as "/lib/x" and the other way
 * round). Paths that no package owns are left out.
 */
inline QHash<QString, QString> owningPackages(const QStringList &paths)
{
    const auto alias = [](const QString &path) {
        for (const char *folder : {"/lib/", "/lib64/", "/bin/", "/sbin/"}) {
            const QString merged = QStringLiteral("/usr") + QLatin1String(folder);
            if (path.startsWith(merged))
                return path.mid(4);
            if (path.startsWith(QLatin1String(folder)))
                return QStringLiteral("/usr") + path;
        }
        return QString();
    };
    QHash<QString, QString> owners;
    const auto ask = [&owners](const QStringList &asked, const QHash<QString, QString> &askedFor) {
        if (asked.isEmpty())
            return;
        QByteArray out;
        TestSupport::run(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + asked, &out, 120000);
        // "libqt6svg6:amd64: /usr/lib/.../libqsvg.so"; files nobody owns are named on stderr
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype colon = line.indexOf(QLatin1String(": /"));
            if (colon < 0 || line.startsWith(QLatin1String("diversion ")) || line.startsWith(QLatin1String("dpkg")))
                continue;
            const QString path = line.mid(colon + 2);
            const QString package = line.left(colon).section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
            owners.insert(askedFor.value(path, path), package);
        }
    };
    ask(paths, {});
    QStringList aliases;
    QHash<QString, QString> aliasOf;
    for (const QString &path : paths)
        if (!owners.contains(path) && !alias(path).isEmpty()) {
            aliases << alias(path);
            aliasOf.insert(alias(path), path);
        }
    ask(aliases, aliasOf);
    return owners;
}

/** @brief The shared objects mapped into the memory of the process @p pid, each once. */
inline QStringList mappedSharedObjects(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // 7f3a...-7f3a... r-xp 00000000 08:01 1234  /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2
    static const QRegularExpression sharedObject(QStringLiteral("\\.so(\\.[0-9.]+)?$"));
    QStringList files;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype slash = line.indexOf(" /");
        if (slash < 0)
            continue;
        const QString path = QString::fromUtf8(line.mid(slash + 1)).trimmed();
        if (sharedObject.match(path).hasMatch() && !files.contains(path))
            files << path;
    }
    return files;
}

/**
 * @brief The shared objects in @p pid's memory that come from no package in @p allowed, each with
 * its package (or "no package"); the files below @p ownFolder (the application's own) excepted.
 */
inline QStringList sharedObjectsOutside(qint64 pid, const QSet<QString> &allowed, const QString &ownFolder = {})
{
    QStringList files = mappedSharedObjects(pid);
    if (!ownFolder.isEmpty())
        files.removeIf([&ownFolder](const QString &file) { return file.startsWith(ownFolder + QLatin1Char('/')); });
    const QHash<QString, QString> owners = owningPackages(files);
    QStringList outside;
    for (const QString &file : std::as_const(files)) {
        const QString owner = owners.value(file);
        if (!allowed.contains(owner))
            outside << file + QStringLiteral(" (") + (owner.isEmpty() ? QStringLiteral("no package") : owner) + QLatin1Char(')');
    }
    return outside;
}

} // namespace InstalledApp
