/*
 * Turns reports from a key watcher into start, stop and cancel callbacks for dictation. The
 * watcher's signals arrive in handlePressed, handleReleased and handleChorded, which share
 * m_fnKeyPressed and m_chordCancelled so that a hold yields one start and at most one stop or
 * cancel. Whether watching is possible is worked out in checkAccessibilityPermission from the
 * session probe and the last watch failure. A recorded failure blocks access until startMonitoring
 * or requestAccessibilityPermission clears it. The constructor only connects and checks; watching
 * begins with a later call or when access appears while the application is becoming active.
 */
#include "GlobalHotkeyManager.h"

#include "AppLogger.h"
#include "GlobalKeyWatcher.h"
#include "LanguageManager.h"
#include "PortalShortcutWatcher.h"
#include "SettingsManager.h"
#include "SystemSettingsLauncher.h"
#include "XInputKeyWatcher.h"

#include <QGuiApplication>

GlobalHotkeyManager *GlobalHotkeyManager::makeShared()
{
    // The watcher is chosen once from this first decision and is not exchanged later, while the
    // probe handed over evaluates the session afresh at each check.
    const DesktopSession::Decision decision = DesktopSession::decide(DesktopSession::currentFacts());
    return new GlobalHotkeyManager(watcherFor(decision.trigger), [] { return DesktopSession::decide(DesktopSession::currentFacts()); },
                                   &SettingsManager::shared());
}

// The new watcher has no parent yet, so the caller owns it until the constructor takes it over.
GlobalKeyWatcher *GlobalHotkeyManager::watcherFor(DesktopSession::Trigger trigger, const QString &portalService)
{
    // Unavailable keeps the X11 watcher, which is never started then.
    if (trigger == DesktopSession::Trigger::PortalShortcut)
        return new PortalShortcutWatcher(portalService);
    return new XInputKeyWatcher;
}

GlobalHotkeyManager::GlobalHotkeyManager(GlobalKeyWatcher *watcher, SessionProbe probe, SettingsManager *settings, QObject *parent)
    : QObject(parent)
    , m_watcher(watcher)
    , m_probe(std::move(probe))
    , m_settings(settings)
{
    m_watcher->setParent(this);
    connect(m_watcher, &GlobalKeyWatcher::pressed, this, &GlobalHotkeyManager::handlePressed);
    connect(m_watcher, &GlobalKeyWatcher::released, this, &GlobalHotkeyManager::handleReleased);
    connect(m_watcher, &GlobalKeyWatcher::chorded, this, &GlobalHotkeyManager::handleChorded);
    // Runs when a watch breaks off, possibly while start() is still executing, as startMonitoring
    // expects. Monitoring is switched off first, then an open hold is ended so that a running
    // dictation gets its stop, and only then is the reason recorded and published.
    connect(m_watcher, &GlobalKeyWatcher::failed, this, [this](const QString &reason) {
        qCCritical(AppLogger::general).noquote() << "GlobalHotkey: Key watch failed:" << reason;
        m_watcher->stop();
        setMonitoring(false);
        // A key that was down when the watch broke will never report its release.
        if (m_fnKeyPressed)
            handleReleased();
        // No key that seems to work: the failure stands until the user asks for another try.
        m_watchFailure = reason;
        // With m_watchFailure set, this check withdraws the access and shows the failure as the
        // reason, even if the session itself still allows watching.
        checkAccessibilityPermission();
    });
    // Gives the access properties their first values; nothing is watched yet.
    checkAccessibilityPermission();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The session may have changed while the user was in another application, so it is probed
        // again on return. Only a change from denied to granted starts the watch: access that was
        // there from the beginning is left to checkAndPromptPermission, and a failed watch stays
        // denied because m_watchFailure is not cleared here.
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            const bool before = m_accessibilityGranted;
            checkAccessibilityPermission();
            if (m_accessibilityGranted && !before) {
                startMonitoring();
                qCInfo(AppLogger::general) << "✅ GlobalHotkey: Permission granted, started monitoring";
            }
        });
    }
}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    // Stops the watch while the manager is still whole; the watcher itself is deleted afterwards
    // as a child object.
    m_watcher->stop();
}

void GlobalHotkeyManager::setShowPermissionSheet(bool show)
{
    if (m_showPermissionSheet == show)
        return;
    m_showPermissionSheet = show;
    emit showPermissionSheetChanged();
}

int GlobalHotkeyManager::pushToTalkKeycode() const
{
    return m_settings->pushToTalkKeycode();
}

void GlobalHotkeyManager::setPushToTalkKeycode(int keycode)
{
    if (keycode == pushToTalkKeycode())
        return;
    m_settings->setPushToTalkKeycode(keycode);
    // Reads the value back, because the settings may hold something other than what was passed in.
    // In that case the old watch goes on and no change is announced.
    if (m_settings->pushToTalkKeycode() != keycode)
        return;
    emit pushToTalkKeycodeChanged();
    if (m_isMonitoring) {
        // Once the watcher follows the new key, the old key's release can no longer be relied on,
        // so the hold is ended here before the switch.
        if (m_fnKeyPressed)
            handleReleased();
        m_watcher->start(keycode);
    }
}

// Combines the session's decision with the last watch failure. For example, a session that allows
// watching but has a recorded failure gives granted = false with the failure as reason; a session
// that forbids it gives the decision's own reason, whatever failure is stored.
void GlobalHotkeyManager::checkAccessibilityPermission()
{
    const DesktopSession::Decision decision = m_probe();
    const bool sessionAllows = decision.trigger != DesktopSession::Trigger::Unavailable;
    const bool granted = sessionAllows && m_watchFailure.isEmpty();
    const QString reason = granted ? QString() : sessionAllows ? m_watchFailure : decision.reason;
    const bool portal = decision.trigger == DesktopSession::Trigger::PortalShortcut;
    qCInfo(AppLogger::general) << "GlobalHotkey: Accessibility =" << granted << (portal ? "(desktop portal)" : "");
    // One signal serves all three properties, so each is compared: a new reason alone must also
    // reach the interface, though granted stays false.
    if (granted == m_accessibilityGranted && reason == m_unavailableReason && portal == m_usesDesktopPortal)
        return;
    m_accessibilityGranted = granted;
    m_unavailableReason = reason;
    m_usesDesktopPortal = portal;
    emit accessibilityGrantedChanged();
}

void GlobalHotkeyManager::checkAndPromptPermission()
{
    checkAccessibilityPermission();
    if (m_accessibilityGranted) {
        startMonitoring();
        return;
    }
    // The flag is written by permissionSheetDismissed, not when the sheet is raised, so a sheet
    // that was never closed through its buttons is offered again at the next call.
    if (m_settings->value(QLatin1String(permissionSheetShownKey)).toBool()) {
        qCInfo(AppLogger::general) << "GlobalHotkey: Permission not granted, user must enable in Settings";
        return;
    }
    setShowPermissionSheet(true);
    qCInfo(AppLogger::general) << "🔑 GlobalHotkey: Showing permission priming sheet (first launch)";
}

void GlobalHotkeyManager::startMonitoring()
{
    if (m_isMonitoring) {
        qCDebug(AppLogger::general) << "GlobalHotkey: Already monitoring";
        return;
    }
    // The old failure has to go before the check, otherwise it would keep the access denied and a
    // retry could not get past the next test.
    m_watchFailure.clear();
    checkAccessibilityPermission();
    if (!m_accessibilityGranted) {
        qCCritical(AppLogger::general) << "⚠️ GlobalHotkey: Cannot monitor - accessibility not granted";
        return;
    }
    m_watcher->start(pushToTalkKeycode());
    // The failed handler may already have run inside start(). Setting monitoring to true after
    // that would report a watch that has been stopped.
    if (!m_watchFailure.isEmpty())
        return; // failed at once, already reported
    setMonitoring(true);
    qCInfo(AppLogger::general) << "GlobalHotkey: Started monitoring for keycode" << pushToTalkKeycode();
}

void GlobalHotkeyManager::stopMonitoring()
{
    m_watcher->stop();
    setMonitoring(false);
    m_fnKeyPressed = false;
    m_chordCancelled = false;
    setFnKeyHeld(false);
    qCInfo(AppLogger::general) << "GlobalHotkey: Stopped monitoring";
}

void GlobalHotkeyManager::requestAccessibilityPermission()
{
    // Without the old failure, the check reflects the session alone. If the new watch fails too,
    // the failed handler withdraws the access again.
    m_watchFailure.clear();
    checkAccessibilityPermission();
    qCInfo(AppLogger::general) << "🔑 GlobalHotkey: Requested accessibility, result =" << m_accessibilityGranted;
    if (m_accessibilityGranted && !m_isMonitoring)
        startMonitoring();
}

void GlobalHotkeyManager::requestPermissionFromSettings()
{
    setShowPermissionSheet(true);
    qCInfo(AppLogger::general) << "🔑 GlobalHotkey: Showing permission sheet (from Settings)";
}

bool GlobalHotkeyManager::openInputSettings() const
{
    return SystemSettingsLauncher::openAccessibilitySettings();
}

// Looks up the keymap's name for the code and translates it where the table has an entry:
// "Control_R" becomes the text of key_right_ctrl. A name outside the table, such as "F9", is
// returned as it is, and one beginning with "Key " is replaced by a translated text that carries
// the number.
QString GlobalHotkeyManager::keyName(int keycode) const
{
    // As the key's cap reads, in the interface language: "Right Ctrl", not the keysym "Control_R".
    static const QHash<QString, QString> keys{
        {QStringLiteral("Control_R"), QStringLiteral("key_right_ctrl")},   {QStringLiteral("Control_L"), QStringLiteral("key_left_ctrl")},
        {QStringLiteral("Alt_R"), QStringLiteral("key_right_alt")},        {QStringLiteral("Alt_L"), QStringLiteral("key_left_alt")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("key_altgr")}, {QStringLiteral("Shift_R"), QStringLiteral("key_right_shift")},
        {QStringLiteral("Shift_L"), QStringLiteral("key_left_shift")},     {QStringLiteral("Super_R"), QStringLiteral("key_right_super")},
        {QStringLiteral("Super_L"), QStringLiteral("key_left_super")},     {QStringLiteral("Caps_Lock"), QStringLiteral("key_caps_lock")},
        {QStringLiteral("Menu"), QStringLiteral("key_menu")},              {QStringLiteral("Scroll_Lock"), QStringLiteral("key_scroll_lock")},
        {QStringLiteral("Pause"), QStringLiteral("key_pause")},            {QStringLiteral("Insert"), QStringLiteral("key_insert")},
    };
    const QString name = XInputKeyWatcher::keyName(keycode);
    if (const auto key = keys.constFind(name); key != keys.cend())
        return LanguageManager::interfaceText(*key);
    if (name.startsWith(QLatin1String("Key ")))
        return LanguageManager::interfaceText(QStringLiteral("key_code")).arg(keycode);
    return name;
}

void GlobalHotkeyManager::permissionSheetDismissed()
{
    m_settings->setValue(QLatin1String(permissionSheetShownKey), true);
    qCInfo(AppLogger::general) << "GlobalHotkey: User dismissed permission sheet";
}

void GlobalHotkeyManager::handlePressed()
{
    // A repeated press during a hold is ignored, so a hold starts one dictation only.
    if (m_fnKeyPressed)
        return;
    m_fnKeyPressed = true;
    m_chordCancelled = false;
    setFnKeyHeld(true);
    qCInfo(AppLogger::general) << "GlobalHotkey: Key pressed, starting dictation";
    if (onDictationStart)
        onDictationStart();
}

void GlobalHotkeyManager::handleReleased()
{
    // Besides the watcher, the failed handler and setPushToTalkKeycode call this to end a hold. A
    // real release that arrives afterwards finds the flag cleared and does nothing.
    if (!m_fnKeyPressed)
        return;
    m_fnKeyPressed = false;
    setFnKeyHeld(false);
    if (m_chordCancelled) {
        m_chordCancelled = false;
        qCInfo(AppLogger::general) << "GlobalHotkey: Key released after a shortcut; nothing to stop";
        return;
    }
    qCInfo(AppLogger::general) << "GlobalHotkey: Key released, stopping dictation";
    if (onDictationStop)
        onDictationStop();
}

// Only the first other key of a hold cancels. Pressing the key, then C, then V, then letting go
// gives one start and one cancel; m_fnKeyPressed stays set until the release, which then calls no
// stop.
void GlobalHotkeyManager::handleChorded()
{
    if (!m_fnKeyPressed || m_chordCancelled)
        return;
    m_chordCancelled = true;
    qCInfo(AppLogger::general) << "GlobalHotkey: Another key pressed with the key, cancelling dictation";
    if (onDictationCancel)
        onDictationCancel();
}

void GlobalHotkeyManager::setFnKeyHeld(bool held)
{
    if (m_fnKeyHeld == held)
        return;
    m_fnKeyHeld = held;
    emit fnKeyHeldChanged();
}

void GlobalHotkeyManager::setMonitoring(bool monitoring)
{
    if (m_isMonitoring == monitoring)
        return;
    m_isMonitoring = monitoring;
    emit isMonitoringChanged();
}
