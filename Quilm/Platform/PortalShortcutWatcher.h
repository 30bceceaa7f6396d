#pragma once

#include "GlobalKeyWatcher.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QPointer>
#include <QVariantMap>

class PortalRequest;

/**
 * @brief The Wayland watcher: the push-to-talk key as a shortcut of the desktop portal's
 * GlobalShortcuts interface. start() opens a shortcuts session and binds one shortcut,
 * "push-to-talk", proposing the chosen key as its trigger; the desktop asks the user to confirm it
 * and may assign another key. The shortcut's Activated and Deactivated signals of that session are
 * the press and release edges; nothing else on the bus is heard. GUI thread.
 */
class PortalShortcutWatcher : public GlobalKeyWatcher
{
    Q_OBJECT

public:
    static constexpr const char *shortcutId = "push-to-talk";

    explicit PortalShortcutWatcher(const QString &service = QStringLiteral("org.freedesktop.portal.Desktop"),
                                   QObject *parent = nullptr);
    ~PortalShortcutWatcher() override;

    /** @brief Opens a session and binds the shortcut; a running session is closed first. */
    void start(int keycode) override;
    /** @brief Closes the session. */
    void stop() override;
    [[nodiscard]] bool isWatching() const override { return m_watching; }

    /** @brief The trigger proposed to the desktop for X keycode @p keycode ("Control_R"); empty when the key has no name here. */
    [[nodiscard]] static QString preferredTrigger(int keycode);

private Q_SLOTS:
    void handleActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options);
    void handleDeactivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options);
    void handleClosed(const QVariantMap &details);

private:
    void sessionCreated(uint response, const QVariantMap &results, const QString &error);
    void shortcutsBound(uint response, const QVariantMap &results, const QString &error);
    /** @brief Ends the watch and reports @p reason; @p closeSession false when the desktop ended it already. */
    void fail(const QString &reason, bool closeSession = true);
    void listenToSession(bool on);
    /** @brief Ends the session and every subscription; no signal follows. */
    void reset(bool closeSession = true);

    QDBusConnection m_bus;
    QString m_service;
    int m_keycode = 0;
    bool m_watching = false;
    bool m_held = false;
    QString m_session;
    QPointer<PortalRequest> m_request;
};
