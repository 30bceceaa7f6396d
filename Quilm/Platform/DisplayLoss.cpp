#include "DisplayLoss.h"

#include "ProcessExit.h"

// GLib's headers before Qt's (which define "signals"), Xlib's after (which define Bool and Status).
#include <glib.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> g_watching = false;
std::atomic<bool> g_lost = false;
std::atomic<bool> g_cutOff = false;
pthread_t g_mainThread;
xcb_connection_t *g_connection = nullptr;
std::function<void()> g_quit;
std::function<void(int, const char *)> g_quitWithStatus;
// An exit() of another thread while the display was fine: its status and thread.
std::atomic<int> g_exitStatus = -1;
char g_exitThread[16] = {};
int g_boundMs = 0;
int g_cutShortStatus = 1;
int g_wake[2] = {-1, -1};
std::atomic<bool> g_quitting = false;

bool onMainThread()
{
    return g_watching && pthread_equal(pthread_self(), g_mainThread);
}

// Any of our X connections broken means the server went away. Xlib's default handler would end
// the process here when the server was killed; returning lets each connection's exit handler
// decide (the key watcher's ends its watch, the toolkit's notes the loss, others exit through
// onExit()).
int noteBrokenConnection(Display *)
{
    g_lost = true;
    return 0;
}

// The toolkit's connection, met broken by whichever thread used it (the render thread, drawing).
// Until the main thread's quit has begun, that thread goes on with calls that now fail at once: the
// main thread may be waiting for its frame, and would otherwise never get to the quit. Once the
// quit runs, nothing waits for a frame any more, and a thread that meets the loss then waits here
// for the quit to end the process.
void noteLostToolkitDisplay(Display *, void *)
{
    g_lost = true;
    if (!pthread_equal(pthread_self(), g_mainThread) && g_quitting) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(60));
    }
}

// Written with write(2) alone: the thread may hold any lock at this point.
void say(const char *text)
{
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

void runQuit()
{
    if (g_quitting.exchange(true))
        return;
    g_quit();
}

// A per-connection exit handler of ours: the broken connection is noted, and the call that met it
// fails.
void noteLostConnection(Display *, void *lost)
{
    g_lost = true;
    if (lost != nullptr)
        static_cast<std::atomic<bool> *>(lost)->store(true);
}

/** The decimal digits of @p value, for say(). */
void sayNumber(int value)
{
    char digits[16];
    int n = 0;
    unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    char text[17];
    int length = 0;
    if (value < 0)
        text[length++] = '-';
    while (n > 0)
        text[length++] = digits[--n];
    text[length] = '\0';
    say(text);
}

} // namespace

void DisplayLoss::keepXlibFromExiting()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(noteBrokenConnection); });
}

void DisplayLoss::noteLossOn(void *xlibDisplay, std::atomic<bool> *lost)
{
    keepXlibFromExiting();
    if (xlibDisplay != nullptr)
        XSetIOErrorExitHandler(static_cast<Display *>(xlibDisplay), noteLostConnection, lost);
}

void DisplayLoss::watch(void *xlibDisplay, void *xcbConnection, int boundMs, int cutShortStatus, std::function<void()> quit,
                        std::function<void(int status, const char *threadName)> quitWithStatus)
{
    keepXlibFromExiting();
    g_mainThread = pthread_self();
    g_connection = static_cast<xcb_connection_t *>(xcbConnection);
    g_quit = std::move(quit);
    g_quitWithStatus = std::move(quitWithStatus);
    g_boundMs = boundMs;
    g_cutShortStatus = cutShortStatus;
    if (xlibDisplay)
        XSetIOErrorExitHandler(static_cast<Display *>(xlibDisplay), noteLostToolkitDisplay, nullptr);
    // Another thread's exit asks the main thread for the quit through this pipe.
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto *notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char byte;
            while (::read(g_wake[0], &byte, 1) > 0) {
            }
            // Only a broken display is met as a lost display; any other exit keeps its status.
            const int status = g_exitStatus;
            if (isLost() || status < 0 || !g_quitWithStatus)
                runQuit();
            else if (!g_quitting.exchange(true))
                g_quitWithStatus(status, g_exitThread);
        });
    }
    g_watching = true;
}

bool DisplayLoss::isLost()
{
    return g_lost || (g_connection && xcb_connection_has_error(g_connection) != 0);
}

bool DisplayLoss::answersWithin(int withinMs)
{
    if (isLost())
        return false;
    if (!g_watching || g_connection == nullptr)
        return true;
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> answer = answered->get_future();
    std::thread([connection = g_connection, answered] {
        const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
        std::free(xcb_get_input_focus_reply(connection, cookie, nullptr));
        answered->set_value();
    }).detach();
    return answer.wait_for(std::chrono::milliseconds(withinMs)) == std::future_status::ready && !isLost();
}

void DisplayLoss::cutOff()
{
    if (!g_watching || g_connection == nullptr || g_cutOff.exchange(true))
        return;
    g_lost = true;
    // Shut for reading only: a read (the one waiting for the answer, or the event reader's) then
    // meets the end of the stream and xcb marks the connection broken, waking every thread waiting on
    // it; shut for writing, a write under way would raise SIGPIPE.
    const int fd = xcb_get_file_descriptor(g_connection);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RD);
}

bool DisplayLoss::wasCutOff()
{
    return g_cutOff;
}

bool DisplayLoss::detachEventLoop()
{
    // Qt's X11 event source in the main thread's GLib context: found by where its dispatch function
    // lives (the toolkit's X11 platform library), as Qt keeps no handle to it in reach.
    GMainContext *context = g_main_context_default();
    GSource *probe = g_idle_source_new();
    const guint highest = g_source_attach(probe, context);
    g_source_destroy(probe);
    g_source_unref(probe);
    bool detached = false;
    for (guint id = 1; id < highest; ++id) {
        GSource *source = g_main_context_find_source_by_id(context, id);
        if (!source || !source->source_funcs || !source->source_funcs->dispatch)
            continue;
        Dl_info where {};
        if (::dladdr(reinterpret_cast<void *>(source->source_funcs->dispatch), &where) == 0 || !where.dli_fname)
            continue;
        if (std::strstr(where.dli_fname, "XcbQpa") || std::strstr(where.dli_fname, "libqxcb")) {
            g_source_destroy(source);
            detached = true;
        }
    }
    return detached;
}

void DisplayLoss::onExit(int status)
{
    if (!g_watching)
        return;
    if (onMainThread()) {
        if (!isLost())
            return;
        if (g_quitting) {
            // An exit during the quit itself: nothing more can be waited for.
            say("The process ended while saving after the display was lost\n");
            ProcessExit::end(status);
        }
        runQuit();
        ProcessExit::end(status);
    }
    // Another thread: the C library's exit() here would destroy what the main thread still uses.
    // This thread waits; the main thread saves and ends the process (with this status, unless the
    // display was lost). Should the main thread never get there (it waits for this very thread),
    // the process ends once the quit's bound is over. What waits for this thread (the audio
    // client's answer, a recognition) is told it never runs on.
    ProcessExit::noteThreadInExit();
    const bool lost = isLost();
    if (!lost) {
        int none = -1;
        if (g_exitStatus.compare_exchange_strong(none, status))
            ::pthread_getname_np(pthread_self(), g_exitThread, sizeof g_exitThread);
    }
    if (g_wake[1] >= 0)
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_boundMs) + std::chrono::seconds(2));
    if (lost) {
        say("❌ The display was lost and the main thread did not end the process in time\n");
    } else {
        say("❌ exit(");
        sayNumber(status);
        say(") on another thread: the main thread did not end the process in time\n");
        ProcessExit::end(status);
    }
    ProcessExit::end(g_cutShortStatus);
}
