/*
 * Checks how the coordinator waits for shutdown tasks. Each task is handed a done function, and
 * finished is emitted once all have called it or the time limit given to start() has passed; its
 * argument is true only when the limit cut the wait off. The spies are connected before start(),
 * so that no signal is missed.
 */
#include "TerminationCoordinator.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class TstTermination : public QObject
{
    Q_OBJECT

private slots:
    void waitsForEveryTask()
    {
        TerminationCoordinator coordinator;
        std::function<void()> finishServer;
        bool otherRan = false;
        // Keeps done for later instead of calling it, as a server that takes time to stop would.
        coordinator.addTask(QStringLiteral("server"), [&](std::function<void()> done) { finishServer = std::move(done); });
        coordinator.addTask(QStringLiteral("other"), [&](std::function<void()> done) {
            otherRan = true;
            done();
        });
        QSignalSpy finished(&coordinator, &TerminationCoordinator::finished);
        coordinator.start(5000);
        // No event loop has turned since start(), so the tasks are run inside that call;
        // finishServer is set by now as well.
        QVERIFY(otherRan);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0); // the server has not stopped yet
        finishServer();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
    }

    void hungTaskIsCutOffByTheBound()
    {
        TerminationCoordinator coordinator;
        // Drops its done function without calling it, so only the 200 ms limit can end the wait.
        coordinator.addTask(QStringLiteral("hung"), [](std::function<void()>) {});
        QSignalSpy finished(&coordinator, &TerminationCoordinator::finished);
        coordinator.start(200);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
    }

    void doneTwiceCountsOnceAndMayComeFromAnotherThread()
    {
        TerminationCoordinator coordinator;
        std::function<void()> first, second;
        coordinator.addTask(QStringLiteral("a"), [&](std::function<void()> done) { first = done; });
        coordinator.addTask(QStringLiteral("b"), [&](std::function<void()> done) { second = done; });
        QSignalSpy finished(&coordinator, &TerminationCoordinator::finished);
        coordinator.start(5000);
        first();
        first(); // a second report of "a" must not stand in for "b"
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);

        // The worker gets its own copy of the done function and calls it off the coordinator's
        // thread.
        QThread *worker = QThread::create([second] { second(); });
        worker->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        // The signal may arrive before the worker's run has returned, and a QThread must not be
        // deleted while it is running.
        worker->wait();
        delete worker;
    }

    void noTasksFinishesAtOnce()
    {
        // Nothing to wait for: finished at the next turn of the event loop, not at the bound, and
        // not reported as cut off.
        TerminationCoordinator coordinator;
        QSignalSpy finished(&coordinator, &TerminationCoordinator::finished);
        // With a limit of 60 seconds, a signal seen after a single processEvents() cannot come
        // from the time-out.
        coordinator.start(60000);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TstTermination)
#include "tst_termination.moc"
