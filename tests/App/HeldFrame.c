/* Loaded into quilm by the window tests (LD_PRELOAD): one frame of the window is held on its way to
 * the screen, as one whose glyphs the render thread is still making on a loaded machine is, while
 * the GUI thread waits for it.
 *
 * Once the file named by QUILM_TEST_HOLD_FRAME_WHEN exists, the next buffer swap waits there for
 * QUILM_TEST_HOLD_FRAME_MS. As soon as the GUI thread is seen waiting (inside a futex wait for the
 * render thread, as in an exposure's frame, for a while on end) the file named by
 * QUILM_TEST_HOLD_FRAME_MARK is made; when the hold ends, the one named by QUILM_TEST_HOLD_FRAME_ENDED. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static atomic_int g_held;

static void makeFile(const char *variable)
{
    const char *path = getenv(variable);
    if (!path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

static long long nowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sleepMs(long ms)
{
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Whether the process's main thread is inside a futex wait now. */
static int mainThreadWaits(void)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)getpid());
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {0};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 && atol(text) == SYS_futex;
}

static void holdOnRequest(void)
{
    const char *when = getenv("QUILM_TEST_HOLD_FRAME_WHEN");
    if (!when || gettid() == getpid() || access(when, F_OK) != 0 || atomic_exchange(&g_held, 1) != 0)
        return;
    const char *ms = getenv("QUILM_TEST_HOLD_FRAME_MS");
    const long long until = nowMs() + (ms ? atol(ms) : 0);
    /* Told once the GUI thread has waited through 20 looks in a row (a lock taken in passing is
     * let go between two). */
    int waiting = 0;
    while (nowMs() < until) {
        waiting = mainThreadWaits() ? waiting + 1 : 0;
        if (waiting == 20)
            makeFile("QUILM_TEST_HOLD_FRAME_MARK");
        sleepMs(10);
    }
    makeFile("QUILM_TEST_HOLD_FRAME_ENDED");
}

/* The library that defines @p name, already loaded by the process (the toolkit's plugin loads it
 * into a scope of its own, out of RTLD_NEXT's reach). */
static void *loaded(const char *library, const char *name)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    return handle ? dlsym(handle, name) : NULL;
}

void glXSwapBuffers(void *display, unsigned long drawable)
{
    holdOnRequest();
    void (*real)(void *, unsigned long) = (void (*)(void *, unsigned long))loaded("libGLX.so.0", "glXSwapBuffers");
    if (real)
        real(display, drawable);
}

unsigned int eglSwapBuffers(void *display, void *surface)
{
    holdOnRequest();
    unsigned int (*real)(void *, void *) = (unsigned int (*)(void *, void *))loaded("libEGL.so.1", "eglSwapBuffers");
    return real ? real(display, surface) : 0;
}
