#include "InputAccessProbe.h"

#include "DisplayLoss.h"
#include "XlibLock.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

InputAccessProbe::Result unavailable(InputAccessProbe::Outcome outcome, const char *why)
{
    return {outcome, QString::fromLatin1(why)};
}

} // namespace

InputAccessProbe::Result InputAccessProbe::probe()
{
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (wayland)
            return unavailable(Outcome::WaylandWithoutX,
                               "This Wayland session has no X11 display, so keyboard monitoring and "
                               "pasting into other applications are not possible.");
        return unavailable(Outcome::NoDisplay, "No X11 display is available.");
    }

    // Xlib keeps process-wide extension tables that two connections on different threads would
    // corrupt (seen as crashes in XextAddDisplay and XCloseDisplay): ours take turns.
    std::lock_guard lock(XlibLock::mutex());
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return unavailable(wayland ? Outcome::WaylandWithoutX : Outcome::NoDisplay,
                           "The X11 display cannot be opened.");

    // Should the server go away during the calls below, they fail and the lock is let go; Xlib's
    // own answer would be exit() on this thread, with the lock held.
    std::atomic<bool> lost = false;
    DisplayLoss::noteLossOn(display, &lost);
    // A connection that broke is left as it is, not closed: closing it runs the extensions' clean-up
    // on records the broken calls left half made (seen as crashes in libXext).
    const auto lostResult = [] { return unavailable(Outcome::NoDisplay, "The connection to the X11 display was lost."); };
    int opcode = 0, event = 0, error = 0;
    bool xinput = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    if (lost)
        return lostResult();
    if (xinput) {
        // Raw key events for the whole screen need XInput 2.2.
        int major = 2, minor = 2;
        xinput = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
    }
    int major = 0, minor = 0;
    const bool xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
    if (lost)
        return lostResult();
    XCloseDisplay(display);

    if (!xinput)
        return unavailable(Outcome::MissingExtension, "The X11 display lacks the XInput 2.2 extension.");
    if (!xtest)
        return unavailable(Outcome::MissingExtension, "The X11 display lacks the XTest extension.");
    return {Outcome::Available, QString()};
}
