/*
 * Tests push-to-talk and pasting over the desktop portal's D-Bus interfaces against a FakePortal
 * that records calls, answers with set response codes and emits signals. The shortcut tests go
 * from session creation to binding and then to Activated and Deactivated signals, while the paste
 * tests go from a remote keyboard session to single key events. Each test takes a fresh bus name
 * from uniqueService() and gives it to both the fake and the code under test, so the two meet
 * there. Calls and signals cross the bus asynchronously, so a check of their effect has to retry
 * or wait for a later message that proves the earlier ones arrived.
 */
#include "AccessibilityHelper.h"
#include "DesktopSession.h"
#include "FakePortal.h"
#include "GlobalHotkeyManager.h"
#include "PasteSender.h"
#include "PortalShortcutWatcher.h"
#include "SettingsManager.h"
#include "XInputKeyWatcher.h"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Push-to-talk and paste in a Wayland session, through a desktop portal that the test registers on
// the session bus under a name of its own.
namespace {

using namespace FakePortalDetail;

// Builds a bus name that no other test or parallel run holds: in process 4242 a third call with
// "Portal" gives org.quilm.test.Portal4242_3. The serial is shared by all prefixes and counts from
// 1.
QString uniqueService(const char *what)
{
    static int serial = 0;
    return QStringLiteral("org.quilm.test.%1%2_%3").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid()).arg(++serial);
}

// A fixed decision for the portal that does not look at the bus, so a manager tries the portal
// even in the row where none is registered.
DesktopSession::Decision waylandPortal()
{
    return DesktopSession::decide({DesktopSession::SessionType::WaylandOnly, true, true});
}

} // namespace

class TestPortalDictation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the session bus is part of the test session");
    }

    void init()
    {
        // The folder outlives the single test, so a keycode or sheet flag left by the one before
        // has to go first.
        QFile::remove(m_dir.filePath("settings.json"));
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath("settings.json"));
    }

    void shortcutBoundAndHeldThroughThePortal()
    {
        // The whole road: the portal on the bus, the decision, the watcher it picks, the manager.
        const QString service = uniqueService("Portal");
        FakePortal portal(service);
        // The name must be on the bus before queryPortal() looks for it, or the facts would show
        // no portal.
        QVERIFY(portal.registered());
        DesktopSession::Facts facts;
        facts.session = DesktopSession::SessionType::WaylandWithXWayland;
        DesktopSession::queryPortal(facts, service);
        const DesktopSession::Decision decision = DesktopSession::decide(facts);
        // XWayland is present in these facts, yet the portal is chosen over an X key watch.
        QCOMPARE(decision.trigger, DesktopSession::Trigger::PortalShortcut);

        GlobalHotkeyManager manager(GlobalHotkeyManager::watcherFor(decision.trigger, service), [decision] { return decision; },
                                    m_settings.get());
        int starts = 0, stops = 0;
        manager.onDictationStart = [&] { ++starts; };
        manager.onDictationStop = [&] { ++stops; };
        manager.checkAndPromptPermission();
        QVERIFY(manager.accessibilityGranted());
        QVERIFY(manager.usesDesktopPortal());
        // Already true before the desktop has answered the bind; a refusal would arrive later as a
        // failure of the watch.
        QVERIFY(manager.isMonitoring());
        QVERIFY(!manager.showPermissionSheet());

        QTRY_COMPARE(portal.calls(QStringLiteral("BindShortcuts")).size(), 1);
        const PortalCall create = portal.calls(QStringLiteral("CreateSession")).constFirst();
        QCOMPARE(create.interface, shortcutsInterface);
        QVERIFY(!create.arguments.constFirst().toMap().value(QStringLiteral("session_handle_token")).toString().isEmpty());
        const QString session = portal.sessions().constFirst();
        const PortalCall bind = portal.calls(QStringLiteral("BindShortcuts")).constFirst();
        // The bind must name the session that CreateSession opened, so the two calls are tied
        // together by its path.
        QCOMPARE(bind.arguments.at(0).toString(), session);
        // Each shortcut is a pair of an id and a property map; the id is what later comes back in
        // the Activated and Deactivated signals.
        const QVariantList shortcuts = bind.arguments.at(1).toList();
        QCOMPARE(shortcuts.size(), 1);
        QCOMPARE(shortcuts.constFirst().toList().at(0).toString(), QStringLiteral("push-to-talk"));
        const QVariantMap properties = shortcuts.constFirst().toList().at(1).toMap();
        QVERIFY(!properties.value(QStringLiteral("description")).toString().isEmpty());
        // The settings are fresh, so the trigger offered to the desktop is the name of the default
        // key.
        QCOMPARE(properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("Control_R"));

        portal.emitShortcut(QStringLiteral("Activated"), session, QStringLiteral("push-to-talk"));
        QTRY_COMPARE(starts, 1);
        QVERIFY(manager.fnKeyHeld());
        portal.emitShortcut(QStringLiteral("Deactivated"), session, QStringLiteral("push-to-talk"));
        QTRY_COMPARE(stops, 1);
        QVERIFY(!manager.fnKeyHeld());
    }

    // The first row is the control in which everything matches. Each of the others changes one
    // condition, so a failing row names the filter that let the signal through.
    void foreignSignalsAreIgnored_data()
    {
        QTest::addColumn<bool>("fromPortal");
        QTest::addColumn<bool>("ownSession");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("heard");
        QTest::newRow("the portal, our session and shortcut") << true << true << QStringLiteral("push-to-talk") << true;
        QTest::newRow("another session") << true << false << QStringLiteral("push-to-talk") << false;
        QTest::newRow("another shortcut") << true << true << QStringLiteral("screenshot") << false;
        QTest::newRow("another bus client") << false << true << QStringLiteral("push-to-talk") << false;
    }

    void foreignSignalsAreIgnored()
    {
        QFETCH(bool, fromPortal);
        QFETCH(bool, ownSession);
        QFETCH(QString, id);
        QFETCH(bool, heard);
        const QString service = uniqueService("Portal");
        FakePortal portal(service);
        QVERIFY(portal.registered());
        PortalShortcutWatcher watcher(service);
        QSignalSpy pressed(&watcher, &GlobalKeyWatcher::pressed);
        QSignalSpy released(&watcher, &GlobalKeyWatcher::released);
        watcher.start(105);
        // The session path exists only after the create call was answered, so the bind is awaited
        // before sessions() is read.
        QTRY_COMPARE(portal.calls(QStringLiteral("BindShortcuts")).size(), 1);
        const QString session = ownSession ? portal.sessions().constFirst() : QStringLiteral("/org/freedesktop/portal/desktop/session/1_1/other");

        const QString impostorName = uniqueService("Impostor");
        // A separate connection has its own unique name on the bus, so its signals carry another
        // sender even though session and shortcut id are right.
        QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, impostorName);
        const auto send = [&](const QString &member) {
            if (fromPortal)
                portal.emitShortcut(member, session, id);
            else
                FakePortal::emitShortcutFrom(impostor, member, session, id);
        };
        send(QStringLiteral("Activated"));
        send(QStringLiteral("Deactivated"));
        // A round trip to the bus from the impostor: its signals are routed before the marker below.
        if (!fromPortal)
            QVERIFY(impostor.interface()->isServiceRegistered(service));
        // A marker from the portal itself: once it arrives, the signals sent before it have too.
        QSignalSpy failed(&watcher, &GlobalKeyWatcher::failed);
        portal.closeSession(portal.sessions().constFirst());
        QTRY_COMPARE(failed.size(), 1);
        QDBusConnection::disconnectFromBus(impostorName);
        // With the marker received, a count of 0 means that the signal was ignored and not that it
        // is still under way.
        QCOMPARE(pressed.size(), heard ? 1 : 0);
        QCOMPARE(released.size(), heard ? 1 : 0);
    }

    void failedBindLeavesTheKeyUnavailable_data()
    {
        QTest::addColumn<bool>("portalPresent");
        // Portal response codes: 0 is success, 1 means that the user cancelled, and 2 that the
        // request ended in some other way.
        QTest::addColumn<uint>("createResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<bool>("closedAfterBind");
        QTest::addColumn<QString>("reason");
        // The response codes in this row are fillers, since no portal exists to return them.
        QTest::newRow("no portal on the bus") << false << 0u << 0u << false << QStringLiteral("does not answer");
        QTest::newRow("session refused") << true << 2u << 0u << false << QStringLiteral("refused a global shortcuts session");
        QTest::newRow("prompt cancelled") << true << 0u << 1u << false << QStringLiteral("not confirmed");
        QTest::newRow("request ended") << true << 0u << 2u << false << QStringLiteral("ended the request");
        QTest::newRow("session closed by the desktop") << true << 0u << 0u << true << QStringLiteral("closed the global shortcuts session");
    }

    void failedBindLeavesTheKeyUnavailable()
    {
        QFETCH(bool, portalPresent);
        QFETCH(uint, createResponse);
        QFETCH(uint, bindResponse);
        QFETCH(bool, closedAfterBind);
        QFETCH(QString, reason);
        const QString service = uniqueService("Portal");
        std::unique_ptr<FakePortal> portal;
        if (portalPresent) {
            portal = std::make_unique<FakePortal>(service);
            QVERIFY(portal->registered());
            portal->createResponse = createResponse;
            portal->bindResponse = bindResponse;
        }
        auto *watcher = new PortalShortcutWatcher(service);
        // The spy is connected before the manager starts the watch, so an early failure is counted
        // too.
        QSignalSpy failed(watcher, &GlobalKeyWatcher::failed);
        GlobalHotkeyManager manager(watcher, [] { return waylandPortal(); }, m_settings.get());
        manager.checkAndPromptPermission();
        QVERIFY(manager.isMonitoring());
        if (closedAfterBind) {
            // Closing needs a session to close, and a bind call that has arrived proves there is
            // one. The flag is set only in a row with a portal, so the pointer is valid here.
            QTRY_COMPARE(portal->calls(QStringLiteral("BindShortcuts")).size(), 1);
            portal->closeSession(portal->sessions().constFirst());
        }
        QTRY_COMPARE(failed.size(), 1);
        const QString said = failed.constFirst().constFirst().toString();
        QVERIFY2(said.contains(reason), qPrintable(said));
        QVERIFY(!watcher->isWatching());
        QVERIFY(!manager.isMonitoring());
        QVERIFY(!manager.accessibilityGranted());
        // The manager passes the watcher's message on unchanged, so the user reads the cause that
        // the desktop gave.
        QCOMPARE(manager.unavailableReason(), said);

        // A session the bind failed in is not left open; one the desktop ended is not closed again.
        if (portal)
            QTRY_COMPARE(portal->calls(QStringLiteral("Close")).size(), !closedAfterBind && createResponse == 0 ? 1 : 0);

        // No silent retry; the user's request asks the desktop again, and this time it agrees.
        manager.checkAndPromptPermission();
        QVERIFY(!manager.isMonitoring());
        if (portal) {
            portal->createResponse = 0;
            portal->bindResponse = 0;
        }
        manager.requestAccessibilityPermission();
        // Holds in the row without a portal as well, because the new attempt has begun and its
        // failure has not come back yet.
        QVERIFY(manager.isMonitoring());
        QVERIFY(manager.accessibilityGranted());
        if (portal) {
            // The first attempt got as far as a bind only if its session was created: a refused
            // session gives 0 + 1 = 1 call, a cancelled prompt 1 + 1 = 2.
            QTRY_COMPARE(portal->calls(QStringLiteral("BindShortcuts")).size(), (createResponse == 0 ? 1 : 0) + 1);
            // A late failure of the second attempt would show up in this pause and break the two
            // checks below.
            QTest::qWait(100);
            QVERIFY(manager.isMonitoring());
            QVERIFY(manager.unavailableReason().isEmpty());
        }
    }

    void stopClosesAndStartRebinds()
    {
        const QString service = uniqueService("Portal");
        FakePortal portal(service);
        QVERIFY(portal.registered());
        PortalShortcutWatcher watcher(service);
        QSignalSpy pressed(&watcher, &GlobalKeyWatcher::pressed);
        QSignalSpy released(&watcher, &GlobalKeyWatcher::released);
        watcher.start(105);
        QTRY_COMPARE(portal.calls(QStringLiteral("BindShortcuts")).size(), 1);
        const QString first = portal.sessions().constFirst();

        watcher.start(108); // another key: a new session with the new trigger, the old one closed
        QTRY_COMPARE(portal.calls(QStringLiteral("BindShortcuts")).size(), 2);
        const QString second = portal.sessions().constLast();
        QVERIFY(second != first);
        const PortalCall rebind = portal.calls(QStringLiteral("BindShortcuts")).constLast();
        QCOMPARE(rebind.arguments.at(0).toString(), second);
        QCOMPARE(rebind.arguments.at(1).toList().constFirst().toList().at(1).toMap().value(QStringLiteral("preferred_trigger")).toString(),
                 XInputKeyWatcher::keyName(108));
        QTRY_COMPARE(portal.calls(QStringLiteral("Close")).size(), 1);
        QCOMPARE(portal.calls(QStringLiteral("Close")).constFirst().path, first);

        // The first session was given up by the rebind, so of these two signals only the one for
        // the second may count as a press.
        portal.emitShortcut(QStringLiteral("Activated"), first, QStringLiteral("push-to-talk"));
        portal.emitShortcut(QStringLiteral("Activated"), second, QStringLiteral("push-to-talk"));
        QTRY_COMPARE(pressed.size(), 1);

        watcher.stop();
        QVERIFY(!watcher.isWatching());
        // stop() ends the watch at once, while its Close call still has to cross the bus, hence
        // the retry here and not on isWatching().
        QTRY_COMPARE(portal.calls(QStringLiteral("Close")).size(), 2);
        QCOMPARE(portal.calls(QStringLiteral("Close")).constLast().path, second);
        portal.emitShortcut(QStringLiteral("Deactivated"), second, QStringLiteral("push-to-talk"));
        // A stopped watcher gives no sign that could serve as a marker, so a fixed wait gives a
        // wrongly heard release time to arrive.
        QTest::qWait(200);
        QCOMPARE(released.size(), 0);
    }

    void pasteTypesThroughTheRemoteKeyboard()
    {
        const QString service = uniqueService("Portal");
        FakePortal portal(service);
        QVERIFY(portal.registered());
        QString session;
        {
            // The helper lives in a block of its own, because its destruction is what closes the
            // portal session.
            AccessibilityHelper helper(AccessibilityHelper::senderFor(DesktopSession::Paste::PortalKeyboard, service));
            for (int paste = 1; paste <= 2; ++paste) {
                // Stays empty until the callback runs, which keeps "no answer yet" apart from a
                // result that reports an error.
                std::optional<Result<void>> outcome;
                helper.pasteToFocusedElement(QStringLiteral("dictated text %1").arg(paste), [&](Result<void> r) { outcome = r; });
                QTRY_VERIFY(outcome.has_value());
                QVERIFY2(bool(*outcome), qPrintable(outcome->error().message));
            }
            // One session for both pastes: the desktop asked once.
            QCOMPARE(portal.calls(QStringLiteral("CreateSession")).size(), 1);
            QCOMPARE(portal.calls(QStringLiteral("Start")).size(), 1);
            session = portal.sessions().constFirst();
            const PortalCall select = portal.calls(QStringLiteral("SelectDevices")).constFirst();
            QCOMPARE(select.interface, remoteInterface);
            QCOMPARE(select.arguments.at(0).toString(), session);
            // In the remote desktop portal types is a bit mask in which 1 is the keyboard alone,
            // so the user is not asked to allow pointer or touch control.
            QCOMPARE(select.arguments.at(1).toMap().value(QStringLiteral("types")).toUInt(), 1u);
            QCOMPARE(portal.calls(QStringLiteral("Start")).constFirst().arguments.at(0).toString(), session);

            const QList<PortalCall> keys = portal.calls(QStringLiteral("NotifyKeyboardKeysym"));
            // Two pastes of four events each: Ctrl down, V down, V up, Ctrl up.
            QCOMPARE(keys.size(), 8);
            // The keysyms are left Ctrl and lower-case v, with 1 for down and 0 for up. Ctrl has
            // to enclose the v, or the field would receive a plain letter.
            const QList<std::pair<int, uint>> expected {{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
            for (int i = 0; i < keys.size(); ++i) {
                QCOMPARE(keys.at(i).arguments.at(0).toString(), session);
                // The remainder restarts the pattern for the second paste: event 5 gives 5 % 4 =
                // 1, the press of v.
                QCOMPARE(keys.at(i).arguments.at(2).toInt(), expected.at(i % 4).first);
                QCOMPARE(keys.at(i).arguments.at(3).toUInt(), expected.at(i % 4).second);
            }
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("dictated text 2"));
            // The session stays open between pastes; closing it here would make the desktop ask
            // again for the next one.
            QVERIFY(portal.calls(QStringLiteral("Close")).isEmpty());
        }
        QTRY_COMPARE(portal.calls(QStringLiteral("Close")).size(), 1);
        QCOMPARE(portal.calls(QStringLiteral("Close")).constFirst().path, session);
    }

    void pasteNotAllowedKeepsTheTextOnTheClipboard_data()
    {
        QTest::addColumn<int>("paste");
        QTest::addColumn<bool>("portalPresent");
        QTest::addColumn<uint>("startResponse");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("sessionsAfterTwoPastes");
        using Paste = DesktopSession::Paste;
        // A refusal is remembered: the second paste reports the same code without opening another
        // session, so the count stays at 1.
        QTest::newRow("start refused: not asked again") << int(Paste::PortalKeyboard) << true << 1u << QStringLiteral("paste.portalRefused") << 1;
        QTest::newRow("start ended") << int(Paste::PortalKeyboard) << true << 2u << QStringLiteral("paste.portalRefused") << 1;
        QTest::newRow("no portal on the bus") << int(Paste::PortalKeyboard) << false << 0u << QStringLiteral("paste.portalUnavailable") << 0;
        // The portal is on the bus in this row, and 0 sessions shows that clipboard-only pasting
        // never calls on it.
        QTest::newRow("desktop without remote keyboard") << int(Paste::ClipboardOnly) << true << 0u << QStringLiteral("paste.clipboardOnly") << 0;
    }

    void pasteNotAllowedKeepsTheTextOnTheClipboard()
    {
        QFETCH(int, paste);
        QFETCH(bool, portalPresent);
        QFETCH(uint, startResponse);
        QFETCH(QString, code);
        QFETCH(int, sessionsAfterTwoPastes);
        const QString service = uniqueService("Portal");
        std::unique_ptr<FakePortal> portal;
        if (portalPresent) {
            portal = std::make_unique<FakePortal>(service);
            QVERIFY(portal->registered());
            portal->startResponse = startResponse;
        }
        AccessibilityHelper helper(AccessibilityHelper::senderFor(DesktopSession::Paste(paste), service));
        // Two different texts, so the clipboard check of the second paste cannot pass on what the
        // first left there.
        for (const QString &text : {QStringLiteral("first words"), QStringLiteral("second words")}) {
            std::optional<Result<void>> outcome;
            helper.pasteToFocusedElement(text, [&](Result<void> r) { outcome = r; });
            QTRY_VERIFY(outcome.has_value());
            // The star unwraps the optional and the ! asks the result inside it; a callback that
            // never came is caught by the line before.
            QVERIFY(!*outcome);
            QCOMPARE(outcome->error().code, code);
            QVERIFY(!outcome->error().message.isEmpty());
            // Even a failed paste leaves the new text on the clipboard, so the user can still
            // paste it by hand.
            QCOMPARE(QGuiApplication::clipboard()->text(), text);
        }
        if (portal) {
            QCOMPARE(portal->calls(QStringLiteral("CreateSession")).size(), sessionsAfterTwoPastes);
            // Without a started session no key may be sent, not even on the second try.
            QVERIFY(portal->calls(QStringLiteral("NotifyKeyboardKeysym")).isEmpty());
        }
    }
};

QTEST_MAIN(TestPortalDictation)
#include "tst_portaldictation.moc"
