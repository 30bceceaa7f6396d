/* Loaded into quilm by the window tests (LD_PRELOAD): the window's first frame takes as long as
 * QUILM_TEST_FIRST_SWAP_MS says, as drawing it in software does on a slow or loaded machine. As the
 * frame's swap begins, the file named by QUILM_TEST_FIRST_SWAP_MARK is made. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static atomic_int g_swaps;

static void holdTheFirst(void)
{
    if (atomic_fetch_add(&g_swaps, 1) != 0)
        return;
    const char *mark = getenv("QUILM_TEST_FIRST_SWAP_MARK");
    if (mark) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    const char *ms = getenv("QUILM_TEST_FIRST_SWAP_MS");
    const long wait = ms ? atol(ms) : 0;
    const struct timespec pause = {wait / 1000, (wait % 1000) * 1000000L};
    nanosleep(&pause, NULL);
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
    holdTheFirst();
    void (*real)(void *, unsigned long) = (void (*)(void *, unsigned long))loaded("libGLX.so.0", "glXSwapBuffers");
    if (real)
        real(display, drawable);
}

unsigned int eglSwapBuffers(void *display, void *surface)
{
    holdTheFirst();
    unsigned int (*real)(void *, void *) = (unsigned int (*)(void *, void *))loaded("libEGL.so.1", "eglSwapBuffers");
    return real ? real(display, surface) : 0;
}
