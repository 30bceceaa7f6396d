#pragma once

#include "Container.h" // the services' declarations
#include "SharedInstance.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

/**
 * @brief The observable facade of the service registry, handed to the window's QML as a singleton.
 * Each member resolves the registration of the same key (language resolves "languageManager").
 * It has no state of its own and never signals a change.
 */
class DIContainer : public QObject, public SharedInstance<DIContainer>
{
    Q_OBJECT

    /** @brief The settings store. */
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)
    /** @brief The interface-language manager. */
    Q_PROPERTY(QObject *language READ languageObject CONSTANT)
    /** @brief Analytics and crash reporting. */
    Q_PROPERTY(QObject *analyticsManager READ analyticsObject CONSTANT)

public:

    // One member per registration, in this order; the language manager's is named language.
    SettingsProviding &settings();
    FileStoring &fileStorage();
    KeychainManager &keychain();
    LanguageManager &language();
    ModernPermissionService &permissionService();
    MicrophoneManager &microphoneManager();
    ActivityCoordinator &activityCoordinator();
    TranscriberPool &transcriberPool();
    RetranscriptionService &retranscriptionService();
    VectorStore &vectorStore();
    EmbeddingService &embeddingService();
    RAGIndexer &ragIndexer();
    RAGRetriever &ragRetriever();
    LlamaServerManager &llamaServer();
    ModelManager &modelManager();
    TitleGenerator &titleGenerator();
    AnalysisGenerator &analysisGenerator();
    RecordsRepository &recordsRepository();
    RecordingSaveService &recordingSaveService();
    RecordingStateManager &recordingStateManager();
    DocumentRepository &documentRepository();
    DocumentIndexer &documentIndexer();
    DocumentImportQueue &documentImportQueue();
    DictationRepository &dictationRepository();
    CalendarService &calendarService();
    MeetingTypeClassifier &meetingClassifier();
    QuickDictationManager &quickDictationManager();
    GlobalHotkeyManager &globalHotkeyManager();
    AccessibilityHelper &accessibilityHelper();
    DictationBubbleWindow &dictationBubbleWindow();
    AuthenticationManager &authenticationManager();
    UpdateManager &updateManager();
    AnalyticsManager &analyticsManager();
    LocalModelManager &localModelManager();
    ModelDownloadManager &modelDownloadManager();

private:
    DIContainer();

    QObject *settingsObject();
    QObject *languageObject();
    QObject *analyticsObject();

private:
    friend class SharedInstance<DIContainer>;
    static DIContainer *makeShared();
};

/** @brief QML's singleton DIContainer: the shared instance, never a copy of QML's own. */
struct DIContainerQml
{
    Q_GADGET
    QML_FOREIGN(DIContainer)
    QML_NAMED_ELEMENT(DIContainer)
    QML_SINGLETON

public:
    static DIContainer *create(QQmlEngine *, QJSEngine *) { return DIContainer::qmlInstance(); }
};
