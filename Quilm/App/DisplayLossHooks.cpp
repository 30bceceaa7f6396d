// Calls into the C library and Xlib that the libraries we load (Qt's X11 platform, Xlib, Mesa's
// GLX) make, answered here first when the display server has gone away. Only the quilm executable
// holds these, and exports them (see CMakeLists.txt), so that the libraries' calls reach them.
#include "DisplayLoss.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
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

// Once the connection broke, Xlib's request buffer is no longer emptied, and a request that finds it
// full gets no room: libXext's shared-memory calls write theirs through the null pointer. Mesa's
// software GLX makes them as a frame ends (to show it, and to make its image again for a window
// whose size it could no longer learn), on a render thread that goes on after the loss so that the
// main thread waiting for its frame gets to the quit. On a lost connection they send nothing and fail.
namespace {

// libXext comes in with the library that calls it (Mesa's, loaded on its own), out of the reach of
// RTLD_NEXT: it is looked up where it is loaded, never loaded from here.
template<typename Call>
Call libXextCall(const char *name)
{
    if (void *found = ::dlsym(RTLD_NEXT, name))
        return reinterpret_cast<Call>(found);
    void *library = ::dlopen("libXext.so.6", RTLD_NOW | RTLD_NOLOAD);
    return reinterpret_cast<Call>(library != nullptr ? ::dlsym(library, name) : nullptr);
}

} // namespace

extern "C" Bool XShmAttach(Display *display, XShmSegmentInfo *segment)
{
    static const auto call = libXextCall<Bool (*)(Display *, XShmSegmentInfo *)>("XShmAttach");
    return DisplayLoss::isLost() || call == nullptr ? False : call(display, segment);
}

extern "C" Bool XShmDetach(Display *display, XShmSegmentInfo *segment)
{
    static const auto call = libXextCall<Bool (*)(Display *, XShmSegmentInfo *)>("XShmDetach");
    return DisplayLoss::isLost() || call == nullptr ? False : call(display, segment);
}

extern "C" Bool XShmPutImage(Display *display, Drawable drawable, GC gc, XImage *image, int srcX, int srcY, int dstX, int dstY,
                             unsigned int width, unsigned int height, Bool sendEvent)
{
    using Call = Bool (*)(Display *, Drawable, GC, XImage *, int, int, int, int, unsigned int, unsigned int, Bool);
    static const auto call = libXextCall<Call>("XShmPutImage");
    if (DisplayLoss::isLost() || call == nullptr)
        return False;
    return call(display, drawable, gc, image, srcX, srcY, dstX, dstY, width, height, sendEvent);
}

extern "C" Bool XShmGetImage(Display *display, Drawable drawable, XImage *image, int x, int y, unsigned long planeMask)
{
    static const auto call = libXextCall<Bool (*)(Display *, Drawable, XImage *, int, int, unsigned long)>("XShmGetImage");
    return DisplayLoss::isLost() || call == nullptr ? False : call(display, drawable, image, x, y, planeMask);
}
