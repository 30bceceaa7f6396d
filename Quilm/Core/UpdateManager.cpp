#include "UpdateManager.h"

#include "AppLogger.h"

UpdateManager::UpdateManager(std::unique_ptr<SoftwareUpdater> updater, QObject *parent)
    : QObject(parent)
    , m_updater(updater ? std::move(updater) : std::make_unique<PackageManagerUpdater>())
{
    m_updater->setDelegate(this);
    connect(m_updater.get(), &SoftwareUpdater::canCheckForUpdatesChanged, this, &UpdateManager::setCanCheck);
    setCanCheck(m_updater->canCheckForUpdates());
    qCInfo(AppLogger::general).noquote() << "UpdateManager: updater started (updates come from the package manager)";
}

UpdateManager::~UpdateManager()
{
    m_updater->setDelegate(nullptr);
}

void UpdateManager::checkForUpdates()
{
    if (!m_canCheckForUpdates) {
        qCWarning(AppLogger::general).noquote() << "Cannot check for updates right now";
        return;
    }
    setChecking(true);
    m_updater->checkForUpdates();
    m_lastUpdateCheckDate = QDateTime::currentDateTime();
    emit lastUpdateCheckDateChanged();
    qCDebug(AppLogger::general).noquote() << "Checking for updates...";
}

void UpdateManager::checkForUpdatesInBackground()
{
    m_updater->checkForUpdatesInBackground();
}

void UpdateManager::didFinishLoadingFeed(int itemCount)
{
    setChecking(false);
    qCDebug(AppLogger::general).noquote() << "Appcast loaded:" << itemCount << "items";
}

void UpdateManager::didNotFindUpdate()
{
    setChecking(false);
    qCDebug(AppLogger::general).noquote() << "No update available";
}

void UpdateManager::didFindValidUpdate(const QString &displayVersion)
{
    setChecking(false);
    qCInfo(AppLogger::general).noquote() << "Update found:" << displayVersion;
}

void UpdateManager::didFailToDownloadUpdate(const QString &, const QString &error)
{
    qCWarning(AppLogger::general).noquote() << "Failed to download update:" << error;
}

void UpdateManager::willInstallUpdate(const QString &displayVersion)
{
    qCInfo(AppLogger::general).noquote() << "Installing update:" << displayVersion;
}

void UpdateManager::setCanCheck(bool canCheck)
{
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged();
}

void UpdateManager::setChecking(bool checking)
{
    if (m_isCheckingForUpdates == checking)
        return;
    m_isCheckingForUpdates = checking;
    emit isCheckingForUpdatesChanged();
}
