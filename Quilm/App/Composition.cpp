#include "Composition.h"

#include "AuthenticationManager.h"
#include "CalendarEventSource.h"
#include "CalendarService.h"
#include "Installed.h"
#include "SignedInAccount.h"
#include "TerminationCoordinator.h"
#include "TranscriberPool.h"

namespace Composition {

void installServices(TerminationCoordinator &termination)
{
    // The control panel offers the calendar's nearby events and its picker at recording start.
    Installed<CalendarEventSource>::set(&CalendarService::shared());
    // The feedback sheet attaches the e-mail of the account that is signed in now.
    Installed<SignedInAccount>::set(&AuthenticationManager::shared());

    // The recognition thread may be inside whisper.cpp when the user quits: it must leave before
    // the process does.
    termination.addTask(QStringLiteral("recognition worker"), [](std::function<void()> done) {
        TranscriberPool::shared().stopWorker().then([done] { done(); });
    });
}

} // namespace Composition
