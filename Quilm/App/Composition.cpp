#include "Composition.h"

#include "TerminationCoordinator.h"
#include "TranscriberPool.h"

namespace Composition {

void installServices(TerminationCoordinator &termination)
{
    // The recognition thread may be inside whisper.cpp when the user quits: it must leave before
    // the process does.
    termination.addTask(QStringLiteral("recognition worker"), [](std::function<void()> done) {
        TranscriberPool::shared().stopWorker().then([done] { done(); });
    });
}

} // namespace Composition
