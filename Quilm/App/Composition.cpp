#include "Composition.h"

#include "ModelDownloadManager.h"
#include "ModelManager.h"
#include "SettingsManager.h"
#include "SpeechModelFiles.h"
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
    // The language-model server is a child of ours holding gigabytes: it goes before we do.
    termination.addTask(QStringLiteral("language model server"), [](std::function<void()> done) {
        ModelManager::shared().cleanup().then([done] { done(); });
    });

    // A new user's first speech model: once its file is complete, the recognizer loads it and the
    // record button becomes ready. A recognizer already in use is not swapped behind the user's back.
    auto loadFirstModel = [] {
        TranscriberPool &pool = TranscriberPool::shared();
        if (!pool.isRecognizerReady() && SpeechModelFiles::isDownloaded(SettingsManager::shared().selectedModelId()))
            pool.loadSelectedModel();
    };
    QObject::connect(&ModelDownloadManager::shared(), &ModelDownloadManager::modelDownloaded, &TranscriberPool::shared(),
                     loadFirstModel);
    QObject::connect(&SettingsManager::shared(), &SettingsManager::selectedModelIdChanged, &TranscriberPool::shared(),
                     loadFirstModel);

    // With the speech model ready, the language model starts ahead of the first suggestion.
    QObject::connect(&TranscriberPool::shared(), &TranscriberPool::isRecognizerReadyChanged, &ModelManager::shared(),
                     [](bool ready) {
                         if (ready)
                             (void)ModelManager::shared().preload();
                     });
}

} // namespace Composition
