#pragma once

#include "SharedInstance.h"

#include "ServiceRegistry.h"

class ActivityCoordinator;
class AnalyticsManager;
class AuthenticationManager;
class FileStoring;
class RecordingSaveService;
class RecordingStateManager;
class RecordsRepository;
class RetranscriptionService;
class KeychainManager;
class LanguageManager;
class MicrophoneManager;
class ModernPermissionService;
class SettingsProviding;
class TranscriberPool;
class UpdateManager;

/**
 * @brief The registry of the process-wide services: one singleton registration per service, keyed by
 * the member's name, each resolving to that service's shared() instance. Services are reached through
 * shared() everywhere; the registry only mirrors them.
 */
class Container : public SharedInstance<Container>
{
public:
    template<typename T>
    using Registration = ServiceRegistry::Registration<T>;

    /** @brief Whether shared() has been called in this process. */
    [[nodiscard]] static bool isCreated();

    Registration<ModernPermissionService> permissionService();
    Registration<MicrophoneManager> microphoneManager();
    Registration<ActivityCoordinator> activityCoordinator();
    Registration<FileStoring> fileStorage();
    Registration<KeychainManager> keychain();
    Registration<SettingsProviding> settings();
    Registration<LanguageManager> languageManager();
    Registration<AuthenticationManager> authenticationManager();
    Registration<UpdateManager> updateManager();
    Registration<AnalyticsManager> analyticsManager();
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
