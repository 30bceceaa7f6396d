#pragma once

#include <atomic>

#include <pthread.h>

/**
 * @brief Ends the process at once (_exit: no destructor runs under the threads still at work), but
 * never in the middle of a file that is being replaced whole (AtomicFile): the end waits for the
 * writes under way, and a write that would begin after the end was decided waits for it instead.
 *
 * A quit whose clean-up ran out of time ends the process this way, from whichever thread noticed;
 * a temporary file it left half-renamed would hold the record's newest content under a name no
 * reader looks at.
 */
namespace ProcessExit {

/**
 * @brief A write the process must not end in the middle of, for the scope's lifetime. Scopes nest
 * on a thread; any thread may hold one.
 */
class WriteScope
{
public:
    WriteScope();
    ~WriteScope();
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;
};

/**
 * @brief Flushes the standard streams (those no other thread holds) and ends the process with
 * @p status, once no other thread is inside a WriteScope (the calling thread's own scope does not
 * hold it up). A write still under way after two seconds is stuck and no longer holds the end: its
 * temporary file is what the next start settles. The process holds nothing past its end (its files
 * are closed as it ends); freeing its memory is left to a task of its own that ends with it.
 */
[[noreturn]] void end(int status);

/**
 * @brief A bound that needs no event loop: on a thread of its own, once @p ms have passed, writes
 * @p message (a line) to the standard error and calls end(@p status), unless the process ended
 * before. A later call replaces the bound (its time counted from that call, its status and message).
 */
void endAfter(int ms, int status, const char *message);
/** @brief The status the bound set by endAfter() ends with, its time and message kept. */
void setBoundStatus(int status);

/**
 * @brief Notes that the calling thread has called exit() and stays inside it while another thread
 * ends the process: it never runs on, and whatever waits for it must not. Takes no lock and
 * allocates nothing (the thread may hold any lock at this point).
 */
void noteThreadInExit();
/**
 * @brief Whether @p thread, or a thread that bears its name, has called exit() and stays inside it
 * (see noteThreadInExit()). The threads a thread starts bear its name unless they name themselves:
 * a library's helpers (a recognizer's compute threads) are found with the thread that runs it.
 */
[[nodiscard]] bool isInExit(pthread_t thread);

/**
 * @brief How end() waits for the task it hands the freeing of the memory to: until @p ready is set,
 * @p task has ended, or @p boundMs have passed on the monotonic clock, sleeping a millisecond at a
 * time through @p sleepOnce (a starved thread's sleeps last far longer: the bound is a time, not a
 * number of sleeps). True when the task is ready. System calls only: end() calls it with other
 * threads still holding any lock.
 */
[[nodiscard]] bool waitForEndingTask(const std::atomic<int> &ready, int task, int boundMs, void (*sleepOnce)());

} // namespace ProcessExit
