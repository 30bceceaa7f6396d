#include "Composition.h"

#include "RecordingStateManager.h"

#include "TerminationCoordinator.h"
#include "TranscriberPool.h"

namespace Composition {

void installServices(TerminationCoordinator &termination)
{
    // Logout, shutdown, Ctrl+Q or the window's close while recording: the meeting is saved as the
    // save button would, its WAV files completed first.
    termination.addTask(QStringLiteral("recording save"), [](std::function<void()> done) {
        RecordingStateManager::shared().saveBeforeQuit(std::move(done));
    });
    // The recognition thread may be inside whisper.cpp when the user quits: it must leave before
    // the process does.
    termination.addTask(QStringLiteral("recognition worker"), [](std::function<void()> done) {
        TranscriberPool::shared().stopWorker().then([done] { done(); });
    });
}

} // namespace Composition
