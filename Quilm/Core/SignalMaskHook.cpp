// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) on a thread that blocks its signal is not delivered to
// the crash handler: the kernel ends the process with the signal's default action, and no record
// is left. Libraries block every signal on threads of their own (the audio server's client on the
// thread where the capture's callbacks run, GLib's worker), so the process's calls that change a
// thread's signal mask come here first and never block those signals, nor SIGABRT (raised by
// abort(), and with the same record to leave). Everything else they ask for is done as asked.
// Compiled into the executables only (the application's, and the test programs that check this),
// which export these (see their CMakeLists.txt), so that the libraries' calls reach them before the
// C library's.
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

} // namespace

extern "C" int pthread_sigmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    static const auto libraryCall = reinterpret_cast<MaskCall>(::dlsym(RTLD_NEXT, "pthread_sigmask"));
    sigset_t copy;
    return libraryCall(how, keepingCrashSignals(how, set, &copy), old);
}

extern "C" int sigprocmask(int how, const sigset_t *set, sigset_t *old) noexcept
{
    static const auto libraryCall = reinterpret_cast<MaskCall>(::dlsym(RTLD_NEXT, "sigprocmask"));
    sigset_t copy;
    return libraryCall(how, keepingCrashSignals(how, set, &copy), old);
}
