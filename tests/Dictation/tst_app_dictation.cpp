#include "AppDriver.h"
#include "FakePortal.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Quick dictation in the real quilm executable: the key watch on X11 and through a desktop portal,
// quitting with the key held, the priming sheet where the session cannot give global keys.
class TstAppDictation : public QObject
{
    Q_OBJECT

    static bool waitForOutput(AppDriver &app, const QByteArray &line, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (app.output().contains(line))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

private slots:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    void keyWatchRunsOnX11()
    {
        AppDriver app;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QVERIFY(!app.find(QStringLiteral("sheetTitle")));
        QCOMPARE(app.stop(), 0);
    }

    void quitWhileTheKeyIsHeldWithoutASpeechModel()
    {
        // A fresh home has no speech model: the press waits for one. Quitting then must not wait with it.
        AppDriver app;
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        const auto xdotool = [](const char *action) {
            return TestSupport::run(QStringLiteral("xdotool"), {QString::fromLatin1(action), QStringLiteral("Control_R")});
        };
        QCOMPARE(xdotool("keydown"), 0);
        const auto release = qScopeGuard([&] { xdotool("keyup"); });
        QVERIFY2(waitForOutput(app, "QuickDictation: Starting..."), app.output().constData());
        QCOMPARE(app.stop(20000), 0);
    }

    void waylandKeyThroughTheDesktopPortal()
    {
        // A Wayland session whose desktop offers the portal (the test's, on the session bus).
        FakePortal portal(QStringLiteral("org.freedesktop.portal.Desktop"));
        QVERIFY2(portal.registered(), "the test session's bus has no portal of its own");
        AppDriver app;
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Started monitoring for keycode 105"), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(portal.calls(QStringLiteral("BindShortcuts")).size(), 1, 15000);
        const QVariantList shortcut = portal.calls(QStringLiteral("BindShortcuts")).constFirst().arguments.at(1).toList().constFirst().toList();
        QCOMPARE(shortcut.at(0).toString(), QStringLiteral("push-to-talk"));
        QCOMPARE(shortcut.at(1).toMap().value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("Control_R"));
        QVERIFY(!app.find(QStringLiteral("sheetTitle")));

        // The desktop reports the shortcut held: the dictation starts (and waits for a speech model).
        const QString session = portal.sessions().constFirst();
        portal.emitShortcut(QStringLiteral("Activated"), session, QStringLiteral("push-to-talk"));
        QVERIFY2(waitForOutput(app, "QuickDictation: Starting..."), app.output().constData());
        portal.emitShortcut(QStringLiteral("Deactivated"), session, QStringLiteral("push-to-talk"));
        QVERIFY2(waitForOutput(app, "GlobalHotkey: Key released"), app.output().constData());
        QCOMPARE(app.stop(), 0);
    }

    void primingSheetWhereTheSessionHasNoGlobalKeys()
    {
        // A Wayland session as the application sees it: X11 clients there never get other
        // applications' keys, and this bus offers no global shortcuts portal.
        AppDriver app;
        app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        app.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("sheetTitle"), QStringLiteral("Global Dictation"), 30000), app.output().constData());
        const auto reason = app.find(QStringLiteral("unavailableReason"));
        QVERIFY(reason);
        QVERIFY2(reason->value(QStringLiteral("text")).toString().contains(QStringLiteral("X11 session")),
                 qPrintable(reason->value(QStringLiteral("text")).toString()));
        QVERIFY(app.screenshot(QStringLiteral("dictation-priming-sheet.png")));
        QCOMPARE(app.stop(), 0);

        // Once the sheet has been closed (the flag is stored), a start without global keys only logs.
        AppDriver again(app);
        {
            QVERIFY(QDir().mkpath(app.configFolder()));
            QFile settings(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(R"({"dictation.permissionSheetShown": true})");
        }
        again.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-quilm-test"));
        again.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QVERIFY(again.start());
        QVERIFY(again.waitForWindow() != 0);
        QVERIFY2(waitForOutput(again, "GlobalHotkey: Permission not granted, user must enable in Settings", 30000), again.output().constData());
        QVERIFY(!again.find(QStringLiteral("sheetTitle")));
        QCOMPARE(again.stop(), 0);
    }
};

QTEST_MAIN(TstAppDictation)
#include "tst_app_dictation.moc"
