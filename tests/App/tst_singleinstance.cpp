#include "SingleInstance.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class TstSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void secondClaimAsksFirstToRaise()
    {
        const QString name = m_dir.filePath(QStringLiteral("quilm.sock"));
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);

        // the second instance runs in another thread, as it would in another process
        QFuture<bool> second = QtConcurrent::run([name] { return SingleInstance(name).claim(); });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), false);
        QTRY_COMPARE(raised.count(), 1);
    }

    void launchDuringStartUpWaitsForTheFirst()
    {
        // The first instance has its socket but is still starting: its event loop does not turn
        // to answer for a while. The second launch must wait for it, not take the socket over.
        const QString name = m_dir.filePath(QStringLiteral("starting.sock"));
        SingleInstance first(name);
        QVERIFY(first.claim());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        // This thread's event loop stays still until the second launch has waited well past a
        // connection's time-out (timed from when its claim began, however late its thread ran).
        std::atomic<qint64> claimStarted{-1};
        QElapsedTimer clock;
        clock.start();
        QFuture<bool> second = QtConcurrent::run([name, &claimStarted, &clock] {
            claimStarted = clock.elapsed();
            return SingleInstance(name).claim();
        });
        while (claimStarted < 0 || clock.elapsed() - claimStarted < 2500)
            QThread::msleep(10);
        QVERIFY(!second.isFinished());
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 15000);
        QCOMPARE(second.result(), false);
        QTRY_COMPARE(raised.count(), 1);
        // the first still owns its socket
        QFuture<bool> third = QtConcurrent::run([name] { return SingleInstance(name).claim(); });
        QTRY_VERIFY_WITH_TIMEOUT(third.isFinished(), 15000);
        QCOMPARE(third.result(), false);
    }

    void launchWhileTheFirstEndsWaitsAndStarts()
    {
        // The first instance is quitting: its event loop still turns (the quit's clean-up), but a
        // window raised now would be gone a moment later. A launch meanwhile is not told to raise
        // it: it waits for the first to end, and then is the instance.
        const QString name = m_dir.filePath(QStringLiteral("ending.sock"));
        auto first = std::make_unique<SingleInstance>(name);
        QVERIFY(first->claim());
        QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);
        first->stopAnswering();
        std::atomic<qint64> claimStarted{-1};
        QElapsedTimer clock;
        clock.start();
        QFuture<bool> second = QtConcurrent::run([name, &claimStarted, &clock] {
            claimStarted = clock.elapsed();
            return SingleInstance(name).claim();
        });
        // This thread's event loop turns, as the ending instance's does, well past a connection's
        // time-out and a few of the launch's looks at the lock.
        while (claimStarted < 0 || clock.elapsed() - claimStarted < 2500)
            QTest::qWait(10);
        QVERIFY(!second.isFinished());
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 15000);
        QCOMPARE(second.result(), true);
        QCOMPARE(raised.count(), 0);
    }

    void lockOfAnEndedInstanceIsTakenOver()
    {
        // A lock file left by a process that has ended (a crash) does not block the next start.
        const QString name = m_dir.filePath(QStringLiteral("crashed.sock"));
        QProcess ended;
        ended.start(QStringLiteral("sleep"), {QStringLiteral("0")});
        QVERIFY(ended.waitForStarted());
        const qint64 pid = ended.processId();
        QVERIFY(ended.waitForFinished());
        QFile lock(name + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(pid) + "\nquilm\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QFuture<bool> claim = QtConcurrent::run([name] { return SingleInstance(name).claim(); });
        QTRY_VERIFY_WITH_TIMEOUT(claim.isFinished(), 10000);
        QCOMPARE(claim.result(), true);
    }

    void leftoverSocketIsTakenOver()
    {
        // a socket file nobody serves any more, as a crashed run leaves it
        const QString name = m_dir.filePath(QStringLiteral("stale.sock"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(name).constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(name));

        SingleInstance instance(name);
        QVERIFY(instance.claim());
        QSignalSpy raised(&instance, &SingleInstance::raiseRequested);
        QFuture<bool> second = QtConcurrent::run([name] { return SingleInstance(name).claim(); });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), false);
        QTRY_COMPARE(raised.count(), 1);
    }

    void somethingElseListeningIsNotMistakenForQuilm()
    {
        // a listener that never acknowledges is not a running Quilm
        const QString name = m_dir.filePath(QStringLiteral("other.sock"));
        QLocalServer other;
        QVERIFY(other.listen(name));
        QFuture<bool> claim = QtConcurrent::run([name] { return SingleInstance(name).claim(); });
        QTRY_VERIFY_WITH_TIMEOUT(claim.isFinished(), 10000);
        QCOMPARE(claim.result(), true);
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
