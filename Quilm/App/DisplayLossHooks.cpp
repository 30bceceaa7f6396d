// Calls into the C library and Xlib that the libraries we load (Qt's X11 platform, Xlib, Mesa's
// GLX) make, answered here first when the display server has gone away. Only the quilm executable
// holds these, and exports them (see CMakeLists.txt), so that the libraries' calls reach them.
#include "DisplayLoss.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

// Qt's X11 platform and Xlib call exit() from whichever thread finds the display server gone; the
// C library's would destroy everything under the threads still running, the recording unsaved.
// DisplayLoss sees each call first and keeps the ordinary ones ordinary.
extern "C" [[noreturn]] void exit(int status) noexcept
{
    DisplayLoss::onExit(status);
    using Exit = void (*)(int);
    static const auto libraryExit = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit"));
    libraryExit(status);
    __builtin_unreachable();
}

// Mesa's software GLX asks for the window's size at each frame and uses the answer unchecked: on a
// lost connection the render thread's frame would go on with whatever the stack held as the size
// (and corrupt the heap). A failed call answers an empty window instead.
extern "C" Status XGetGeometry(Display *display, Drawable drawable, Window *root, int *x, int *y, unsigned int *width,
                               unsigned int *height, unsigned int *border, unsigned int *depth)
{
    using Call = Status (*)(Display *, Drawable, Window *, int *, int *, unsigned int *, unsigned int *, unsigned int *,
                            unsigned int *);
    static const auto libraryCall = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "XGetGeometry"));
    const Status status = libraryCall(display, drawable, root, x, y, width, height, border, depth);
    if (!status) {
        *root = 0;
        *x = *y = 0;
        *width = *height = *border = 0;
        *depth = 0;
    }
    return status;
}
