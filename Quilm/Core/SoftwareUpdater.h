#pragma once

#include <QObject>
#include <QString>

/** @brief Receives what the updater reports; every callback runs on the GUI thread. */
class SoftwareUpdaterDelegate
{
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    virtual void didFinishLoadingFeed(int itemCount) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didFindValidUpdate(const QString &displayVersion) = 0;
    virtual void didFailToDownloadUpdate(const QString &displayVersion, const QString &error) = 0;
    virtual void willInstallUpdate(const QString &displayVersion) = 0;
};

/**
 * @brief The software-update layer: checks for new versions and keeps the automatic-check
 * settings. Started at construction.
 */
class SoftwareUpdater : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setDelegate(SoftwareUpdaterDelegate *delegate) { m_delegate = delegate; }

    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;

    [[nodiscard]] virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    [[nodiscard]] virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    /** @brief Seconds between automatic checks. */
    [[nodiscard]] virtual double updateCheckInterval() const = 0;
    virtual void setUpdateCheckInterval(double seconds) = 0;

signals:
    void canCheckForUpdatesChanged(bool canCheck);

protected:
    SoftwareUpdaterDelegate *m_delegate = nullptr;
};

/**
 * @brief On Linux Quilm is updated by the system's package manager, so this updater never
 * checks: it reports that no check is possible and only keeps its settings for the session.
 */
class PackageManagerUpdater : public SoftwareUpdater
{
    Q_OBJECT

public:
    using SoftwareUpdater::SoftwareUpdater;

    [[nodiscard]] bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    void checkForUpdatesInBackground() override {}
    [[nodiscard]] bool automaticallyChecksForUpdates() const override { return m_autoCheck; }
    void setAutomaticallyChecksForUpdates(bool on) override { m_autoCheck = on; }
    [[nodiscard]] bool automaticallyDownloadsUpdates() const override { return m_autoDownload; }
    void setAutomaticallyDownloadsUpdates(bool on) override { m_autoDownload = on; }
    [[nodiscard]] double updateCheckInterval() const override { return m_interval; }
    void setUpdateCheckInterval(double seconds) override { m_interval = seconds; }

private:
    bool m_autoCheck = false;
    bool m_autoDownload = false;
    double m_interval = 86400;
};
