/* Loaded into quilm by the start and quit tests (LD_PRELOAD): the toolkit's slow moments on a loaded
 * machine, each marked by a file made as it begins.
 * - QUILM_TEST_PROBE_MARK, QUILM_TEST_PROBE_MS: the first OpenGL context made current (the software
 *   renderer's probe at start, before any window) takes that long.
 * - QUILM_TEST_TEARDOWN_MARK, QUILM_TEST_TEARDOWN_MS: closing the toolkit's connection to the display
 *   (the first one opened; its clean-up at the process's end) takes that long. Other connections
 *   (the key watcher's) close as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static atomic_int g_madeCurrent;
static void *_Atomic g_toolkitDisplay;

static void markAndHold(const char *markVariable, const char *msVariable)
{
    const char *mark = getenv(markVariable);
    if (!mark)
        return;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    const char *ms = getenv(msVariable);
    const long wait = ms ? atol(ms) : 0;
    const struct timespec pause = {wait / 1000, (wait % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void holdTheFirstMakeCurrent(void)
{
    if (atomic_fetch_add(&g_madeCurrent, 1) == 0)
        markAndHold("QUILM_TEST_PROBE_MARK", "QUILM_TEST_PROBE_MS");
}

/* The library that defines @p name, already loaded by the process (the toolkit's plugin loads it
 * into a scope of its own, out of RTLD_NEXT's reach). */
static void *loaded(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle ? dlsym(handle, name) : NULL;
}

int glXMakeCurrent(void *display, unsigned long drawable, void *context)
{
    holdTheFirstMakeCurrent();
    int (*real)(void *, unsigned long, void *) = (int (*)(void *, unsigned long, void *))loaded("libGLX.so.0", "glXMakeCurrent");
    return real ? real(display, drawable, context) : 0;
}

int glXMakeContextCurrent(void *display, unsigned long draw, unsigned long read, void *context)
{
    holdTheFirstMakeCurrent();
    int (*real)(void *, unsigned long, unsigned long, void *) =
        (int (*)(void *, unsigned long, unsigned long, void *))loaded("libGLX.so.0", "glXMakeContextCurrent");
    return real ? real(display, draw, read, context) : 0;
}

unsigned int eglMakeCurrent(void *display, void *draw, void *read, void *context)
{
    holdTheFirstMakeCurrent();
    unsigned int (*real)(void *, void *, void *, void *) =
        (unsigned int (*)(void *, void *, void *, void *))loaded("libEGL.so.1", "eglMakeCurrent");
    return real ? real(display, draw, read, context) : 0;
}

void *XOpenDisplay(const char *name)
{
    void *(*real)(const char *) = (void *(*)(const char *))dlsym(RTLD_NEXT, "XOpenDisplay");
    if (!real)
        real = (void *(*)(const char *))loaded("libX11.so.6", "XOpenDisplay");
    void *display = real ? real(name) : NULL;
    void *none = NULL;
    if (display)
        atomic_compare_exchange_strong(&g_toolkitDisplay, &none, display);
    return display;
}

int XCloseDisplay(void *display)
{
    if (display && display == atomic_load(&g_toolkitDisplay))
        markAndHold("QUILM_TEST_TEARDOWN_MARK", "QUILM_TEST_TEARDOWN_MS");
    int (*real)(void *) = (int (*)(void *))loaded("libX11.so.6", "XCloseDisplay");
    return real ? real(display) : 0;
}
