/*
 * Builds the registration of each process-wide service when it is asked for. Every service member
 * passes a string key and a factory to singleton() in the header, which registers the pair with
 * m_manager, gives it singleton scope and returns the registration; calling that registration
 * yields the service. The code here only hands the factory on and never calls it. Container.h
 * merely forward-declares the services, so their headers are included here, where taking the
 * address of a shared() or converting to an interface needs the complete class.
 */
#include "Container.h"

#include "AccessibilityHelper.h"
#include "ActivityCoordinator.h"
#include "AnalysisGenerator.h"
#include "AnalyticsManager.h"
#include "AuthenticationManager.h"
#include "CalendarService.h"
#include "DictationBubbleWindow.h"
#include "DictationRepository.h"
#include "DocumentImportQueue.h"
#include "DocumentIndexer.h"
#include "DocumentRepository.h"
#include "EmbeddingService.h"
#include "FileStorageManager.h"
#include "GlobalHotkeyManager.h"
#include "KeychainManager.h"
#include "LanguageManager.h"
#include "LlamaServerManager.h"
#include "LocalModelManager.h"
#include "MeetingTypeClassifier.h"
#include "MicrophoneManager.h"
#include "ModelDownloadManager.h"
#include "ModelManager.h"
#include "ModernPermissionService.h"
#include "QuickDictationManager.h"
#include "RAGIndexer.h"
#include "RAGRetriever.h"
#include "RecordingSaveService.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "RetranscriptionService.h"
#include "SettingsManager.h"
#include "TitleGenerator.h"
#include "TranscriberPool.h"
#include "UpdateManager.h"
#include "VectorStore.h"

#include <atomic>

namespace {
// Lives outside the Container object so that isCreated() can answer before there is one. It is
// atomic because the question may come from a different thread than the one creating the
// container, and nothing in this file sets it back to false.
std::atomic_bool g_created = false;
}

Container *Container::makeShared()
{
    // Set before the constructor runs, so isCreated() may already answer true while the container
    // is still being built: it tells that creation has begun, not that the object is ready for
    // use.
    g_created = true;
    return new Container;
}

bool Container::isCreated()
{
    // Reads the flag alone and does not go through shared(), since asking that way would create
    // the very container the caller wants to know about.
    return g_created;
}

// Acts on the registry only. The container itself lives on and g_created stays true, so
// isCreated() gives the same answer after a reset as before it.
void Container::reset()
{
    m_manager.reset();
}

// The pattern for most members below: the address of the static shared() is passed without calling
// it, so this line does not itself create the service. The key is a plain string that the compiler
// cannot check against the member's name, so the two must be changed together.
Container::Registration<ActivityCoordinator> Container::activityCoordinator()
{
    return singleton<ActivityCoordinator>(QStringLiteral("activityCoordinator"), &ActivityCoordinator::shared);
}

// Registered under the interface, not the class: the lambda's declared return type turns the
// SettingsManager reference into a SettingsProviding one. Callers of the registration therefore
// depend on the interface alone, and SettingsManager is named only inside this factory.
Container::Registration<SettingsProviding> Container::settings()
{
    return singleton<SettingsProviding>(QStringLiteral("settings"), []() -> SettingsProviding & { return SettingsManager::shared(); });
}

Container::Registration<LanguageManager> Container::languageManager()
{
    return singleton<LanguageManager>(QStringLiteral("languageManager"), &LanguageManager::shared);
}

Container::Registration<AnalyticsManager> Container::analyticsManager()
{
    return singleton<AnalyticsManager>(QStringLiteral("analyticsManager"), &AnalyticsManager::shared);
}

Container::Registration<ModernPermissionService> Container::permissionService()
{
    return singleton<ModernPermissionService>(QStringLiteral("permissionService"), &ModernPermissionService::shared);
}

// The key follows the member and not the class: KeychainManager is registered as "keychain", just
// as ModernPermissionService above is registered as "permissionService".
Container::Registration<KeychainManager> Container::keychain()
{
    return singleton<KeychainManager>(QStringLiteral("keychain"), &KeychainManager::shared);
}

Container::Registration<AuthenticationManager> Container::authenticationManager()
{
    return singleton<AuthenticationManager>(QStringLiteral("authenticationManager"), &AuthenticationManager::shared);
}

Container::Registration<UpdateManager> Container::updateManager()
{
    return singleton<UpdateManager>(QStringLiteral("updateManager"), &UpdateManager::shared);
}

Container::Registration<TranscriberPool> Container::transcriberPool()
{
    return singleton<TranscriberPool>(QStringLiteral("transcriberPool"), &TranscriberPool::shared);
}

Container::Registration<MicrophoneManager> Container::microphoneManager()
{
    return singleton<MicrophoneManager>(QStringLiteral("microphoneManager"), &MicrophoneManager::shared);
}

// The second service registered by its interface, with the same kind of lambda as settings(). The
// explicit return type matters: without it the lambda would return a copy by value instead of a
// reference to the shared object.
Container::Registration<FileStoring> Container::fileStorage()
{
    return singleton<FileStoring>(QStringLiteral("fileStorage"), []() -> FileStoring & { return FileStorageManager::shared(); });
}

Container::Registration<RecordsRepository> Container::recordsRepository()
{
    return singleton<RecordsRepository>(QStringLiteral("recordsRepository"), &RecordsRepository::shared);
}

Container::Registration<RecordingSaveService> Container::recordingSaveService()
{
    return singleton<RecordingSaveService>(QStringLiteral("recordingSaveService"), &RecordingSaveService::shared);
}

Container::Registration<RecordingStateManager> Container::recordingStateManager()
{
    return singleton<RecordingStateManager>(QStringLiteral("recordingStateManager"), &RecordingStateManager::shared);
}

Container::Registration<RetranscriptionService> Container::retranscriptionService()
{
    return singleton<RetranscriptionService>(QStringLiteral("retranscriptionService"), &RetranscriptionService::shared);
}

// Another key shorter than its class name: looking for "llamaServerManager" would not match what
// is registered here.
Container::Registration<LlamaServerManager> Container::llamaServer()
{
    return singleton<LlamaServerManager>(QStringLiteral("llamaServer"), &LlamaServerManager::shared);
}

Container::Registration<ModelManager> Container::modelManager()
{
    return singleton<ModelManager>(QStringLiteral("modelManager"), &ModelManager::shared);
}

Container::Registration<TitleGenerator> Container::titleGenerator()
{
    return singleton<TitleGenerator>(QStringLiteral("titleGenerator"), &TitleGenerator::shared);
}

Container::Registration<AnalysisGenerator> Container::analysisGenerator()
{
    return singleton<AnalysisGenerator>(QStringLiteral("analysisGenerator"), &AnalysisGenerator::shared);
}

Container::Registration<CalendarService> Container::calendarService()
{
    return singleton<CalendarService>(QStringLiteral("calendarService"), &CalendarService::shared);
}

Container::Registration<MeetingTypeClassifier> Container::meetingClassifier()
{
    return singleton<MeetingTypeClassifier>(QStringLiteral("meetingClassifier"), &MeetingTypeClassifier::shared);
}

Container::Registration<QuickDictationManager> Container::quickDictationManager()
{
    return singleton<QuickDictationManager>(QStringLiteral("quickDictationManager"), &QuickDictationManager::shared);
}

Container::Registration<GlobalHotkeyManager> Container::globalHotkeyManager()
{
    return singleton<GlobalHotkeyManager>(QStringLiteral("globalHotkeyManager"), &GlobalHotkeyManager::shared);
}

Container::Registration<AccessibilityHelper> Container::accessibilityHelper()
{
    return singleton<AccessibilityHelper>(QStringLiteral("accessibilityHelper"), &AccessibilityHelper::shared);
}

Container::Registration<DictationBubbleWindow> Container::dictationBubbleWindow()
{
    return singleton<DictationBubbleWindow>(QStringLiteral("dictationBubbleWindow"), &DictationBubbleWindow::shared);
}

Container::Registration<DocumentRepository> Container::documentRepository()
{
    return singleton<DocumentRepository>(QStringLiteral("documentRepository"), &DocumentRepository::shared);
}

Container::Registration<DocumentIndexer> Container::documentIndexer()
{
    return singleton<DocumentIndexer>(QStringLiteral("documentIndexer"), &DocumentIndexer::shared);
}

Container::Registration<DocumentImportQueue> Container::documentImportQueue()
{
    return singleton<DocumentImportQueue>(QStringLiteral("documentImportQueue"), &DocumentImportQueue::shared);
}

Container::Registration<DictationRepository> Container::dictationRepository()
{
    return singleton<DictationRepository>(QStringLiteral("dictationRepository"), &DictationRepository::shared);
}

Container::Registration<LocalModelManager> Container::localModelManager()
{
    return singleton<LocalModelManager>(QStringLiteral("localModelManager"), &LocalModelManager::shared);
}

Container::Registration<ModelDownloadManager> Container::modelDownloadManager()
{
    return singleton<ModelDownloadManager>(QStringLiteral("modelDownloadManager"), &ModelDownloadManager::shared);
}

Container::Registration<VectorStore> Container::vectorStore()
{
    return singleton<VectorStore>(QStringLiteral("vectorStore"), &VectorStore::shared);
}

Container::Registration<EmbeddingService> Container::embeddingService()
{
    return singleton<EmbeddingService>(QStringLiteral("embeddingService"), &EmbeddingService::shared);
}

Container::Registration<RAGIndexer> Container::ragIndexer()
{
    return singleton<RAGIndexer>(QStringLiteral("ragIndexer"), &RAGIndexer::shared);
}

// A further service needs the same set of pieces as this one: a forward declaration and a member
// in Container.h, its header included above, and a definition whose key repeats the member's name.
Container::Registration<RAGRetriever> Container::ragRetriever()
{
    return singleton<RAGRetriever>(QStringLiteral("ragRetriever"), &RAGRetriever::shared);
}
