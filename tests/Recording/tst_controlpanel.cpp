// The control panel's start sequence with the real capture on the session's audio server, and the
// panel view loaded in a real QML engine.
#include "ActivityCoordinator.h"
#include "EnhancedHybridCapture.h"
#include "RecordingControlPanel.h"
#include "RecordingStateManager.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quilm_RecordingPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_AudioPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)

class TestControlPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void cleanup()
    {
        ActivityCoordinator::shared().releaseDictation();
        ActivityCoordinator::shared().releaseRecording();
    }

    void refusedStartStopsTheCaptureAndTellsTheUser()
    {
        RecordingStateManager machine; // no back end: a granted start would fail, a refused one never gets there
        EnhancedHybridCapture capture;
        RecordingControlPanel panel(&machine);
        panel.setCapture(&capture);
        panel.setModelReady(true);
        QSignalSpy alerts(&panel, &RecordingControlPanel::alertRequested);

        // Dictation takes the slot after the panel's own check has passed, while the capture starts.
        connect(&capture, &EnhancedHybridCapture::captureStateChanged, this, [] {
            (void)ActivityCoordinator::shared().tryAcquireDictation();
        });
        panel.handlePrimaryAction();
        QVERIFY(alerts.wait(15000));
        QCOMPARE(alerts.first().first().toString(), QStringLiteral("recording_blocked_by_activity"));
        QCOMPARE(machine.state().kind(), RecordingState::Kind::idle);
        QTRY_COMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
        QVERIFY(!capture.microphoneActive());
    }

    void primaryActionWaitsForTheModel()
    {
        RecordingStateManager machine;
        EnhancedHybridCapture capture;
        RecordingControlPanel panel(&machine);
        panel.setCapture(&capture);
        QCOMPARE(panel.displayedState(), int(RecordingStateManager::StateKind::Loading));
        panel.handlePrimaryAction();
        QTest::qWait(200);
        QCOMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
        panel.setModelReady(true);
        QCOMPARE(panel.displayedState(), int(RecordingStateManager::StateKind::Idle));
    }

    void viewOffersTheThreeScreens()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quilm/Recording/ControlPanelView.qml")));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        for (const char *name : {"showHistory", "showCalendar", "showSettings"}) {
            const QByteArray button = QByteArray(name).mid(4).toLower() + "Button";
            QSignalSpy spy(view.get(), QByteArray("2") + name + "()");
            QQuickItem *item = view->findChild<QQuickItem *>(QString::fromLatin1(button));
            QVERIFY2(item, button.constData());
            QMetaObject::invokeMethod(item, "clicked");
            QCOMPARE(spy.count(), 1);
        }
        QQuickItem *record = view->findChild<QQuickItem *>(QStringLiteral("recordButton"));
        QVERIFY(record);
        QVERIFY(!record->isEnabled()); // the speech model is not ready yet
        view->setProperty("isModelReady", true);
        QVERIFY(record->isEnabled());
        QQuickItem *timer = view->findChild<QQuickItem *>(QStringLiteral("timer"));
        QVERIFY(timer);
        QVERIFY(!timer->isVisible());
    }
};

QTEST_MAIN(TestControlPanel)
#include "tst_controlpanel.moc"
