// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) on a thread that blocks its signal is not delivered to
// the crash handler: the kernel ends the process with the signal's default action, and no record
// is left. Libraries block every signal on threads of their own (the audio server's client on the
// thread where the capture's callbacks run, GLib's worker), so the process's calls that change a
// thread's signal mask come here first and never block those signals, nor SIGABRT (raised by
// abort(), and with the same record to leave). Everything else they ask for is done as asked.
// Compiled into the executables only (the application's, and the test programs that check this),
// which export these (see their CMakeLists.txt), so that the libraries' calls reach them before the
// C library's.
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <initializer_list>

namespace {

using MaskCall = int (*)(int, const sigset_t *, sigset_t *);

/** @p set as passed on: without the crash signals when it blocks them or becomes the mask. */
const sigset_t *keepingCrashSignals(int how, const sigset_t *set, sigset_t *copy)
{
    if (set == nullptr || how == SIG_UNBLOCK)
        return set;
    *copy = *set;
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigdelset(copy, signal);
    return copy;
}

// The C library's own calls, looked up when the program is loaded: a forked child (the model
// server's, before its exec) changes its mask, and looking a symbol up there, or waiting on a
// function's first-use guard another thread of the parent held, could hang it. A library that
// changes a mask while it is being loaded, before that, has the call looked up then.
std::atomic<MaskCall> g_pthreadSigmask {nullptr};
std::atomic<MaskCall> g_sigprocmask {nullptr};

MaskCall libraryCall(std::atomic<MaskCall> &slot, const char *name)
{
    MaskCall call = slot.load(std::memory_order_acquire);
    if (call == nullptr) {
        call = reinterpret_cast<MaskCall>(::dlsym(RTLD_NEXT, name));
        slot.store(call, std::memory_order_release);
    }
    return call;
}

[[gnu::constructor]] void lookUpLibraryCalls()
{
    (void)libraryCall(g_pthreadSigmask, "pthread_sigmask");
    (void)libraryCall(g_sigprocmask, "sigprocmask");
}

} // namespace

extern "C" int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    sigset_t copy;
    return libraryCall(g_pthreadSigmask, "pthread_sigmask")(how, keepingCrashSignals(how, set, &copy), old);
}

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    sigset_t copy;
    return libraryCall(g_sigprocmask, "sigprocmask")(how, keepingCrashSignals(how, set, &copy), old);
}
