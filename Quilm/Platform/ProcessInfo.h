#pragma once

#include <QString>
#include <optional>

/**
 * @brief What /proc tells about a process, and the record of a child server we started, so that a
 * server left behind by a crashed run can be ended without touching anybody else's processes.
 */
class ProcessInfo
{
public:
    ProcessInfo() = delete;

    /** @brief Start time of @p pid in clock ticks after boot (field 22 of /proc/<pid>/stat). */
    [[nodiscard]] static std::optional<quint64> startTime(qint64 pid);

    /** @brief Resolved path of the program @p pid runs, without a " (deleted)" suffix. */
    [[nodiscard]] static QString executablePath(qint64 pid);
};

/**
 * @brief A small JSON file holding the PID, start time and program of a child server.
 */
class ServerPidFile
{
public:
    explicit ServerPidFile(QString path);

    /** @brief Records @p pid (must be running). Written to a temporary file and renamed. */
    bool record(qint64 pid) const;

    /** @brief Forgets the recorded server (after it was stopped). */
    void clear() const;

    /**
     * @brief Ends the recorded server with SIGKILL if /proc still shows the same process (same PID,
     * start time and program); removes the record either way.
     * @return true when a process was ended.
     */
    bool killIfStillRunning() const;

    [[nodiscard]] QString path() const { return m_path; }

private:
    QString m_path;
};
