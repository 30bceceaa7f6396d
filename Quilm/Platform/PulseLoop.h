#pragma once

#include "PulseClientThread.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <pthread.h>

#include <pulse/thread-mainloop.h>

/** @brief A string from the audio server (UTF-8, possibly null) as a QString. */
inline QString pulseText(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

/**
 * @brief The pulse thread, shared by the server object and its streams so that a stream never
 * outlives the loop it was created on. Created on the GUI thread (create()); locked on the client
 * thread only (PulseClientThread), and stopped and freed there too, after every call posted
 * before its last holder let go of it: stopping takes the lock.
 */
struct PulseLoop
{
    /** @brief A running loop, stopped and freed on the client thread once no one holds it. */
    static std::shared_ptr<PulseLoop> create()
    {
        return {new PulseLoop, [](PulseLoop *loop) { PulseClientThread::post([loop] { delete loop; }); }};
    }

    PulseLoop()
        : loop(pa_threaded_mainloop_new())
    {
        pa_threaded_mainloop_start(loop);
    }
    ~PulseLoop()
    {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
    PulseLoop(const PulseLoop &) = delete;
    PulseLoop &operator=(const PulseLoop &) = delete;

    /** @brief Called on the pulse thread by what it runs: the thread is running. */
    void noteRunning()
    {
        m_thread = ::pthread_self();
        m_ranAtMs = nowMs();
    }
    /** @brief The pulse thread, once something it ran has said so (else a null handle). */
    [[nodiscard]] pthread_t thread() const { return m_thread.load(); }
    /**
     * @brief Called by a thread that begins to wait for the pulse thread: the first wait since
     * the thread last ran starts the count of stillForMs().
     */
    void beginWait()
    {
        const qint64 now = nowMs();
        if (m_waitFromMs.load() <= m_ranAtMs.load())
            m_waitFromMs = now;
    }
    /**
     * @brief How long the pulse thread has been waited for and not seen running since: from the
     * first wait after it last ran (a thread not waited for may well sleep for long).
     */
    [[nodiscard]] qint64 stillForMs() const { return nowMs() - std::max(m_ranAtMs.load(), m_waitFromMs.load()); }

    /** @brief Holds the loop's lock for the lifetime of the guard. */
    class Lock
    {
    public:
        explicit Lock(PulseLoop &owner)
            : m_loop(owner.loop)
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    pa_threaded_mainloop *loop;
    /**
     * When the server gave the first answer to a record stream's flush (microseconds since the
     * epoch, by the server's figures): the other streams' flushes asked for at the same time count
     * what it captured after that as captured after the flush. Under the loop's lock.
     */
    qint64 flushAnsweredUs = 0;

private:
    static qint64 nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::atomic<pthread_t> m_thread{};
    std::atomic<qint64> m_ranAtMs = nowMs();
    std::atomic<qint64> m_waitFromMs = 0;
};
