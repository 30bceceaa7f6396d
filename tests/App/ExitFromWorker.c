/* Loaded into quilm by the window tests (LD_PRELOAD) as a library that ends the process from a
 * thread of its own: once the file named by QUILM_TEST_EXIT_FILE appears, its thread
 * "library-exit" calls exit() with the number the file holds. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static char g_path[4096];

static void *watch(void *unused)
{
    (void)unused;
    const struct timespec pause = {0, 50 * 1000 * 1000};
    for (;;) {
        FILE *file = fopen(g_path, "r");
        if (file) {
            int status = 1;
            if (fscanf(file, "%d", &status) != 1)
                status = 1;
            fclose(file);
            exit(status);
        }
        nanosleep(&pause, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void)
{
    const char *path = getenv("QUILM_TEST_EXIT_FILE");
    if (!path || strlen(path) >= sizeof g_path)
        return;
    strcpy(g_path, path);
    pthread_t thread;
    if (pthread_create(&thread, NULL, watch, NULL) == 0) {
        pthread_setname_np(thread, "library-exit");
        pthread_detach(thread);
    }
}
