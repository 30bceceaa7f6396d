/*
 * Forwards each service request to the registry and offers three of the services to QML as plain
 * QObject pointers. An accessor fetches the shared Container, asks it for a registration and calls
 * that registration to get the service reference. Nothing is kept between calls, so the facade
 * holds no pointer of its own that could go stale. The three object getters at the end build on
 * these accessors and back the header's properties.
 */
#include "DIContainer.h"

#include "ActivityCoordinator.h"
#include "AnalyticsManager.h"
#include "AppLogger.h"
#include "Container.h"
#include "LanguageManager.h"
#include "SettingsManager.h"

#include <QJSEngine>

// Resolves no service and does not touch Container, so constructing the facade neither creates the
// registry nor starts anything behind it.
DIContainer::DIContainer()
{
    qCInfo(AppLogger::general) << "DIContainer: facade ready; services resolve through the registry on demand";
}

// The two pairs of parentheses do different work, here and in the lines below: settings() returns
// the Registration, and the second () resolves it to a SettingsProviding reference. The first such
// call in the process also creates the Container.
SettingsProviding &DIContainer::settings() { return Container::shared().settings()(); }
FileStoring &DIContainer::fileStorage() { return Container::shared().fileStorage()(); }
KeychainManager &DIContainer::keychain() { return Container::shared().keychain()(); }
LanguageManager &DIContainer::language() { return Container::shared().languageManager()(); }
ModernPermissionService &DIContainer::permissionService() { return Container::shared().permissionService()(); }
MicrophoneManager &DIContainer::microphoneManager() { return Container::shared().microphoneManager()(); }
ActivityCoordinator &DIContainer::activityCoordinator() { return Container::shared().activityCoordinator()(); }
TranscriberPool &DIContainer::transcriberPool() { return Container::shared().transcriberPool()(); }
RetranscriptionService &DIContainer::retranscriptionService() { return Container::shared().retranscriptionService()(); }
VectorStore &DIContainer::vectorStore() { return Container::shared().vectorStore()(); }
EmbeddingService &DIContainer::embeddingService() { return Container::shared().embeddingService()(); }
RAGIndexer &DIContainer::ragIndexer() { return Container::shared().ragIndexer()(); }
RAGRetriever &DIContainer::ragRetriever() { return Container::shared().ragRetriever()(); }
LlamaServerManager &DIContainer::llamaServer() { return Container::shared().llamaServer()(); }
ModelManager &DIContainer::modelManager() { return Container::shared().modelManager()(); }
TitleGenerator &DIContainer::titleGenerator() { return Container::shared().titleGenerator()(); }
AnalysisGenerator &DIContainer::analysisGenerator() { return Container::shared().analysisGenerator()(); }
RecordsRepository &DIContainer::recordsRepository() { return Container::shared().recordsRepository()(); }
RecordingSaveService &DIContainer::recordingSaveService() { return Container::shared().recordingSaveService()(); }
RecordingStateManager &DIContainer::recordingStateManager() { return Container::shared().recordingStateManager()(); }
DocumentRepository &DIContainer::documentRepository() { return Container::shared().documentRepository()(); }
DocumentIndexer &DIContainer::documentIndexer() { return Container::shared().documentIndexer()(); }
DocumentImportQueue &DIContainer::documentImportQueue() { return Container::shared().documentImportQueue()(); }
DictationRepository &DIContainer::dictationRepository() { return Container::shared().dictationRepository()(); }
CalendarService &DIContainer::calendarService() { return Container::shared().calendarService()(); }
MeetingTypeClassifier &DIContainer::meetingClassifier() { return Container::shared().meetingClassifier()(); }
QuickDictationManager &DIContainer::quickDictationManager() { return Container::shared().quickDictationManager()(); }
GlobalHotkeyManager &DIContainer::globalHotkeyManager() { return Container::shared().globalHotkeyManager()(); }
AccessibilityHelper &DIContainer::accessibilityHelper() { return Container::shared().accessibilityHelper()(); }
DictationBubbleWindow &DIContainer::dictationBubbleWindow() { return Container::shared().dictationBubbleWindow()(); }
AuthenticationManager &DIContainer::authenticationManager() { return Container::shared().authenticationManager()(); }
UpdateManager &DIContainer::updateManager() { return Container::shared().updateManager()(); }
AnalyticsManager &DIContainer::analyticsManager() { return Container::shared().analyticsManager()(); }
LocalModelManager &DIContainer::localModelManager() { return Container::shared().localModelManager()(); }
ModelDownloadManager &DIContainer::modelDownloadManager() { return Container::shared().modelDownloadManager()(); }

// SettingsProviding is an interface, so the cast checks the actual object at run time and gives
// null if that object is not a QObject. The property is CONSTANT, so QML is never told of a
// different pointer later.
QObject *DIContainer::settingsObject() { return dynamic_cast<QObject *>(&settings()); }
// An implicit upcast, checked by the compiler, which is why LanguageManager.h has to be included:
// with the forward declaration alone, the base class would be unknown. The same holds for
// AnalyticsManager below.
QObject *DIContainer::languageObject() { return &language(); }
QObject *DIContainer::analyticsObject() { return &analyticsManager(); }

// A static member, so it can reach the private constructor.
DIContainer *DIContainer::makeShared()
{
    return new DIContainer;
}
