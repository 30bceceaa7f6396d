// Quilm's own Xlib connections on several threads at once, as at start-up and at quit: the key
// watcher's thread opens, reads and closes its connection while permission probes and key-name
// look-ups open and close theirs on other threads. Xlib's extension tables are process-wide; without
// taking turns the process crashes (seen in XCloseDisplay of the watcher at quit).
#include "InputAccessProbe.h"
#include "TestSupport.h"
#include "XInputKeyWatcher.h"

#include <QtConcurrent>
#include <QtTest>

#include <atomic>

class TstXlibConnections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void watcherStartsAndStopsWhileProbesRun()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QUILM_SKIP_OUTSIDE_SESSION("needs the X display of the test session");
        constexpr int controlR = 105;
        std::atomic<bool> done = false;
        const auto probeLoop = [&done] {
            int probes = 0;
            while (!done) {
                if (!InputAccessProbe::probe().available())
                    return -1;
                (void)XInputKeyWatcher::keyName(controlR);
                ++probes;
            }
            return probes;
        };
        QFuture<int> first = QtConcurrent::run(probeLoop);
        QFuture<int> second = QtConcurrent::run(probeLoop);
        XInputKeyWatcher watcher;
        QSignalSpy failed(&watcher, &GlobalKeyWatcher::failed);
        for (int round = 0; round < 300; ++round) {
            watcher.start(controlR);
            QCoreApplication::processEvents();
            watcher.stop();
        }
        done = true;
        QVERIFY(first.result() > 0);
        QVERIFY(second.result() > 0);
        QCOMPARE(failed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TstXlibConnections)
#include "tst_xlibconnections.moc"
