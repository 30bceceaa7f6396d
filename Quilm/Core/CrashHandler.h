#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

/**
 * @brief Leaves a crash record when the process dies of a fatal signal (SIGSEGV, SIGABRT, SIGBUS,
 * SIGFPE, SIGILL) or through std::terminate, then lets the signal's default action end it as it
 * would have without the handler (a core file, the exit status a parent sees).
 *
 * The record is written from the signal handler with system calls only, from memory set aside
 * at installation: the signal, the crashing thread's return addresses, the breadcrumbs so far and
 * the executable mappings of the process (their base addresses, to symbolise the addresses
 * later). It is written to a temporary name and renamed once complete; CrashRecord reads it.
 * Installed once per process; the handlers stay for its whole life.
 */
namespace CrashHandler {

/** @brief The longest breadcrumb line kept (longer messages are cut). */
constexpr std::size_t maxBreadcrumbLength = 480;
/** @brief How many of the newest breadcrumbs a record holds. */
constexpr int maxBreadcrumbs = 100;
/** @brief How many return addresses a record holds. */
constexpr int maxFrames = 128;
/** @brief How many mapped files a record lists (a process with more loses the rest). */
constexpr int maxMappings = 4096;
/** @brief The longest line of the mappings kept; longer ones are left out. */
constexpr std::size_t maxMappingLength = 1024;
/** @brief The size of the alternate signal stack of each thread: the handler runs on it. */
constexpr std::size_t alternateStackBytes = 64 * 1024;

/**
 * @brief The largest record the handler can write: its fixed lines, the longest terminate line,
 * every breadcrumb, frame and mapping at their longest. A larger file is none of its records.
 */
constexpr qint64 maxRecordBytes = 4096 + 2048 + 1024 + qint64(maxBreadcrumbs) * qint64(6 + maxBreadcrumbLength + 1)
                                  + qint64(maxFrames) * (6 + 2 + 16 + 1) + qint64(maxMappings) * qint64(4 + maxMappingLength + 1);

/**
 * @brief Installs the handlers. The record of a crash is @p folder's "<sessionId>.crash"; @p release
 * and @p sessionStartedMs (epoch milliseconds) go into it as they are. False, installing nothing,
 * when it is installed already or the folder cannot be made.
 */
bool install(const QString &folder, const QString &sessionId, qint64 sessionStartedMs, const QString &release);

[[nodiscard]] bool isInstalled();
/** @brief The folder of the records; empty when not installed. */
[[nodiscard]] QString folder();
[[nodiscard]] QString sessionId();
[[nodiscard]] qint64 sessionStartedMs();

/**
 * @brief Gives the calling thread an alternate signal stack of its own (the handler needs one to
 * run on a thread whose stack has overflowed), released when the thread ends. The thread that
 * calls install() gets one there; every thread started through a pthread_create() of the process
 * gets one through the start hook (ThreadStartHook.cpp). Safe to call before install() and more
 * than once. False when no memory could be had for it.
 */
bool prepareThread();

/** @brief From now on a record says the session was announced to the service. */
void setSessionAnnounced();

/** @brief Keeps a breadcrumb for the record (the newest maxBreadcrumbs); nothing when not installed. */
void addBreadcrumb(qint64 timestampMs, const QString &level, const QString &category, const QString &message);

/** @brief What the signal handler knows of a crash. */
struct Crash
{
    int signal = 0;
    int code = 0;
    std::uintptr_t faultAddress = 0;
    std::uintptr_t instructionAddress = 0;
    void *const *frames = nullptr;
    int frameCount = 0;
};

/**
 * @brief Writes a whole record of @p crash to @p fd: only system calls and memory set aside, so it
 * is safe in a signal handler. The breadcrumbs, session and release are those of install() (none
 * before it); the mappings are read from /proc/self/maps.
 */
void writeRecord(int fd, const Crash &crash);

} // namespace CrashHandler
