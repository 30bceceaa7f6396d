/*
 * Checks how GlobalHotkeyManager turns key edges, session decisions and stored settings into
 * callbacks and state, with a fake watcher in place of a real key watch. Each test calls make(),
 * which hands back both the manager and its fake, plays the key through the fake and then reads
 * the manager's counters and getters. The session decision comes from m_decision through a lambda,
 * so a test can change it while the manager is alive. init() must have run before make(), because
 * the manager gets a raw pointer to the settings it creates.
 */
#include "FakeKeyWatcher.h"
#include "GlobalHotkeyManager.h"
#include "SettingsManager.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestGlobalHotkeyManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lent to the manager as a raw pointer and replaced by init(), so a manager must not live
    // longer than the test function that made it.
    std::unique_ptr<SettingsManager> m_settings;
    DesktopSession::Decision m_decision;

    // The fake goes to the manager and no test deletes it; the tests use the returned pointer only
    // while the manager is alive.
    std::unique_ptr<GlobalHotkeyManager> make(FakeKeyWatcher **watcher)
    {
        *watcher = new FakeKeyWatcher;
        // The lambda reads m_decision at the moment of the call, so the manager sees a changed
        // decision the next time it asks.
        return std::make_unique<GlobalHotkeyManager>(*watcher, [this] { return m_decision; }, m_settings.get());
    }

    static DesktopSession::Decision x11() { return DesktopSession::decide({DesktopSession::SessionType::X11, false, false}); }
    static DesktopSession::Decision waylandOnly() { return DesktopSession::decide({DesktopSession::SessionType::WaylandOnly, false, false}); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // m_dir is shared by all tests, so a sheet flag or keycode stored by one test would
        // otherwise be loaded by the next.
        QFile::remove(m_dir.filePath("settings.json"));
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath("settings.json"));
        m_decision = x11();
    }

    void edgesReachTheCallbacksOncePerPress()
    {
        FakeKeyWatcher *watcher = nullptr;
        auto manager = make(&watcher);
        int starts = 0, stops = 0;
        manager->onDictationStart = [&] { ++starts; };
        manager->onDictationStop = [&] { ++stops; };
        manager->checkAndPromptPermission();
        QVERIFY(manager->isMonitoring());
        QCOMPARE(watcher->keycode(), SettingsManager::defaultPushToTalkKeycode);

        watcher->release(); // a release without a press does nothing
        watcher->press();
        watcher->press(); // a repeated press is the same press
        QVERIFY(manager->fnKeyHeld());
        watcher->release();
        QCOMPARE(starts, 1);
        QCOMPARE(stops, 1);
        QVERIFY(!manager->fnKeyHeld());

        // a watch that breaks while the key is down still ends the dictation
        watcher->press();
        // The key is still down here, so the failure has to supply the stop that no release will
        // bring: stops goes from 1 to 2.
        watcher->fail();
        QCOMPARE(stops, 2);
        QVERIFY(!manager->isMonitoring());

        // starting twice starts one watch
        manager->startMonitoring();
        manager->startMonitoring();
        // One start came from checkAndPromptPermission() and one from the two calls above, of
        // which the second found the watch already running.
        QCOMPARE(watcher->starts, 2);
    }

    void anotherKeyWithTheKeyCancelsInsteadOfStopping()
    {
        FakeKeyWatcher *watcher = nullptr;
        auto manager = make(&watcher);
        int starts = 0, stops = 0, cancels = 0;
        manager->onDictationStart = [&] { ++starts; };
        manager->onDictationStop = [&] { ++stops; };
        manager->onDictationCancel = [&] { ++cancels; };
        manager->checkAndPromptPermission();

        watcher->chord(); // no hold: nothing to cancel
        watcher->press();
        watcher->chord();
        watcher->chord(); // one hold, one cancel
        watcher->release();
        QCOMPARE(starts, 1);
        QCOMPARE(cancels, 1);
        // The cancel has already ended this hold, so the release that follows must stay silent; a
        // stop as well would end the same dictation twice.
        QCOMPARE(stops, 0);
        QVERIFY(!manager->fnKeyHeld());

        // the next hold without another key is a dictation again
        watcher->press();
        watcher->release();
        QCOMPARE(starts, 2);
        QCOMPARE(stops, 1);
        QCOMPARE(cancels, 1);
    }

    void startupDecision_data()
    {
        QTest::addColumn<bool>("x11");
        QTest::addColumn<bool>("sheetShownBefore");
        QTest::addColumn<bool>("monitoring");
        QTest::addColumn<bool>("sheet");
        QTest::newRow("input access: monitor, no sheet") << true << false << true << false;
        QTest::newRow("no access, first launch: sheet") << false << false << false << true;
        QTest::newRow("no access, sheet closed before: nothing") << false << true << false << false;
    }

    void startupDecision()
    {
        QFETCH(bool, x11);
        QFETCH(bool, sheetShownBefore);
        QFETCH(bool, monitoring);
        QFETCH(bool, sheet);
        // The fetched bool x11 hides the static function of the same name, hence the qualified
        // call.
        m_decision = x11 ? TestGlobalHotkeyManager::x11() : waylandOnly();
        if (sheetShownBefore)
            m_settings->setValue(GlobalHotkeyManager::permissionSheetShownKey, true);
        FakeKeyWatcher *watcher = nullptr;
        auto manager = make(&watcher);
        manager->checkAndPromptPermission();
        QCOMPARE(manager->isMonitoring(), monitoring);
        QCOMPARE(manager->showPermissionSheet(), sheet);
        QCOMPARE(manager->accessibilityGranted(), x11);
        // A reason is given exactly when access is missing, so the expected emptiness equals x11.
        QCOMPARE(manager->unavailableReason().isEmpty(), x11);
        if (!x11)
            QVERIFY(manager->unavailableReason().contains(QStringLiteral("X11 session")));
    }

    void sheetFlagAndSettingsRequest()
    {
        FakeKeyWatcher *watcher = nullptr;
        auto manager = make(&watcher);
        manager->checkAndPromptPermission();
        // the settings section raises the sheet even with access granted
        manager->requestPermissionFromSettings();
        QVERIFY(manager->showPermissionSheet());
        manager->permissionSheetDismissed();
        // A second SettingsManager reads the same file, which shows that the flag reached the disk
        // and not just the manager's memory.
        QCOMPARE(SettingsManager(m_settings->filePath()).value(GlobalHotkeyManager::permissionSheetShownKey).toBool(), true);
    }

    void accessGrantedLaterStartsMonitoringOnActivation()
    {
        m_decision = waylandOnly();
        FakeKeyWatcher *watcher = nullptr;
        auto manager = make(&watcher);
        manager->checkAndPromptPermission();
        QVERIFY(!manager->isMonitoring());
        m_decision = x11();
        // The decision changed after the first check, so this passes only if the request asks the
        // lambda again instead of reusing the earlier answer.
        manager->requestAccessibilityPermission();
        QVERIFY(manager->accessibilityGranted());
        QVERIFY(manager->isMonitoring());
    }

    void newKeyIsWatchedAndStored()
    {
        FakeKeyWatcher *watcher = nullptr;
        auto manager = make(&watcher);
        manager->checkAndPromptPermission();
        int stops = 0;
        manager->onDictationStop = [&] { ++stops; };
        // The key is left down on purpose, so that the change of key below meets an open hold.
        watcher->press();
        QSignalSpy changed(manager.get(), &GlobalHotkeyManager::pushToTalkKeycodeChanged);
        manager->setPushToTalkKeycode(108); // Alt_R
        QCOMPARE(changed.count(), 1);
        QCOMPARE(watcher->keycode(), 108);
        QCOMPARE(stops, 1); // the old key's press does not stay open
        QCOMPARE(SettingsManager(m_settings->filePath()).pushToTalkKeycode(), 108);
        // X keycodes run from 8 to 255, so 3 is turned down and both the watcher and the manager
        // stay at 108.
        manager->setPushToTalkKeycode(3); // not an X keycode
        QCOMPARE(watcher->keycode(), 108);
        QCOMPARE(manager->pushToTalkKeycode(), 108);
    }
};

QTEST_MAIN(TestGlobalHotkeyManager)
#include "tst_globalhotkeymanager.moc"
