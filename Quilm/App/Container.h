#pragma once

#include "SharedInstance.h"

#include "ServiceRegistry.h"

class AccessibilityHelper;
class ActivityCoordinator;
class AnalysisGenerator;
class AnalyticsManager;
class AuthenticationManager;
class CalendarService;
class DictationBubbleWindow;
class DictationRepository;
class DocumentImportQueue;
class DocumentIndexer;
class DocumentRepository;
class EmbeddingService;
class FileStoring;
class GlobalHotkeyManager;
class KeychainManager;
class LanguageManager;
class LlamaServerManager;
class LocalModelManager;
class MeetingTypeClassifier;
class MicrophoneManager;
class ModelDownloadManager;
class ModelManager;
class ModernPermissionService;
class QuickDictationManager;
class RAGIndexer;
class RAGRetriever;
class RecordingSaveService;
class RecordingStateManager;
class RecordsRepository;
class RetranscriptionService;
class SettingsProviding;
class TitleGenerator;
class TranscriberPool;
class UpdateManager;
class VectorStore;

/**
 * @brief The registry of the process-wide services: one singleton registration per service, keyed by
 * the member's name (members in the registry's order), each resolving to that service's shared() instance. Services are reached through
 * shared() everywhere; the registry only mirrors them.
 */
class Container : public SharedInstance<Container>
{
public:
    template<typename T>
    using Registration = ServiceRegistry::Registration<T>;

    /** @brief Whether shared() has been called in this process. */
    [[nodiscard]] static bool isCreated();

    Registration<LlamaServerManager> llamaServer();
    Registration<ModelManager> modelManager();
    Registration<TitleGenerator> titleGenerator();
    Registration<AnalysisGenerator> analysisGenerator();
    Registration<ModernPermissionService> permissionService();
    Registration<MicrophoneManager> microphoneManager();
    Registration<ActivityCoordinator> activityCoordinator();
    Registration<CalendarService> calendarService();
    Registration<MeetingTypeClassifier> meetingClassifier();
    Registration<FileStoring> fileStorage();
    Registration<KeychainManager> keychain();
    Registration<SettingsProviding> settings();
    Registration<LanguageManager> languageManager();
    Registration<QuickDictationManager> quickDictationManager();
    Registration<GlobalHotkeyManager> globalHotkeyManager();
    Registration<AccessibilityHelper> accessibilityHelper();
    Registration<DictationBubbleWindow> dictationBubbleWindow();
    Registration<DocumentRepository> documentRepository();
    Registration<DocumentIndexer> documentIndexer();
    Registration<DocumentImportQueue> documentImportQueue();
    Registration<DictationRepository> dictationRepository();
    Registration<AuthenticationManager> authenticationManager();
    Registration<UpdateManager> updateManager();
    Registration<AnalyticsManager> analyticsManager();
    Registration<LocalModelManager> localModelManager();
    Registration<ModelDownloadManager> modelDownloadManager();
    Registration<VectorStore> vectorStore();
    Registration<EmbeddingService> embeddingService();
    Registration<RAGIndexer> ragIndexer();
    Registration<RAGRetriever> ragRetriever();
    Registration<RecordsRepository> recordsRepository();
    Registration<RecordingSaveService> recordingSaveService();
    Registration<RecordingStateManager> recordingStateManager();
    Registration<TranscriberPool> transcriberPool();
    Registration<RetranscriptionService> retranscriptionService();

    /** @brief Drops every scope setting and cache of the registry; the kept instances stay. */
    void reset();

    /** @brief The registry's registration manager (tests build their own registrations on it). */
    ServiceRegistry &manager() { return m_manager; }

private:
    Container() = default;
    friend class SharedInstance<Container>;
    static Container *makeShared();

    template<typename T>
    Registration<T> singleton(const QString &key, std::function<T &()> factory)
    {
        Registration<T> registration = m_manager.registration<T>(key, std::move(factory));
        registration.singleton();
        return registration;
    }

    ServiceRegistry m_manager;
};
