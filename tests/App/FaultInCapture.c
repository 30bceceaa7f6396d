/* Loaded into quilm by the window tests (LD_PRELOAD) as a fault in the audio server's client: once
 * the file named by QUILM_TEST_FAULT_FILE appears, the next read of a record stream (made from the
 * client library's own thread, where the capture's read callback runs) writes through a null
 * pointer. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

/* As libpulse declares it (<pulse/stream.h>). */
typedef struct pa_stream pa_stream;

typedef int (*Peek)(pa_stream *, const void **, size_t *);

int pa_stream_peek(pa_stream *stream, const void **data, size_t *bytes)
{
    static Peek libraryPeek;
    if (!libraryPeek)
        libraryPeek = (Peek)dlsym(RTLD_NEXT, "pa_stream_peek");
    const char *trigger = getenv("QUILM_TEST_FAULT_FILE");
    if (trigger && access(trigger, F_OK) == 0) {
        volatile int *volatile nowhere = NULL;
        *nowhere = 1;
    }
    return libraryPeek(stream, data, bytes);
}
