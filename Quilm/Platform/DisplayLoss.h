#pragma once

#include <atomic>
#include <functional>

/**
 * @brief What the process does when the X display server goes away (it crashed, or the session
 * ended without a logout's SIGTERM reaching us first).
 *
 * Left to themselves, Qt's X11 platform and Xlib end the process with exit(1) from whichever thread
 * noticed: Qt's from the main thread's event loop, Xlib's from the render thread or the key
 * watcher's, often two at once. exit() then runs the static destructors under the threads still
 * running (a crash), and the recording is never saved. Instead the process's exit() (see the
 * application's ExitHook.cpp) comes here first: an exit on the main thread after the display broke
 * runs the quit given to watch() (the same save a logout gets) and never returns; an exit on any
 * other thread parks that thread and asks the main thread for the same quit (or, while the display
 * is fine, for a quit that ends with the exit's own status). Xlib itself is told
 * not to exit where it lets us (its connection error handlers only note the loss).
 */
namespace DisplayLoss {

/**
 * @brief Starts watching, on the main thread, once the window's X connection is open: @p xlibDisplay
 * and @p xcbConnection are the toolkit's own (null where it does not run on X11). @p quit runs on the
 * main thread when the display is lost; it ends the process and never returns. An exit() on another
 * thread while the display is fine (a library ending the process) runs @p quitWithStatus on the main
 * thread instead, with the exit's status and the name of the thread that called it: the quit it
 * starts must end the process with that status. A thread parked by its exit ends the process (with
 * @p cutShortStatus after a lost display, else with the exit's status) should the quit not have done
 * so within @p boundMs and two seconds more.
 */
void watch(void *xlibDisplay, void *xcbConnection, int boundMs, int cutShortStatus, std::function<void()> quit,
           std::function<void(int status, const char *threadName)> quitWithStatus);

/** @brief The display connection broke (callable from any thread). */
[[nodiscard]] bool isLost();

/**
 * @brief Whether the display server answers a round trip on the toolkit's connection within
 * @p withinMs (asked from a thread of its own, which is left waiting when it does not). True where
 * there is no X connection being watched; false once the connection broke.
 */
[[nodiscard]] bool answersWithin(int withinMs);

/**
 * @brief Gives up a display server that does not answer while a quit waits for it (a stopped or
 * hung server, the main thread held in a frame for it): the toolkit's connection is shut for
 * reading, so every call waiting on it returns at once, the connection counts as broken and the quit
 * goes on as after a lost display (watch()'s quit), without the display. Callable from any thread;
 * later calls do nothing. The server is not written to, so nothing is sent to it that could fail.
 */
void cutOff();

/** @brief Whether cutOff() gave the display up (rather than the server going away). */
[[nodiscard]] bool wasCutOff();

/**
 * @brief The main thread's event loop stops serving the toolkit's X connection, whose next turn
 * would end the process: after this, timers, queued calls and sockets are served as usual. False
 * when the event loop is not one this can change (QT_NO_GLIB).
 */
[[nodiscard]] bool detachEventLoop();

/**
 * @brief Xlib's handler of a broken connection only notes it instead of ending the process (as its
 * default does when the server was killed), so that each connection's own exit handler decides.
 * Process-wide and idempotent.
 */
void keepXlibFromExiting();

/**
 * @brief One of our own Xlib connections (@p xlibDisplay, opened by XOpenDisplay) only notes that it
 * broke, in @p lost and in isLost(), instead of ending the process: the calls on it then fail at once
 * and its user closes it. Keeps Xlib's process-wide handler from exiting too.
 */
void noteLossOn(void *xlibDisplay, std::atomic<bool> *lost);

/**
 * @brief Called by the process's exit() before the C library's: returns when the exit is an
 * ordinary one; otherwise it ends the process itself, as described above.
 */
void onExit(int status);

} // namespace DisplayLoss
