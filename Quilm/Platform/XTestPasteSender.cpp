#include "XTestPasteSender.h"

#include "DisplayLoss.h"
#include "XlibLock.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

Result<void> XTestPasteSender::sendPaste()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.noDisplay"), QStringLiteral("No X11 display is available to paste into.")};
    // Xlib's extension tables are process-wide; connections opened on two threads at once corrupt them.
    std::lock_guard lock(XlibLock::mutex());
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.noDisplay"), QStringLiteral("The X11 display cannot be opened.")};
    // A server that goes away now makes the calls below fail (and the lock is let go) rather than
    // have Xlib exit on this thread with the lock held. A connection that broke is left as it is:
    // closing it runs the extensions' clean-up on records the broken calls left half made.
    std::atomic<bool> lost = false;
    DisplayLoss::noteLossOn(display, &lost);
    const auto lostError = [] {
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.noDisplay"), QStringLiteral("The connection to the X11 display was lost.")};
    };
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        if (lost)
            return lostError();
        XCloseDisplay(display);
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.noXTest"), QStringLiteral("The X11 display lacks the XTest extension.")};
    }
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    if (!control || !v) {
        if (lost)
            return lostError();
        XCloseDisplay(display);
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.noKeys"), QStringLiteral("The keyboard map has no Control or V key.")};
    }
    // The server applies the delays, so the key-up follows the key-down by 20 ms without us waiting.
    bool sent = XTestFakeKeyEvent(display, control, True, CurrentTime);
    sent = XTestFakeKeyEvent(display, v, True, CurrentTime) && sent;
    sent = XTestFakeKeyEvent(display, v, False, 20) && sent;
    sent = XTestFakeKeyEvent(display, control, False, CurrentTime) && sent;
    XSync(display, False);
    if (lost)
        return lostError();
    XCloseDisplay(display);
    if (!sent)
        return Error {Error::Kind::Unavailable, QStringLiteral("paste.notSent"), QStringLiteral("The X server refused the paste keystroke.")};
    return {};
}
