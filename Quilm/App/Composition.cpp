#include "Composition.h"

#include "GlobalHotkeyManager.h"
#include "QuickDictationManager.h"
#include "TerminationCoordinator.h"
#include "TranscriberPool.h"

namespace Composition {

void installServices(TerminationCoordinator &termination)
{
    // Made now, so the push-to-talk callbacks are in place before the start-up check starts the key watch.
    QuickDictationManager::shared();
    // The key watch has a thread and an X connection of its own: both end before the process.
    termination.addTask(QStringLiteral("dictation key watch"), [](std::function<void()> done) {
        GlobalHotkeyManager::shared().stopMonitoring();
        done();
    });

    // The recognition thread may be inside whisper.cpp when the user quits: it must leave before
    // the process does.
    termination.addTask(QStringLiteral("recognition worker"), [](std::function<void()> done) {
        TranscriberPool::shared().stopWorker().then([done] { done(); });
    });
}

} // namespace Composition
