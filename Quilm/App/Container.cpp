#include "Container.h"

#include "ActivityCoordinator.h"
#include "AnalyticsManager.h"
#include "AuthenticationManager.h"
#include "FileStorageManager.h"
#include "KeychainManager.h"
#include "LanguageManager.h"
#include "MicrophoneManager.h"
#include "ModernPermissionService.h"
#include "RecordingSaveService.h"
#include "RecordingStateManager.h"
#include "RecordsRepository.h"
#include "RetranscriptionService.h"
#include "SettingsManager.h"
#include "TranscriberPool.h"
#include "UpdateManager.h"

#include <atomic>

namespace {
std::atomic_bool g_created = false;
}

Container *Container::makeShared()
{
    g_created = true;
    return new Container;
}

bool Container::isCreated()
{
    return g_created;
}

void Container::reset()
{
    m_manager.reset();
}

Container::Registration<ActivityCoordinator> Container::activityCoordinator()
{
    return singleton<ActivityCoordinator>(QStringLiteral("activityCoordinator"), &ActivityCoordinator::shared);
}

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
