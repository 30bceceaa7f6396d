/*
 * Checks that the two ways to reach the application's services, the Container registry and the
 * DIContainer facade, hand out the same objects as each service's own shared(). The comparisons
 * are by address, so an equal but separate instance fails. All of these objects live as long as
 * the process and are shared by the tests, which makes the order of the tests matter: the one
 * about the registry not existing yet must run before any test calls Container::shared(). The last
 * test resets the registry and checks that instances survive it.
 */
#include "AccessibilityHelper.h"
#include "ActivityCoordinator.h"
#include "AnalysisGenerator.h"
#include "AnalyticsManager.h"
#include "AuthenticationManager.h"
#include "CalendarService.h"
#include "Container.h"
#include "DIContainer.h"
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

#include <QtTest>

// Qt Test runs the private slots in the order they are declared, and the first test here relies on
// that.
class TstContainer : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test, so services created later by their first shared() call find standard
    // path test mode already on and resolve such paths away from the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Must stay the first test: the tests after it create the registry, and isCreated() would then
    // be true whatever the facade does.
    void facadeAloneCreatesNoRegistry()
    {
        // The call is made for its side effect only: building the facade must not build the
        // registry.
        DIContainer::shared();
        QVERIFY(!Container::isCreated());
    }

    // Each line reads a key in two steps: c.settings() gives the registration, and the second pair
    // of parentheses resolves it to a reference. Taking the address then compares identity, not
    // content.
    void everyKeyResolvesToTheSharedInstance()
    {
        Container &c = Container::shared();
        // This key resolves to the interface type, so the concrete manager is cast to that
        // interface first; the address of a base part can differ from that of the whole object.
        QCOMPARE(&c.settings()(), static_cast<SettingsProviding *>(&SettingsManager::shared()));
        // Resolving the same key twice must give one object; a registration that built a new one
        // for each call would fail here.
        QCOMPARE(&c.settings()(), &c.settings()());
        QCOMPARE(&c.languageManager()(), &LanguageManager::shared());
        QCOMPARE(&c.activityCoordinator()(), &ActivityCoordinator::shared());
        QCOMPARE(&c.analyticsManager()(), &AnalyticsManager::shared());
        QCOMPARE(&c.microphoneManager()(), &MicrophoneManager::shared());
        QCOMPARE(&c.permissionService()(), &ModernPermissionService::shared());
        QCOMPARE(&c.transcriberPool()(), &TranscriberPool::shared());
        // the record storage is handed out through its interface
        QCOMPARE(&c.fileStorage()(), static_cast<FileStoring *>(&FileStorageManager::shared()));
        // the services of the language model, the knowledge base, the documents, the calendar and dictation
        QCOMPARE(&c.llamaServer()(), &LlamaServerManager::shared());
        QCOMPARE(&c.modelManager()(), &ModelManager::shared());
        QCOMPARE(&c.titleGenerator()(), &TitleGenerator::shared());
        QCOMPARE(&c.analysisGenerator()(), &AnalysisGenerator::shared());
        QCOMPARE(&c.localModelManager()(), &LocalModelManager::shared());
        QCOMPARE(&c.modelDownloadManager()(), &ModelDownloadManager::shared());
        QCOMPARE(&c.calendarService()(), &CalendarService::shared());
        QCOMPARE(&c.meetingClassifier()(), &MeetingTypeClassifier::shared());
        QCOMPARE(&c.quickDictationManager()(), &QuickDictationManager::shared());
        QCOMPARE(&c.globalHotkeyManager()(), &GlobalHotkeyManager::shared());
        QCOMPARE(&c.accessibilityHelper()(), &AccessibilityHelper::shared());
        QCOMPARE(&c.dictationBubbleWindow()(), &DictationBubbleWindow::shared());
        QCOMPARE(&c.dictationRepository()(), &DictationRepository::shared());
        QCOMPARE(&c.documentRepository()(), &DocumentRepository::shared());
        QCOMPARE(&c.documentIndexer()(), &DocumentIndexer::shared());
        QCOMPARE(&c.documentImportQueue()(), &DocumentImportQueue::shared());
        QCOMPARE(&c.vectorStore()(), &VectorStore::shared());
        QCOMPARE(&c.embeddingService()(), &EmbeddingService::shared());
        QCOMPARE(&c.ragIndexer()(), &RAGIndexer::shared());
        QCOMPARE(&c.ragRetriever()(), &RAGRetriever::shared());
        // The facade is checked next to the registry, so both must lead to the same language
        // manager.
        QCOMPARE(&DIContainer::shared().language(), &LanguageManager::shared());
        // Reads the member by name through the meta-object system, the way QML does. The property
        // holds a QObject pointer, so the manager is cast to QObject here and not to its
        // interface.
        QCOMPARE(DIContainer::shared().property("settings").value<QObject *>(), static_cast<QObject *>(&SettingsManager::shared()));
        // the facade names the language manager "language" only
        QVERIFY(DIContainer::shared().metaObject()->indexOfProperty("languageManager") < 0);
    }

    // Compares the facade with the services directly, without going through the registry. A new
    // facade member needs a row here to be covered.
    void facadeMembersAreTheSharedInstances()
    {
        DIContainer &f = DIContainer::shared();
        // every member of the facade, in its order: what it hands out and the service's own instance
        const QList<std::tuple<const char *, const void *, const void *>> members{
            {"settings", &f.settings(), static_cast<SettingsProviding *>(&SettingsManager::shared())},
            {"fileStorage", &f.fileStorage(), static_cast<FileStoring *>(&FileStorageManager::shared())},
            {"keychain", &f.keychain(), &KeychainManager::shared()},
            {"language", &f.language(), &LanguageManager::shared()},
            {"permissionService", &f.permissionService(), &ModernPermissionService::shared()},
            {"microphoneManager", &f.microphoneManager(), &MicrophoneManager::shared()},
            {"activityCoordinator", &f.activityCoordinator(), &ActivityCoordinator::shared()},
            {"transcriberPool", &f.transcriberPool(), &TranscriberPool::shared()},
            {"retranscriptionService", &f.retranscriptionService(), &RetranscriptionService::shared()},
            {"vectorStore", &f.vectorStore(), &VectorStore::shared()},
            {"embeddingService", &f.embeddingService(), &EmbeddingService::shared()},
            {"ragIndexer", &f.ragIndexer(), &RAGIndexer::shared()},
            {"ragRetriever", &f.ragRetriever(), &RAGRetriever::shared()},
            {"llamaServer", &f.llamaServer(), &LlamaServerManager::shared()},
            {"modelManager", &f.modelManager(), &ModelManager::shared()},
            {"titleGenerator", &f.titleGenerator(), &TitleGenerator::shared()},
            {"analysisGenerator", &f.analysisGenerator(), &AnalysisGenerator::shared()},
            {"recordsRepository", &f.recordsRepository(), &RecordsRepository::shared()},
            {"recordingSaveService", &f.recordingSaveService(), &RecordingSaveService::shared()},
            {"recordingStateManager", &f.recordingStateManager(), &RecordingStateManager::shared()},
            {"documentRepository", &f.documentRepository(), &DocumentRepository::shared()},
            {"documentIndexer", &f.documentIndexer(), &DocumentIndexer::shared()},
            {"documentImportQueue", &f.documentImportQueue(), &DocumentImportQueue::shared()},
            {"dictationRepository", &f.dictationRepository(), &DictationRepository::shared()},
            {"calendarService", &f.calendarService(), &CalendarService::shared()},
            {"meetingClassifier", &f.meetingClassifier(), &MeetingTypeClassifier::shared()},
            {"quickDictationManager", &f.quickDictationManager(), &QuickDictationManager::shared()},
            {"globalHotkeyManager", &f.globalHotkeyManager(), &GlobalHotkeyManager::shared()},
            {"accessibilityHelper", &f.accessibilityHelper(), &AccessibilityHelper::shared()},
            {"dictationBubbleWindow", &f.dictationBubbleWindow(), &DictationBubbleWindow::shared()},
            {"authenticationManager", &f.authenticationManager(), &AuthenticationManager::shared()},
            {"updateManager", &f.updateManager(), &UpdateManager::shared()},
            {"analyticsManager", &f.analyticsManager(), &AnalyticsManager::shared()},
            {"localModelManager", &f.localModelManager(), &LocalModelManager::shared()},
            {"modelDownloadManager", &f.modelDownloadManager(), &ModelDownloadManager::shared()},
        };
        // The member name is passed as the failure message, since the addresses alone would not
        // tell which row is wrong.
        for (const auto &[name, viaFacade, shared] : members)
            QVERIFY2(viaFacade == shared, name);
    }

    // Registers a factory that counts its runs, resolves it, resets the registry and registers the
    // same key again. The factory runs once for the first resolve; after the reset the second
    // resolve must find the kept instance, so the count stays at 1 instead of reaching 2.
    void resetKeepsInstancesWithoutRunningFactoriesAgain()
    {
        Container &c = Container::shared();
        int runs = 0;
        // The return type is spelled out as a reference; without it the lambda would deduce a
        // plain value and try to copy the service.
        auto counted = [&runs]() -> ActivityCoordinator & {
            ++runs;
            return ActivityCoordinator::shared();
        };
        // The name "counted" keeps this registration apart from the container's own one for the
        // same type. The final call resolves it at once, which is what raises the count to 1.
        ActivityCoordinator &before = c.manager().registration<ActivityCoordinator>(QStringLiteral("counted"), counted).singleton()();
        c.reset();
        ActivityCoordinator &after = c.manager().registration<ActivityCoordinator>(QStringLiteral("counted"), counted).singleton()();
        QCOMPARE(&before, &after);
        // Equal addresses would not prove this alone: the factory returns the shared instance each
        // time, so a second run would give the same address and only the counter would show it.
        QCOMPARE(runs, 1);
        // The container's own keys must also keep working after a reset.
        QCOMPARE(&c.settings()(), static_cast<SettingsProviding *>(&SettingsManager::shared()));
    }
};

// Starts a GUI application when the Qt GUI module is linked, unlike the GUI-less main, because
// window and hotkey services are created here.
QTEST_MAIN(TstContainer)
#include "tst_container.moc"
