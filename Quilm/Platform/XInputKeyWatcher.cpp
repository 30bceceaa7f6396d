#include "XInputKeyWatcher.h"

#include "AppLogger.h"
#include "DisplayLoss.h"
#include "XlibLock.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// Xlib's own answer to a broken connection is exit(), from whichever thread made the call: here the
// watcher's, while the main thread is ending the process (a display server that died) or saving
// before it does. The watcher's connection only notes the loss; the watch then ends on its own.
// (Xlib's process-wide handler, which runs first, would exit when the server was killed: see
// DisplayLoss::keepXlibFromExiting().)
void noteLostDisplay(Display *, void *lost)
{
    static_cast<std::atomic<bool> *>(lost)->store(true);
}

} // namespace

class XInputKeyWatcher::Loop : public QThread
{
public:
    Loop(XInputKeyWatcher *owner, int keycode)
        : m_owner(owner)
        , m_keycode(keycode)
    {
        if (::pipe(m_wake) != 0)
            m_wake[0] = m_wake[1] = -1;
    }

    ~Loop() override
    {
        finish();
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    /** Asks the loop to end and waits for it, at most @p boundMs; false when it is still running. */
    bool finish(int boundMs = -1)
    {
        m_stopping = true;
        if (isRunning()) {
            if (m_wake[1] >= 0)
                [[maybe_unused]] const ssize_t n = ::write(m_wake[1], "x", 1);
            return wait(boundMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(boundMs));
        }
        return true;
    }

protected:
    void run() override
    {
        // Every Xlib call below runs under the lock of Quilm's Xlib connections (their extension
        // tables are process-wide); the wait for the next event does not.
        DisplayLoss::keepXlibFromExiting();
        std::unique_lock xlib(XlibLock::mutex());
        Display *display = XOpenDisplay(nullptr);
        if (!display) {
            xlib.unlock();
            post(&GlobalKeyWatcher::failed, QStringLiteral("The X11 display cannot be opened."));
            return;
        }
        XSetIOErrorExitHandler(display, noteLostDisplay, &m_displayLost);
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
            || XIQueryVersion(display, &major, &minor) != Success) {
            XCloseDisplay(display);
            xlib.unlock();
            post(&GlobalKeyWatcher::failed, QStringLiteral("The X11 display lacks the XInput 2.2 extension."));
            return;
        }
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        XIEventMask eventMask {XIAllMasterDevices, int(sizeof(mask)), mask};
        XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
        // A round trip: once it returns the server has the selection, and no edge can slip by.
        XSync(display, False);
        post(&GlobalKeyWatcher::watching);

        bool down = false;
        bool chorded = false;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        while (!m_stopping) {
            if (!xlib.owns_lock())
                xlib.lock();
            while (!m_displayLost && XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                XGenericEventCookie *cookie = &e.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                    continue;
                const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
                if (raw->detail == m_keycode) {
                    // Raw events repeat presses while the key is held; only edges count.
                    if (cookie->evtype == XI_RawKeyPress && !down) {
                        down = true;
                        chorded = false;
                        post(&GlobalKeyWatcher::pressed);
                    } else if (cookie->evtype == XI_RawKeyRelease && down) {
                        down = false;
                        post(&GlobalKeyWatcher::released);
                    }
                } else if (cookie->evtype == XI_RawKeyPress && down && !chorded) {
                    // Any other key while ours is held makes it part of a shortcut.
                    chorded = true;
                    post(&GlobalKeyWatcher::chorded);
                }
                XFreeEventData(display, cookie);
            }
            if (m_displayLost) {
                post(&GlobalKeyWatcher::failed, QStringLiteral("The connection to the X11 display was lost."));
                break;
            }
            xlib.unlock();
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN)
                break;
            if (fds[0].revents & (POLLHUP | POLLERR)) {
                post(&GlobalKeyWatcher::failed, QStringLiteral("The connection to the X11 display was lost."));
                break;
            }
        }
        if (!xlib.owns_lock())
            xlib.lock();
        XCloseDisplay(display);
    }

private:
    template<typename Signal, typename... Args>
    void post(Signal signal, Args... args)
    {
        // Once stopping, the owner may be gone (a watch left behind by a bounded stop).
        if (m_stopping)
            return;
        QPointer<XInputKeyWatcher> owner(m_owner);
        QMetaObject::invokeMethod(
            m_owner, [owner, signal, args...] {
                if (owner && owner->isWatching())
                    (owner.data()->*signal)(args...);
            },
            Qt::QueuedConnection);
    }

    XInputKeyWatcher *m_owner;
    int m_keycode;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_displayLost = false;
};

XInputKeyWatcher::XInputKeyWatcher(QObject *parent)
    : GlobalKeyWatcher(parent)
{
}

XInputKeyWatcher::~XInputKeyWatcher()
{
    stop();
}

void XInputKeyWatcher::start(int keycode)
{
    stop();
    m_loop = std::make_unique<Loop>(this, keycode);
    m_loop->start();
    qCInfo(AppLogger::general) << "XInputKeyWatcher: watching keycode" << keycode;
}

void XInputKeyWatcher::stop()
{
    if (!m_loop)
        return;
    // The loop needs the Xlib lock to close its connection; a thread that holds it and never lets
    // go (one parked in exit() by a display that went away) must not hold up the quit.
    if (!m_loop->finish(stopBoundMs)) {
        qCWarning(AppLogger::general) << "❌ XInputKeyWatcher: the watch did not end in time; left behind";
        // A running thread cannot be destroyed: it is left to end, or to go with the process.
        [[maybe_unused]] Loop *const leftBehind = m_loop.release();
        return;
    }
    m_loop.reset();
}

bool XInputKeyWatcher::isWatching() const
{
    return m_loop != nullptr;
}

QString XInputKeyWatcher::keyName(int keycode)
{
    const QString fallback = QStringLiteral("Key %1").arg(keycode);
    if (keycode < 8 || keycode > 255 || qEnvironmentVariableIsEmpty("DISPLAY"))
        return fallback;
    std::lock_guard xlib(XlibLock::mutex());
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return fallback;
    std::atomic<bool> lost = false;
    DisplayLoss::noteLossOn(display, &lost);
    const KeySym symbol = XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0);
    XCloseDisplay(display);
    const char *name = symbol != NoSymbol && !lost ? XKeysymToString(symbol) : nullptr;
    return name ? QString::fromLatin1(name) : fallback;
}
