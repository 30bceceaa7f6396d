/*
 * Checks how the view model moves between screens and how long it keeps the calendar event to
 * open. Every test builds its own view model, so no state carries over.
 */
#include "ContentViewModel.h"

#include <QSignalSpy>
#include <QtTest>

class TstContentViewModel : public QObject
{
    Q_OBJECT

private slots:
    void startsOnMainScreen()
    {
        ContentViewModel vm;
        QCOMPARE(vm.currentScreen(), AppScreen::Main);
        QVERIFY(vm.pendingEventId().isEmpty());
    }

    void calendarFromKnowledgeBaseCarriesEventOnce()
    {
        ContentViewModel vm;
        QSignalSpy screens(&vm, &ContentViewModel::currentScreenChanged);
        vm.showScreen(AppScreen::KnowledgeBase);
        vm.openCalendarAtEvent(QStringLiteral("evt-42"));
        QCOMPARE(vm.currentScreen(), AppScreen::Calendar);
        QCOMPARE(vm.pendingEventId(), QStringLiteral("evt-42"));
        // One change to the knowledge base and one to the calendar; handing over the event must
        // not announce the screen again.
        QCOMPARE(screens.count(), 2);

        // leaving the calendar forgets the event: opening it again from the panel hands none
        vm.leaveCalendar();
        QCOMPARE(vm.currentScreen(), AppScreen::Main);
        QVERIFY(vm.pendingEventId().isEmpty());
        vm.showScreen(AppScreen::Calendar);
        QVERIFY(vm.pendingEventId().isEmpty());
    }

    void calendarGoingAwayClearsPendingEvent()
    {
        ContentViewModel vm;
        vm.openCalendarAtEvent(QStringLiteral("evt-1"));
        // Attached after the event was set, so the single signal counted below is the one for
        // clearing it.
        QSignalSpy pending(&vm, &ContentViewModel::pendingEventIdChanged);
        vm.calendarDisappeared();
        QVERIFY(vm.pendingEventId().isEmpty());
        QCOMPARE(pending.count(), 1);
    }

    void showingTheSameScreenIsQuiet()
    {
        ContentViewModel vm;
        QSignalSpy screens(&vm, &ContentViewModel::currentScreenChanged);
        // A new view model is already on the main screen, so this asks for no change and must emit
        // nothing.
        vm.showScreen(AppScreen::Main);
        QCOMPARE(screens.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TstContentViewModel)
#include "tst_contentviewmodel.moc"
