#pragma once

#include "SharedInstance.h"

#include "SoftwareUpdater.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

/**
 * @brief Wraps the software-update layer: mirrors whether a check is possible, starts user and
 * background checks, exposes the automatic-check settings (kept by the updater, not copied here)
 * and logs what the updater reports. GUI thread.
 */
class UpdateManager : public QObject, private SoftwareUpdaterDelegate, public SharedInstance<UpdateManager>
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(QDateTime lastUpdateCheckDate READ lastUpdateCheckDateValue NOTIFY lastUpdateCheckDateChanged)

public:
    /** @brief Takes @p updater (the package-manager layer when null) and starts following it. */
    explicit UpdateManager(std::unique_ptr<SoftwareUpdater> updater = nullptr, QObject *parent = nullptr);
    ~UpdateManager() override;


    [[nodiscard]] bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    [[nodiscard]] bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    [[nodiscard]] std::optional<QDateTime> lastUpdateCheckDate() const { return m_lastUpdateCheckDate; }
    [[nodiscard]] QDateTime lastUpdateCheckDateValue() const { return m_lastUpdateCheckDate.value_or(QDateTime()); }

    void checkForUpdates();
    void checkForUpdatesInBackground();

    [[nodiscard]] bool automaticallyChecksForUpdates() const { return m_updater->automaticallyChecksForUpdates(); }
    void setAutomaticallyChecksForUpdates(bool on) { m_updater->setAutomaticallyChecksForUpdates(on); }
    [[nodiscard]] bool automaticallyDownloadsUpdates() const { return m_updater->automaticallyDownloadsUpdates(); }
    void setAutomaticallyDownloadsUpdates(bool on) { m_updater->setAutomaticallyDownloadsUpdates(on); }
    [[nodiscard]] double updateCheckInterval() const { return m_updater->updateCheckInterval(); }
    void setUpdateCheckInterval(double seconds) { m_updater->setUpdateCheckInterval(seconds); }

signals:
    void canCheckForUpdatesChanged();
    void isCheckingForUpdatesChanged();
    void lastUpdateCheckDateChanged();

private:
    void didFinishLoadingFeed(int itemCount) override;
    void didNotFindUpdate() override;
    void didFindValidUpdate(const QString &displayVersion) override;
    void didFailToDownloadUpdate(const QString &displayVersion, const QString &error) override;
    void willInstallUpdate(const QString &displayVersion) override;

    void setCanCheck(bool canCheck);
    void setChecking(bool checking);

    std::unique_ptr<SoftwareUpdater> m_updater;
    bool m_canCheckForUpdates = false;
    bool m_isCheckingForUpdates = false;
    std::optional<QDateTime> m_lastUpdateCheckDate;
};
