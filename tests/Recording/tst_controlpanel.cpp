// The control panel's start sequence with the real capture on the session's audio server, and the
// panel view loaded in a real QML engine.
#include "ActivityCoordinator.h"
#include "AudioRecordingBuffer.h"
#include "AudioServer.h"
#include "CalendarEventSource.h"
#include "FakeCalendarSource.h"
#include "Installed.h"
#include "Navigation.h"
#include "EnhancedHybridCapture.h"
#include "RecordingControlPanel.h"
#include "RecordingStateManager.h"
#include "SessionRecordingBackend.h"

#include <QLoggingCategory>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quilm_RecordingPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_AudioPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_DesignSystemPlugin)
Q_IMPORT_QML_PLUGIN(Quilm_PermissionsPlugin)

class TestControlPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The captures here run on the session's server: connected before the first start, which
        // would otherwise fail for want of a server, not for the reason under test.
        AudioServer::shared().start();
        QTRY_VERIFY_WITH_TIMEOUT(AudioServer::shared().isReady(), 15000);
    }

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

    // The start goes through the event picker only when calendar access is granted and events are
    // near; the picker's choice becomes the recording's meeting context.
    void startOffersNearbyEvents_data()
    {
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<int>("eventCount");
        QTest::addColumn<QString>("choice"); // "select", "skip" or "cancel" in the picker; "silent": the calendar never answers
        QTest::addColumn<int>("offered");    // events in the picker; 0: no picker, the start goes on
        QTest::addColumn<QString>("context"); // the recording's meeting context title, empty: none

        QTest::newRow("no calendar access") << false << 2 << "" << 0 << "";
        QTest::newRow("no event near") << true << 0 << "" << 0 << "";
        QTest::newRow("two events, one chosen") << true << 2 << "select" << 2 << "Event 2";
        QTest::newRow("five events, three offered, skipped") << true << 5 << "skip" << 3 << "";
        QTest::newRow("two events, picker cancelled") << true << 2 << "cancel" << 2 << "";
        QTest::newRow("events near, calendar never answers") << true << 2 << "silent" << 0 << "";
    }

    void startOffersNearbyEvents()
    {
        QFETCH(bool, authorized);
        QFETCH(int, eventCount);
        QFETCH(QString, choice);
        QFETCH(int, offered);
        QFETCH(QString, context);

        QTemporaryDir dir;
        SessionRecordingBackend backend(nullptr, dir.path());
        RecordingStateManager machine(&backend);
        EnhancedHybridCapture capture;
        // the panel takes the calendar the application installed
        FakeCalendarSource calendar;
        calendar.authorized = authorized;
        calendar.answers = choice != QLatin1String("silent");
        for (int i = 1; i <= eventCount; ++i)
            calendar.events << QStringLiteral("Event %1").arg(i);
        Installed<CalendarEventSource>::set(&calendar);
        auto uninstall = qScopeGuard([] { Installed<CalendarEventSource>::set(nullptr); });
        RecordingControlPanel panel(&machine);
        panel.setCapture(&capture);
        panel.setModelReady(true);

        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.UI.debug=true"));
        if (offered > 0)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("   Found %1 nearby events, showing selection").arg(eventCount)));
        panel.handlePrimaryAction();
        if (offered > 0) {
            QTRY_VERIFY(panel.showEventSelection());
            QCOMPARE(panel.nearbyEvents(), calendar.events.mid(0, offered));
            QCOMPARE(calendar.fetches, QList<int>{RecordingControlPanel::upcomingMinutes});
            // The picker waits for the user: nothing is captured or recorded meanwhile.
            QVERIFY(!panel.isCheckingCalendar());
            QCOMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
            if (choice == QLatin1String("select")) {
                MeetingContext chosen;
                chosen.eventTitle = panel.nearbyEvents().last().toString();
                panel.selectEvent(QVariant::fromValue(chosen));
            } else if (choice == QLatin1String("skip")) {
                panel.skipEventSelection();
            } else {
                // Cancelled: nothing starts, and the next press of the record button asks again.
                QSignalSpy shown(&panel, &RecordingControlPanel::showEventSelectionChanged);
                panel.cancelEventSelection();
                QVERIFY(!panel.showEventSelection());
                QCOMPARE(panel.displayedState(), int(RecordingStateManager::StateKind::Idle));
                panel.handlePrimaryAction();
                QTRY_VERIFY(panel.showEventSelection());
                QCOMPARE(shown.size(), 2);
                QCOMPARE(machine.state().kind(), RecordingState::Kind::idle);
                QCOMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
                QCOMPARE(backend.audioBuffer().eventContext.has_value(), false);
                panel.cancelEventSelection();
                QLoggingCategory::setFilterRules(QString());
                return;
            }
            QVERIFY(!panel.showEventSelection());
        }
        QTRY_COMPARE_WITH_TIMEOUT(machine.state().kind(), RecordingState::Kind::recording, 15000);
        QCOMPARE(calendar.fetches.size(), authorized ? 1 : 0);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(!panel.showEventSelection());
        const std::optional<MeetingContext> &recorded = backend.audioBuffer().eventContext;
        QCOMPARE(recorded ? recorded->eventTitle : QString(), context);
        QCOMPARE(recorded.has_value(), !context.isEmpty());

        panel.handlePrimaryAction(); // pauses: the capture first, then the recording
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::paused);
        panel.confirmDiscard();
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::idle);
        QTRY_COMPARE(capture.captureStateKind(), EnhancedHybridCapture::Kind::Idle);
    }

    void stateChangesAreLogged()
    {
        RecordingStateManager machine;
        RecordingControlPanel panel(&machine);
        panel.setupStateCallbacks();
        QVERIFY(machine.onStateChange);
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.UI.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Recording state: error\\(Failed to start recording: .+\\)$")));
        machine.perform(RecordingAction::start); // no back end: the start fails into the error state
        QTRY_COMPARE(machine.state().kind(), RecordingState::Kind::error);
        QLoggingCategory::setFilterRules(QString());
        machine.reset();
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
        const std::pair<const char *, AppScreen::Screen> buttons[] = {
            {"historyButton", AppScreen::KnowledgeBase},
            {"calendarButton", AppScreen::Calendar},
            {"settingsButton", AppScreen::Settings},
        };
        for (const auto &[button, screen] : buttons) {
            QSignalSpy spy(&Navigation::shared(), &Navigation::screenRequested);
            QQuickItem *item = view->findChild<QQuickItem *>(QString::fromLatin1(button));
            QVERIFY2(item, button);
            QMetaObject::invokeMethod(item, "clicked");
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).value<AppScreen::Screen>(), screen);
        }
        QQuickItem *record = view->findChild<QQuickItem *>(QStringLiteral("recordButton"));
        QVERIFY(record);
        QVERIFY(!record->isEnabled()); // the speech model is not ready yet
        view->setProperty("isModelReady", true);
        QVERIFY(record->isEnabled());
        QQuickItem *timer = view->findChild<QQuickItem *>(QStringLiteral("timer"));
        QVERIFY(timer);
        QVERIFY(!timer->isVisible());

        // Speech the recognition could not keep up with is said in the panel, not only logged.
        QQuickItem *notice = view->findChild<QQuickItem *>(QStringLiteral("statusNotice"));
        QVERIFY(notice);
        QCOMPARE(notice->property("text").toString(), QString());
        view->setProperty("droppedSpeechChunks", 2);
        // the panel's numbers come through Format, whose language manager puts the string table in place
        QCOMPARE(notice->property("text").toString(), QCoreApplication::translate("ControlPanelView", "transcript_falling_behind"));
        view->setProperty("droppedSpeechChunks", 0);
        QCOMPARE(notice->property("text").toString(), QString());
    }
};

QTEST_MAIN(TestControlPanel)
#include "tst_controlpanel.moc"
