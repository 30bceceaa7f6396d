/*
 * Reads a process's start time and program path from /proc and uses them to recognise a child
 * server recorded earlier. record() stores PID, start time and program path in a JSON file.
 * killIfStillRunning() reads that file back, compares the values with /proc and sends SIGKILL only
 * if they match, since a PID alone may by then belong to another process.
 */
#include "ProcessInfo.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/types.h>

std::optional<quint64> ProcessInfo::startTime(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces; fields are counted after its closing one.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 (starttime) is fields[19]
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

QString ProcessInfo::executablePath(qint64 pid)
{
    if (pid <= 0)
        return {};
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // Linux appends this 10-character suffix once the program file is unlinked; without the cut, a
    // server whose file was replaced would no longer match its record.
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

ServerPidFile::ServerPidFile(QString path)
    : m_path(std::move(path))
{
}

bool ServerPidFile::record(qint64 pid) const
{
    const auto start = ProcessInfo::startTime(pid);
    const QString exe = ProcessInfo::executablePath(pid);
    if (!start || exe.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // The start time goes in as text because a JSON number read as a double is exact only up to
    // 2^53.
    const QJsonObject obj{{QStringLiteral("pid"), pid},
                          {QStringLiteral("startTime"), QString::number(*start)},
                          {QStringLiteral("executable"), exe}};
    return AtomicFile::write(m_path, QJsonDocument(obj).toJson(QJsonDocument::Indented)).ok();
}

void ServerPidFile::clear() const
{
    QFile::remove(m_path);
}

bool ServerPidFile::killIfStillRunning() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // Removed before the checks, so every return below leaves no record.
    clear();

    // Missing or unparsable content gives PID 0, for which startTime() returns nothing, so kill()
    // is not reached.
    const qint64 pid = obj.value(QStringLiteral("pid")).toInteger();
    const auto start = ProcessInfo::startTime(pid);
    if (!start || QString::number(*start) != obj.value(QStringLiteral("startTime")).toString())
        return false;
    const QString exe = obj.value(QStringLiteral("executable")).toString();
    if (exe.isEmpty() || ProcessInfo::executablePath(pid) != exe)
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}
