#pragma once

#include "SharedInstance.h"

#include "DesktopSession.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class GlobalKeyWatcher;
class SettingsManager;
class QQmlEngine;
class QJSEngine;

/**
 * @brief The push-to-talk key: watches the key chosen in the settings in every application and
 * reports its press and release to the dictation session; keeps whether this session allows that
 * at all ("input access") and whether the priming sheet is offered. GUI thread.
 */
class GlobalHotkeyManager : public QObject, public SharedInstance<GlobalHotkeyManager>
{
    Q_OBJECT
    /** @brief The key watch is running. */
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)
    /** @brief The key is down, as last reported to the callbacks. */
    Q_PROPERTY(bool fnKeyHeld READ fnKeyHeld NOTIFY fnKeyHeldChanged)
    /** @brief The session lets Quilm watch the key everywhere and paste into other windows. */
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    /** @brief The priming sheet should be shown. */
    Q_PROPERTY(bool showPermissionSheet READ showPermissionSheet WRITE setShowPermissionSheet NOTIFY showPermissionSheetChanged)
    /** @brief Why input access is missing and the way out (fixed English); empty when granted. */
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY accessibilityGrantedChanged)
    /** @brief The key is a shortcut of the desktop portal, which asks the user to confirm it. */
    Q_PROPERTY(bool usesDesktopPortal READ usesDesktopPortal NOTIFY accessibilityGrantedChanged)
    /** @brief X keycode of the push-to-talk key. */
    Q_PROPERTY(int pushToTalkKeycode READ pushToTalkKeycode WRITE setPushToTalkKeycode NOTIFY pushToTalkKeycodeChanged)

public:
    /** @brief Answers what the session allows; replaced by tests. */
    using SessionProbe = std::function<DesktopSession::Decision()>;

    static constexpr const char *permissionSheetShownKey = "dictation.permissionSheetShown";

    /** @brief The key watcher for the session's @p trigger; the portal one talks to @p portalService. */
    [[nodiscard]] static GlobalKeyWatcher *watcherFor(DesktopSession::Trigger trigger,
                                                      const QString &portalService = QStringLiteral("org.freedesktop.portal.Desktop"));

    /** @brief Takes ownership of @p watcher; reads the key and the sheet flag from @p settings. */
    GlobalHotkeyManager(GlobalKeyWatcher *watcher, SessionProbe probe, SettingsManager *settings, QObject *parent = nullptr);
    ~GlobalHotkeyManager() override;

    [[nodiscard]] bool isMonitoring() const { return m_isMonitoring; }
    [[nodiscard]] bool fnKeyHeld() const { return m_fnKeyHeld; }
    [[nodiscard]] bool accessibilityGranted() const { return m_accessibilityGranted; }
    [[nodiscard]] bool showPermissionSheet() const { return m_showPermissionSheet; }
    void setShowPermissionSheet(bool show);
    [[nodiscard]] QString unavailableReason() const { return m_unavailableReason; }
    [[nodiscard]] bool usesDesktopPortal() const { return m_usesDesktopPortal; }
    [[nodiscard]] int pushToTalkKeycode() const;
    /** @brief Stores a new key and, while monitoring, watches it from now on. */
    void setPushToTalkKeycode(int keycode);

    /** @brief Called when the key goes down. */
    std::function<void()> onDictationStart;
    /** @brief Called when the key comes up. */
    std::function<void()> onDictationStop;
    /**
     * @brief Called instead of onDictationStop when another key went down while the key was held:
     * the user typed a shortcut with it, so nothing of that take may be pasted or kept.
     */
    std::function<void()> onDictationCancel;

    /** @brief Starts watching the key when the session allows it; a watch that failed is tried again. */
    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void stopMonitoring();
    /** @brief The start-up decision: monitor, or offer the priming sheet once. */
    Q_INVOKABLE void checkAndPromptPermission();
    /** @brief Checks the session again and retries a failed watch (the portal asks the user anew). */
    Q_INVOKABLE void requestAccessibilityPermission();
    /** @brief Raises the priming sheet whatever the state. */
    Q_INVOKABLE void requestPermissionFromSettings();
    /** @brief Opens the desktop's keyboard settings. */
    Q_INVOKABLE bool openInputSettings() const;
    /** @brief The name of the key with X keycode @p keycode in the current keymap. */
    Q_INVOKABLE QString keyName(int keycode) const;
    /** @brief Records that the sheet was closed through its buttons. */
    Q_INVOKABLE void permissionSheetDismissed();

Q_SIGNALS:
    void isMonitoringChanged();
    void fnKeyHeldChanged();
    void accessibilityGrantedChanged();
    void showPermissionSheetChanged();
    void pushToTalkKeycodeChanged();

private:
    void checkAccessibilityPermission();
    void handlePressed();
    void handleReleased();
    void handleChorded();
    void setFnKeyHeld(bool held);
    void setMonitoring(bool monitoring);

    GlobalKeyWatcher *m_watcher;
    SessionProbe m_probe;
    SettingsManager *m_settings;
    bool m_isMonitoring = false;
    bool m_fnKeyHeld = false;
    bool m_accessibilityGranted = false;
    bool m_showPermissionSheet = false;
    bool m_fnKeyPressed = false;
    /** @brief The current hold was cancelled by a chord; its release only ends the hold. */
    bool m_chordCancelled = false;
    bool m_usesDesktopPortal = false;
    QString m_unavailableReason;
    /** @brief Why the last watch broke off (a shortcut refused at the desktop's prompt); empty while none did. */
    QString m_watchFailure;

    friend class SharedInstance<GlobalHotkeyManager>;
    static GlobalHotkeyManager *makeShared();
};

/** @brief QML's singleton GlobalHotkeyManager: the shared instance. */
struct GlobalHotkeyManagerQml
{
    Q_GADGET
    QML_FOREIGN(GlobalHotkeyManager)
    QML_NAMED_ELEMENT(GlobalHotkeyManager)
    QML_SINGLETON

public:
    static GlobalHotkeyManager *create(QQmlEngine *, QJSEngine *) { return GlobalHotkeyManager::qmlInstance(); }
};
