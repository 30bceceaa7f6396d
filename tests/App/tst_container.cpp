#include "ActivityCoordinator.h"
#include "AnalyticsManager.h"
#include "Container.h"
#include "DIContainer.h"
#include "FileStorageManager.h"
#include "LanguageManager.h"
#include "MicrophoneManager.h"
#include "ModernPermissionService.h"
#include "TranscriberPool.h"
#include "SettingsManager.h"

#include <QtTest>

class TstContainer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void facadeAloneCreatesNoRegistry()
    {
        DIContainer::shared();
        QVERIFY(!Container::isCreated());
    }

    void everyKeyResolvesToTheSharedInstance()
    {
        Container &c = Container::shared();
        QCOMPARE(&c.settings()(), static_cast<SettingsProviding *>(&SettingsManager::shared()));
        QCOMPARE(&c.settings()(), &c.settings()());
        QCOMPARE(&c.languageManager()(), &LanguageManager::shared());
        QCOMPARE(&c.activityCoordinator()(), &ActivityCoordinator::shared());
        QCOMPARE(&c.analyticsManager()(), &AnalyticsManager::shared());
        QCOMPARE(&c.microphoneManager()(), &MicrophoneManager::shared());
        QCOMPARE(&c.permissionService()(), &ModernPermissionService::shared());
        QCOMPARE(&c.transcriberPool()(), &TranscriberPool::shared());
        // the record storage is handed out through its interface
        QCOMPARE(&c.fileStorage()(), static_cast<FileStoring *>(&FileStorageManager::shared()));
        QCOMPARE(&DIContainer::shared().language(), &LanguageManager::shared());
        QCOMPARE(DIContainer::shared().property("settings").value<QObject *>(), static_cast<QObject *>(&SettingsManager::shared()));
        // the facade names the language manager "language" only
        QVERIFY(DIContainer::shared().metaObject()->indexOfProperty("languageManager") < 0);
    }

    void resetKeepsInstancesWithoutRunningFactoriesAgain()
    {
        Container &c = Container::shared();
        int runs = 0;
        auto counted = [&runs]() -> ActivityCoordinator & {
            ++runs;
            return ActivityCoordinator::shared();
        };
        ActivityCoordinator &before = c.manager().registration<ActivityCoordinator>(QStringLiteral("counted"), counted).singleton()();
        c.reset();
        ActivityCoordinator &after = c.manager().registration<ActivityCoordinator>(QStringLiteral("counted"), counted).singleton()();
        QCOMPARE(&before, &after);
        QCOMPARE(runs, 1);
        QCOMPARE(&c.settings()(), static_cast<SettingsProviding *>(&SettingsManager::shared()));
    }
};

QTEST_MAIN(TstContainer)
#include "tst_container.moc"
