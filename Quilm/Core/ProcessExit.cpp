#include "ProcessExit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <ctime>
#include <csignal>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Never destroyed: threads may still wait on them while the process's static objects go.
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    int writes = 0;
    bool ending = false;
    // The bound of endAfter(), served by one thread.
    std::condition_variable boundMoved;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    int boundStatus = 0;
    std::string boundMessage;
};

State &state()
{
    static State *const shared = new State;
    return *shared;
}

thread_local int t_depth = 0;

// The threads inside exit(), with their names: a few at most (each waits there for the main
// thread's end). A slot is complete once its flag is set.
constexpr int maxThreadsInExit = 8;
constexpr int threadNameSize = 16;
struct ThreadInExit
{
    pthread_t thread;
    char name[threadNameSize];
    std::atomic<bool> noted;
};
ThreadInExit g_inExit[maxThreadsInExit] = {};
std::atomic<int> g_inExitCount = 0;

// How long an end waits for the writes under way. A write that takes longer is stuck (a disk that
// stopped answering): its temporary file is left for the next start to settle, and the process ends.
constexpr auto writesWait = std::chrono::seconds(2);

// Flushes a standard stream unless another thread holds its lock (a thread stuck in the middle of
// a print must not hold the end).
void flushIfFree(FILE *stream)
{
    if (::ftrylockfile(stream) != 0)
        return;
    ::fflush_unlocked(stream);
    ::funlockfile(stream);
}

// The last line of the process, with the time it ends (UTC: the time zone's lock may be held by a
// thread that stops here), and how long the writes under way held it. Formatted without allocating.
void sayEnding(int status, long waitedMs)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char line[160];
    const int length = std::snprintf(line, sizeof line,
                                     "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ [general] info: Process ends (status %d; %ld ms waited for "
                                     "writes under way)\n",
                                     utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                     now.tv_nsec / 1000000, status, waitedMs);
    if (length > 0)
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, std::min<size_t>(size_t(length), sizeof line - 1));
}

// Freeing the address space of a process that ends takes its last thread a moment of processor
// time (the pages of the libraries, the models, the window's buffers), and on a busy machine that
// moment stretched to seconds after the process had nothing left to do: its window gone, its
// process still there, a new start meanwhile finding it. That work is handed to a task of its own
// that shares the memory and holds nothing else: the process ends as soon as it has closed its
// files, and the task frees the memory once the process is gone.
constexpr std::size_t teardownStackSize = 64 * 1024;
alignas(64) char g_teardownStack[teardownStackSize];
std::atomic<int> g_teardownReady = 0;
// How long the process waits for that task to be ready before it frees its memory itself.
constexpr int handOverBoundMs = 200;
pid_t g_endingProcess = 0;

// Runs in the task that takes the memory over: system calls only, on a stack of its own, in a
// memory whose other users are about to be killed.
int takeOverTheMemory(void *)
{
    // Nothing of the process's stays open in it: a lock, a pipe a parent reads to its end, a
    // connection to a server are closed with the process, not a moment later.
    ::syscall(SYS_close_range, 0U, ~0U, 0U);
    ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("ending"), 0, 0, 0);
    // Kept until every thread of the process is gone (not just the one that ends it): the memory's
    // last user frees it then.
    const int process = int(::syscall(SYS_pidfd_open, g_endingProcess, 0U));
    if (process < 0)
        ::syscall(SYS_exit_group, 0);
    g_teardownReady.store(1);
    pollfd gone{process, POLLIN, 0};
    while (::poll(&gone, 1, -1) <= 0) {
    }
    ::syscall(SYS_exit_group, 0);
    return 0;
}

// Hands the freeing of the memory to a task of its own (see above), once it holds no file of the
// process's; when it cannot be made in time, the process frees its memory itself.
void handOverTheMemory()
{
    g_endingProcess = ::getpid();
    const pid_t task = ::clone(takeOverTheMemory, g_teardownStack + teardownStackSize, CLONE_VM | SIGCHLD, nullptr);
    if (task < 0)
        return;
    if (!ProcessExit::waitForEndingTask(g_teardownReady, task, handOverBoundMs, [] { ::usleep(1000); }))
        ::kill(task, SIGKILL);
}

} // namespace

ProcessExit::WriteScope::WriteScope()
{
    if (t_depth++ > 0)
        return;
    State &s = state();
    std::unique_lock lock(s.mutex);
    // Once the end is decided, a write that has not begun never begins: the thread waits here
    // until the process is gone.
    s.changed.wait(lock, [&s] { return !s.ending; });
    ++s.writes;
}

ProcessExit::WriteScope::~WriteScope()
{
    if (--t_depth > 0)
        return;
    State &s = state();
    {
        const std::lock_guard lock(s.mutex);
        --s.writes;
    }
    s.changed.notify_all();
}

bool ProcessExit::waitForEndingTask(const std::atomic<int> &ready, int task, int boundMs, void (*sleepOnce)())
{
    const auto nowMs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const std::int64_t until = nowMs() + boundMs;
    while (!ready.load()) {
        int status = 0;
        if (nowMs() >= until || ::waitpid(task, &status, WNOHANG | __WALL) == task)
            return false;
        sleepOnce();
    }
    return true;
}

void ProcessExit::end(int status)
{
    State &s = state();
    const auto from = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(s.mutex);
        s.ending = true;
        const int own = t_depth > 0 ? 1 : 0;
        s.changed.wait_for(lock, writesWait, [&s, own] { return s.writes <= own; });
    }
    flushIfFree(stderr);
    flushIfFree(stdout);
    sayEnding(status, long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count()));
    handOverTheMemory();
    ::_exit(status);
}

void ProcessExit::setBoundStatus(int status)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    s.boundStatus = status;
}

void ProcessExit::endAfter(int ms, int status, const char *message)
{
    State &s = state();
    bool first = false;
    {
        const std::lock_guard lock(s.mutex);
        first = !s.deadline.has_value();
        s.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        s.boundStatus = status;
        s.boundMessage = std::string(message) + '\n';
    }
    if (!first) {
        s.boundMoved.notify_all();
        return;
    }
    std::thread([&s] {
        std::unique_lock lock(s.mutex);
        for (;;) {
            const auto deadline = *s.deadline;
            if (s.boundMoved.wait_until(lock, deadline) == std::cv_status::timeout && *s.deadline == deadline)
                break;
        }
        // write(2) alone: a stuck thread may hold the standard error's lock.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, s.boundMessage.data(), s.boundMessage.size());
        const int status = s.boundStatus;
        lock.unlock();
        end(status);
    }).detach();
}

void ProcessExit::noteThreadInExit()
{
    const pthread_t self = ::pthread_self();
    const int count = std::min(g_inExitCount.load(), maxThreadsInExit);
    for (int i = 0; i < count; ++i) {
        if (g_inExit[i].noted && ::pthread_equal(g_inExit[i].thread, self))
            return;
    }
    const int slot = g_inExitCount.fetch_add(1);
    if (slot >= maxThreadsInExit)
        return;
    ThreadInExit &entry = g_inExit[slot];
    entry.thread = self;
    if (::pthread_getname_np(self, entry.name, sizeof entry.name) != 0)
        entry.name[0] = '\0';
    entry.noted = true;
}

bool ProcessExit::isInExit(pthread_t thread)
{
    const int count = std::min(g_inExitCount.load(), maxThreadsInExit);
    if (count == 0)
        return false;
    char name[threadNameSize] = {};
    if (::pthread_getname_np(thread, name, sizeof name) != 0)
        name[0] = '\0';
    for (int i = 0; i < count; ++i) {
        const ThreadInExit &entry = g_inExit[i];
        if (!entry.noted)
            continue;
        if (::pthread_equal(entry.thread, thread) || (name[0] != '\0' && std::strncmp(entry.name, name, threadNameSize) == 0))
            return true;
    }
    return false;
}
