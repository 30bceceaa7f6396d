/*
 * Runs posted tasks one after another on a single detached thread, started by the first post.
 * Callers append to a queue under a mutex and return without waiting for the task.
 */
#include "PulseClientThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace {
class ClientThread
{
public:
    static ClientThread &instance()
    {
        // (never destroyed: the thread may be waiting on the loop's lock when the process ends)
        static auto *thread = new ClientThread;
        return *thread;
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_woken.notify_one();
    }

private:
    ClientThread()
    {
        std::thread([this] { run(); }).detach();
    }
    [[noreturn]] void run()
    {
        ::pthread_setname_np(::pthread_self(), "quilm-pulse");
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                m_woken.wait(lock, [this] { return !m_tasks.empty(); });
                // Taken out under the mutex but run after it is released, so posting does not wait
                // for a slow task and a task may itself post another. Its captures are freed
                // before the next wait.
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_woken;
    std::deque<std::function<void()>> m_tasks;
};
} // namespace

void PulseClientThread::post(std::function<void()> task)
{
    ClientThread::instance().post(std::move(task));
}
