#include "DisplayLoss.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<void (*)()> g_onLoss = nullptr;

// Xlib's default handler (which the toolkit's own calls) ends the process by itself; this one only
// lets the connection's exit handler decide.
int brokenConnection(Display *)
{
    return 0;
}

void lost(Display *, void *)
{
    void (*onLoss)() = g_onLoss.load();
    QCoreApplication *app = QCoreApplication::instance();
    if (!onLoss || !app)
        return;
    if (QThread::currentThread() == app->thread()) {
        onLoss();
        return;
    }
    QMetaObject::invokeMethod(app, onLoss, Qt::QueuedConnection);
    for (;;)
        ::pause();
}

} // namespace

void DisplayLoss::watch(void *display, void (*onLoss)())
{
    if (!display)
        return;
    g_onLoss.store(onLoss);
    XSetIOErrorHandler(brokenConnection);
    XSetIOErrorExitHandler(static_cast<Display *>(display), lost, nullptr);
}
