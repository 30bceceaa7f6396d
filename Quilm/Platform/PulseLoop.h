#pragma once

#include <QString>

#include <pulse/thread-mainloop.h>

/** @brief A string from the audio server (UTF-8, possibly null) as a QString. */
inline QString pulseText(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

/**
 * @brief The pulse thread, shared by the server object and its streams so that a stream never
 * outlives the loop it was created on. Created, locked and freed on the GUI thread only.
 */
struct PulseLoop
{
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
};
