// Every thread the process starts, through whichever library (QThread, the thread pools, std::thread,
// the audio server's client, whisper.cpp's workers), begins here: it gets an alternate signal stack
// of its own before its start routine runs, so that the crash handler can still write a record when
// that thread overflows its stack. Compiled into the executables only (the application's, and the
// test programs that check this), which export it (see their CMakeLists.txt), so that the
// libraries' calls reach it before the C library's.
#include "CrashHandler.h"

#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {

using StartRoutine = void *(*)(void *);
using Create = int (*)(pthread_t *, const pthread_attr_t *, StartRoutine, void *);

struct Start
{
    StartRoutine routine;
    void *argument;
};

void *startWithAlternateStack(void *start)
{
    const Start begin = *static_cast<Start *>(start);
    delete static_cast<Start *>(start);
    CrashHandler::prepareThread();
    return begin.routine(begin.argument);
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, StartRoutine routine, void *argument)
{
    static const auto libraryCreate = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    auto *start = new (std::nothrow) Start{routine, argument};
    if (start == nullptr)
        return libraryCreate(thread, attributes, routine, argument);
    const int result = libraryCreate(thread, attributes, startWithAlternateStack, start);
    if (result != 0)
        delete start;
    return result;
}
