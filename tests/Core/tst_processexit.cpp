// A process ended by ProcessExit, in a child that really ends: the bound that needs no event loop
// ends a process whose main thread never answers, with the status of the bound that holds last;
// an end decided in the middle of a file's replacement waits for it, so the file is there whole
// and nothing is left under a temporary name; a thread stuck for good does not hold the end; and
// an ended process holds nothing of its own (a lock, a pipe) past its end, whatever frees its memory,
// and the wait for the task that frees it is a time.
#include "AtomicFile.h"
#include "ProcessExit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <thread>
#include <vector>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Ended
{
    int status = -1;
    qint64 afterMs = 0;
};

constexpr int neverEnded = -2;

/**
 * Forks a child that runs @p body (which ends it), and waits for its exit status; a child still
 * there after 30 s is killed and reported as neverEnded.
 */
template<typename Body>
Ended runChild(Body body)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(90); // the body was to end the process
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 30000) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {neverEnded, timer.elapsed()};
        }
        ::usleep(10000);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), timer.elapsed()};
}

} // namespace

class TestProcessExit : public QObject
{
    Q_OBJECT

private slots:
    // The main thread waits for good (for a display server that does not answer): the bound ends
    // the process all the same, with the bound set last, counted from when it was set, and the
    // status given it since.
    void boundEndsAProcessWhoseMainThreadNeverAnswers()
    {
        const Ended ended = runChild([] {
            ProcessExit::endAfter(100, 7, "first bound");
            ProcessExit::endAfter(800, 9, "moved bound");
            // An exit() asked for while the quit was under way: its status, at the same time.
            ProcessExit::setBoundStatus(11);
            for (;;)
                ::pause();
        });
        QCOMPARE(ended.status, 11);
        QVERIFY2(ended.afterMs >= 800, qPrintable(QStringLiteral("ended after %1 ms").arg(ended.afterMs)));
    }

    // The end comes from another thread while a record's file is being replaced: it waits for the
    // rename, and the file is the new content whole.
    void endWaitsForTheReplacementUnderWay()
    {
        // In memory where the system offers it: how fast a loaded machine's disk syncs is not what
        // is judged here, and the end waits at most 2 s for a write.
        const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        QTemporaryDir dir(base + QStringLiteral("/quilm-processexit-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("metadata.json"));
        QVERIFY(AtomicFile::write(target, "old"));
        const QByteArray content(8 * 1024 * 1024, 'x');
        const Ended ended = runChild([&] {
            std::atomic<bool> underWay{false};
            std::thread([&] {
                // Under way, and half a second from its rename, when the end is decided.
                const ProcessExit::WriteScope scope;
                underWay = true;
                ::usleep(500000);
                (void)AtomicFile::write(target, content);
            }).detach();
            while (!underWay)
                ::usleep(200);
            ProcessExit::end(5);
        });
        QCOMPARE(ended.status, 5);
        QVERIFY2(ended.afterMs >= 500, qPrintable(QStringLiteral("ended after %1 ms").arg(ended.afterMs)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("metadata.json")});
        QCOMPARE(QFileInfo(target).size(), content.size());
    }

    // A thread stuck for good where the end would wait for it (a write to a disk that stopped
    // answering, a print holding the standard error's lock): the bound still ends the process.
    void aStuckThreadDoesNotHoldTheBound_data()
    {
        QTest::addColumn<bool>("inWrite");
        QTest::newRow("stuck in a file's replacement") << true;
        QTest::newRow("stuck holding the standard error") << false;
    }
    void aStuckThreadDoesNotHoldTheBound()
    {
        QFETCH(bool, inWrite);
        const Ended ended = runChild([inWrite] {
            std::thread([inWrite] {
                if (inWrite) {
                    const ProcessExit::WriteScope scope;
                    for (;;)
                        ::pause();
                }
                std::fputs("unfinished line", stderr);
                ::flockfile(stderr);
                for (;;)
                    ::pause();
            }).detach();
            ::usleep(100000);
            ProcessExit::endAfter(100, 3, "bound reached");
            for (;;)
                ::pause();
        });
        QVERIFY2(ended.status != neverEnded, "the process was still there 30 s after a bound of 0.1 s");
        QCOMPARE(ended.status, 3);
    }

    // A process with a good deal of memory in use, holding a lock and the write end of a pipe that
    // its parent reads: once its end is seen, the lock is free at once and the pipe has ended (a new
    // start must not find a half-ended instance), and whatever task frees its memory goes too.
    void anEndedProcessHoldsNothingPastItsEnd()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray lockPath = QFile::encodeName(dir.filePath(QStringLiteral("instance.lock")));
        const Ended ended = runChild([&lockPath] {
            // (in a process of its own that adopts what the ending process leaves behind)
            ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
            int pipeEnds[2];
            if (::pipe(pipeEnds) != 0)
                ::_exit(70);
            const pid_t ending = ::fork();
            if (ending == 0) {
                ::close(pipeEnds[0]);
                const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
                if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
                    ::_exit(71);
                std::vector<char> memory(std::size_t(384) << 20);
                for (std::size_t at = 0; at < memory.size(); at += 4096)
                    memory[at] = char(at);
                if (::write(pipeEnds[1], "ready", 5) != 5)
                    ::_exit(74);
                ProcessExit::end(4);
            }
            ::close(pipeEnds[1]);
            char said[5];
            if (::read(pipeEnds[0], said, sizeof said) != 5)
                ::_exit(72);
            int status = 0;
            if (::waitpid(ending, &status, 0) != ending || !WIFEXITED(status) || WEXITSTATUS(status) != 4)
                ::_exit(73);
            // Looked at right away: not a moment later.
            const int lock = ::open(lockPath.constData(), O_RDWR);
            if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
                ::_exit(1);
            char rest;
            const int flags = ::fcntl(pipeEnds[0], F_GETFL);
            ::fcntl(pipeEnds[0], F_SETFL, flags | O_NONBLOCK);
            if (::read(pipeEnds[0], &rest, 1) != 0)
                ::_exit(2);
            // Anything the ending process left running ends on its own, soon.
            for (int waited = 0; waited < 20000; waited += 10) {
                const pid_t left = ::waitpid(-1, &status, WNOHANG);
                if (left < 0)
                    ::_exit(0);
                ::usleep(10000);
            }
            ::_exit(3);
        });
        QVERIFY2(ended.status == 0,
                 qPrintable(QStringLiteral("status %1 (1: the lock still held once the process had ended, 2: its pipe still open, "
                                           "3: a task it left still there after 20 s, 70-74: the set-up)")
                                .arg(ended.status)));
    }

    // The end waits for the task it hands its memory to for a time, not for a number of sleeps: on
    // a starved machine each of its millisecond sleeps lasts far longer (here 50 ms), and a task
    // that is never ready would otherwise hold the end for seconds. A task that ends before it is
    // ready is not waited for; one that gets ready is taken.
    void theWaitForTheEndingTaskIsATime_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<bool>("expectReady");
        QTest::newRow("never ready") << QStringLiteral("never") << false;
        QTest::newRow("ended before it was ready") << QStringLiteral("ended") << false;
        QTest::newRow("ready after a moment") << QStringLiteral("ready") << true;
    }
    void theWaitForTheEndingTaskIsATime()
    {
        QFETCH(QString, task);
        QFETCH(bool, expectReady);
        const pid_t child = ::fork();
        if (child == 0) {
            if (task == QLatin1String("ended"))
                ::_exit(0);
            ::pause();
            ::_exit(0);
        }
        QVERIFY(child > 0);
        std::atomic<int> ready = 0;
        std::thread readier;
        if (task == QLatin1String("ready"))
            readier = std::thread([&ready] {
                ::usleep(20000);
                ready.store(1);
            });
        QElapsedTimer timer;
        timer.start();
        const bool wasReady = ProcessExit::waitForEndingTask(ready, child, 200, [] { ::usleep(50000); });
        const qint64 tookMs = timer.elapsed();
        if (readier.joinable())
            readier.join();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(wasReady, expectReady);
        // (200 sleeps of 50 ms would be 10 s)
        QVERIFY2(tookMs < 3000, qPrintable(QStringLiteral("the wait took %1 ms with a bound of 200 ms").arg(tookMs)));
    }

    // A thread inside exit() is known as such, and so are the threads it started (a library's
    // helpers, which bear its name); the thread that runs the library is not found among threads
    // of other names, nor is any thread before one called exit().
    void aThreadInExitIsKnownWithTheThreadsItStarted()
    {
        const Ended ended = runChild([] {
            std::atomic<pthread_t> helper{};
            std::atomic<bool> noted = false;
            std::atomic<bool> before = true;
            ::pthread_setname_np(::pthread_self(), "quilm-main");
            std::thread([] { for (;;) ::pause(); }).detach();
            std::thread other([] { ::pthread_setname_np(::pthread_self(), "other-thread"); for (;;) ::pause(); });
            const pthread_t unrelated = other.native_handle();
            other.detach();
            std::thread exiting([&] {
                ::pthread_setname_np(::pthread_self(), "recognition");
                std::thread started([] { for (;;) ::pause(); });
                helper = started.native_handle();
                started.detach();
                before = ProcessExit::isInExit(::pthread_self());
                ProcessExit::noteThreadInExit();
                noted = true;
                for (;;)
                    ::pause();
            });
            const pthread_t inExit = exiting.native_handle();
            exiting.detach();
            while (!noted)
                ::usleep(1000);
            ::usleep(100000); // every name set
            int wrong = 0;
            if (before)
                wrong |= 1;
            if (!ProcessExit::isInExit(inExit))
                wrong |= 2;
            if (!ProcessExit::isInExit(helper))
                wrong |= 4;
            if (ProcessExit::isInExit(unrelated))
                wrong |= 8;
            if (ProcessExit::isInExit(::pthread_self()))
                wrong |= 16;
            ::_exit(wrong);
        });
        QVERIFY2(ended.status == 0, qPrintable(QStringLiteral("wrong answers (1 before, 2 the thread, 4 its helper, 8 another thread, 16 the main thread): %1")
                                                    .arg(ended.status)));
    }
};

QTEST_GUILESS_MAIN(TestProcessExit)
#include "tst_processexit.moc"
