// The crash handler in a child process that really crashes: the record it leaves, the signal the
// process still dies of, and the reader that keeps a damaged or half-written record aside.
#include "CrashHandler.h"
#include "CrashRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Fault { nullWrite, abort, uncaughtException, killedBySegv, wrongDivision };

constexpr qint64 kStarted = 1700000000123;

// Kept out of line so that the faulting instruction lies in this program's code.
[[gnu::noinline]] void writeThrough(volatile int *pointer)
{
    *pointer = 1;
}

[[noreturn]] void crashChild(const QString &folder, Fault fault, int breadcrumbs)
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (!CrashHandler::install(folder, QStringLiteral("session-1"), kStarted, QStringLiteral("quilm@9.8.7")))
        ::_exit(90);
    CrashHandler::setSessionAnnounced();
    for (int i = 0; i < breadcrumbs; ++i)
        CrashHandler::addBreadcrumb(kStarted + i, QStringLiteral("info"), QStringLiteral("recording"),
                                    QStringLiteral("Step %1 of the meeting").arg(i));
    switch (fault) {
    case Fault::nullWrite:
        writeThrough(reinterpret_cast<volatile int *>(std::uintptr_t(0x10)));
        break;
    case Fault::abort:
        std::abort();
    case Fault::uncaughtException:
        // what an exception no one catches comes to
        try {
            throw std::runtime_error("the model file vanished");
        } catch (...) {
            std::terminate();
        }
    case Fault::killedBySegv:
        ::kill(::getpid(), SIGSEGV);
        ::pause();
        break;
    case Fault::wrongDivision:
        ::raise(SIGFPE);
        break;
    }
    ::_exit(91);
}

volatile bool g_stopRecursing = false;

// Each call keeps a kilobyte on the stack: a few thousand of them overflow any thread's stack.
[[gnu::noinline]] int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = char(depth);
    if (g_stopRecursing)
        return 0;
    return recurse(depth + 1) + frame[0];
}

enum class Worker { qthread, threadPool, stdThread, blockingEverySignal, blockingEverySignalOfTheProcess };

/**
 * A worker of @p kind overflows its stack while the main thread waits for it; the blocking kinds
 * first block every signal, as the audio server's client does on its thread.
 */
[[noreturn]] void overflowingWorkerChild(const QString &folder, Worker kind)
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (!CrashHandler::install(folder, QStringLiteral("session-1"), kStarted, QStringLiteral("quilm@9.8.7")))
        ::_exit(90);
    const auto overflow = [] {
        ::prctl(PR_SET_NAME, "deep-worker");
        recurse(0);
    };
    switch (kind) {
    case Worker::qthread: {
        QThread *thread = QThread::create(overflow);
        thread->start();
        thread->wait();
        break;
    }
    case Worker::threadPool:
        QThreadPool::globalInstance()->start(overflow);
        QThreadPool::globalInstance()->waitForDone();
        break;
    case Worker::stdThread:
        std::thread(overflow).join();
        break;
    case Worker::blockingEverySignal:
    case Worker::blockingEverySignalOfTheProcess:
        std::thread([kind, overflow] {
            sigset_t every;
            sigfillset(&every);
            if (kind == Worker::blockingEverySignal)
                ::pthread_sigmask(SIG_BLOCK, &every, nullptr);
            else
                ::sigprocmask(SIG_SETMASK, &every, nullptr);
            overflow();
        }).join();
        break;
    }
    ::_exit(91);
}

struct Child
{
    pid_t pid = 0;
    int status = 0;
};

/** Forks a child that crashes as @p fault says and waits for its end. */
Child runCrashingChild(const QString &folder, Fault fault, int breadcrumbs)
{
    Child child;
    child.pid = ::fork();
    if (child.pid == 0)
        crashChild(folder, fault, breadcrumbs);
    ::waitpid(child.pid, &child.status, 0);
    return child;
}

Child runOverflowingChild(const QString &folder, Worker kind)
{
    Child child;
    child.pid = ::fork();
    if (child.pid == 0)
        overflowingWorkerChild(folder, kind);
    ::waitpid(child.pid, &child.status, 0);
    return child;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCrashRecord : public QObject
{
    Q_OBJECT

private slots:
    void crashLeavesRecordAndStillKills_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("signal");
        QTest::newRow("write through a bad pointer") << int(Fault::nullWrite) << SIGSEGV;
        QTest::newRow("abort") << int(Fault::abort) << SIGABRT;
        QTest::newRow("uncaught exception") << int(Fault::uncaughtException) << SIGABRT;
        QTest::newRow("SIGSEGV sent by a process") << int(Fault::killedBySegv) << SIGSEGV;
        QTest::newRow("SIGFPE") << int(Fault::wrongDivision) << SIGFPE;
    }
    void crashLeavesRecordAndStillKills()
    {
        QFETCH(int, fault);
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("crashes"));
        const int breadcrumbs = CrashHandler::maxBreadcrumbs + 7;
        const auto [pid, status] = runCrashingChild(folder, Fault(fault), breadcrumbs);
        // The default action still ends the process, as if no handler had been there.
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("exit status %1").arg(WEXITSTATUS(status))));
        QCOMPARE(WTERMSIG(status), signal);

        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("session-1.crash")});
        const std::optional<CrashRecord> record = CrashRecord::parse(readAll(QDir(folder).filePath(QStringLiteral("session-1.crash"))));
        QVERIFY(record);
        QCOMPARE(record->signal, signal);
        QCOMPARE(record->release, QStringLiteral("quilm@9.8.7"));
        QCOMPARE(record->sessionId, QStringLiteral("session-1"));
        QCOMPARE(record->sessionStartedMs, kStarted);
        QVERIFY(record->sessionAnnounced);
        QVERIFY(qAbs(record->timeMs - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QCOMPARE(record->threadId, qint64(pid)); // the crashing thread: the child's only one

        // The newest breadcrumbs, oldest first, their text as it was.
        QCOMPARE(record->breadcrumbs.size(), CrashHandler::maxBreadcrumbs);
        QCOMPARE(record->breadcrumbs.first().message, QStringLiteral("Step 7 of the meeting"));
        QCOMPARE(record->breadcrumbs.last().message, QStringLiteral("Step %1 of the meeting").arg(breadcrumbs - 1));
        QCOMPARE(record->breadcrumbs.last().timestampMs, kStarted + breadcrumbs - 1);
        QCOMPARE(record->breadcrumbs.last().category, QStringLiteral("recording"));
        QCOMPARE(record->breadcrumbs.last().level, QStringLiteral("info"));

        // The stack starts where the process was, and its addresses can be placed in their modules.
        QVERIFY(record->frames.size() >= 3);
        QCOMPARE(record->frames.first(), record->instructionAddress);
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        bool throughThisProgram = false;
        for (const quint64 frame : record->frames) {
            const CrashRecord::Module *module = record->moduleAt(frame);
            throughThisProgram = throughThisProgram || (module && QFileInfo(module->path).canonicalFilePath() == self);
        }
        QVERIFY2(throughThisProgram, "no frame lies in the test program");
        if (Fault(fault) == Fault::nullWrite) {
            QCOMPARE(record->faultAddress, quint64(0x10));
            const CrashRecord::Module *module = record->moduleAt(record->instructionAddress);
            QVERIFY(module);
            QCOMPARE(QFileInfo(module->path).canonicalFilePath(), self);
        }
        if (Fault(fault) == Fault::killedBySegv)
            QCOMPARE(record->faultAddress, quint64(0)); // sent, not a fault: no address
        if (Fault(fault) == Fault::uncaughtException) {
            QVERIFY(record->terminateType);
            QCOMPARE(*record->terminateType, QStringLiteral("std::runtime_error"));
            QCOMPARE(record->terminateMessage, QStringLiteral("the model file vanished"));
        } else {
            QVERIFY(!record->terminateType);
        }
    }

    // A thread that overflows its stack: the handler can run only on an alternate stack of that
    // thread's own, which every thread gets as it starts, however it was started; and only where
    // the signal is not blocked, which no thread can make it.
    void workerThatOverflowsItsStackLeavesARecord_data()
    {
        QTest::addColumn<int>("worker");
        QTest::newRow("QThread") << int(Worker::qthread);
        QTest::newRow("thread pool") << int(Worker::threadPool);
        QTest::newRow("std::thread") << int(Worker::stdThread);
        QTest::newRow("blocking every signal") << int(Worker::blockingEverySignal);
        QTest::newRow("blocking every signal, sigprocmask") << int(Worker::blockingEverySignalOfTheProcess);
    }
    void workerThatOverflowsItsStackLeavesARecord()
    {
        QFETCH(int, worker);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("crashes"));
        const auto [pid, status] = runOverflowingChild(folder, Worker(worker));
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("exit status %1").arg(WEXITSTATUS(status))));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        const std::optional<CrashRecord> record = CrashRecord::parse(readAll(QDir(folder).filePath(QStringLiteral("session-1.crash"))));
        QVERIFY2(record, qPrintable(QDir(folder).entryList(QDir::Files).join(QLatin1Char(' '))));
        QCOMPARE(record->signal, SIGSEGV);
        QVERIFY(record->threadId != qint64(pid));
        QCOMPARE(record->threadName, QStringLiteral("deep-worker"));
        QVERIFY(!record->frames.isEmpty());
    }

    // A thread keeps the attributes it was created with (detached, the stack size asked for), gets
    // its alternate stack however it ends, and gives it back then.
    void threadStartKeepsAttributesAndGivesTheStackBack_data()
    {
        QTest::addColumn<int>("ending");
        QTest::newRow("returns") << 0;
        QTest::newRow("pthread_exit") << 1;
        QTest::newRow("cancelled") << 2;
    }
    void threadStartKeepsAttributesAndGivesTheStackBack()
    {
        QFETCH(int, ending);
        struct Seen
        {
            int ending = 0;
            int detachState = -1;
            std::size_t stackSize = 0;
            stack_t alternate = {};
            int pipe[2] = {-1, -1};
        } seen;
        seen.ending = ending;
        QCOMPARE(::pipe(seen.pipe), 0);
        const auto body = [](void *argument) -> void * {
            auto *seen = static_cast<Seen *>(argument);
            pthread_attr_t attributes;
            if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
                ::pthread_attr_getdetachstate(&attributes, &seen->detachState);
                ::pthread_attr_getstacksize(&attributes, &seen->stackSize);
                ::pthread_attr_destroy(&attributes);
            }
            ::sigaltstack(nullptr, &seen->alternate);
            const char done = 1;
            [[maybe_unused]] const ssize_t written = ::write(seen->pipe[1], &done, 1);
            if (seen->ending == 1)
                ::pthread_exit(nullptr);
            if (seen->ending == 2) {
                for (;;)
                    ::pause(); // a cancellation point
            }
            return nullptr;
        };
        const std::size_t asked = 512 * 1024;
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes, asked);
        ::pthread_attr_setdetachstate(&attributes, ending == 2 ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        QCOMPARE(::pthread_create(&thread, &attributes, body, &seen), 0);
        ::pthread_attr_destroy(&attributes);
        char done = 0;
        QCOMPARE(::read(seen.pipe[0], &done, 1), ssize_t(1));
        QCOMPARE(seen.detachState, ending == 2 ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
        QCOMPARE(seen.stackSize, asked);
        QVERIFY(!(seen.alternate.ss_flags & SS_DISABLE));
        QCOMPARE(seen.alternate.ss_size, CrashHandler::alternateStackBytes);
        if (ending == 2) {
            QCOMPARE(::pthread_cancel(thread), 0);
            QCOMPARE(::pthread_join(thread, nullptr), 0);
        }
        // Given back once the thread has ended: no page of it is mapped any more.
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        auto *first = reinterpret_cast<void *>(std::uintptr_t(seen.alternate.ss_sp) & ~(page - 1));
        QTRY_VERIFY_WITH_TIMEOUT(::msync(first, page, MS_ASYNC) != 0 && errno == ENOMEM, 10000);
        ::close(seen.pipe[0]);
        ::close(seen.pipe[1]);
    }

    void damagedRecordsAreKeptAside()
    {
        QTemporaryDir dir;
        const QString made = dir.filePath(QStringLiteral("made"));
        QVERIFY(WIFSIGNALED(runCrashingChild(made, Fault::nullWrite, 3).status));
        const QByteArray whole = readAll(QDir(made).filePath(QStringLiteral("session-1.crash")));
        QVERIFY(CrashRecord::parse(whole));

        // Cut at every line end and inside lines: none of it reads as a record.
        const QString folder = dir.filePath(QStringLiteral("crashes"));
        QVERIFY(QDir().mkpath(folder));
        QStringList damaged; // oldest first
        const QDateTime planted = QDateTime::currentDateTimeUtc().addDays(-1);
        const auto put = [&](const QString &name, const QByteArray &bytes) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(planted.addSecs(damaged.size()), QFileDevice::FileModificationTime));
            damaged << name;
        };
        int cuts = 0;
        for (qsizetype at = whole.indexOf('\n'); at >= 0 && at + 1 < whole.size(); at = whole.indexOf('\n', at + 1)) {
            put(QStringLiteral("cut-%1.crash").arg(cuts++), whole.left(at + 1));
            put(QStringLiteral("cut-%1.crash").arg(cuts++), whole.left(at - 1));
        }
        QVERIFY(cuts > 10);
        put(QStringLiteral("empty.crash"), QByteArray());
        QByteArray unknown = whole;
        unknown.replace("\npc ", "\nsomething else\npc ");
        put(QStringLiteral("unknown-line.crash"), unknown);
        // more than the handler ever writes: a planted or garbled file
        QByteArray manyFrames = whole;
        manyFrames.replace("\nframe ", QByteArray("\nframe 0x1234").repeated(CrashHandler::maxFrames + 1) + "\nframe ");
        put(QStringLiteral("many-frames.crash"), manyFrames);
        QByteArray manyCrumbs = whole;
        manyCrumbs.replace("\ncrumb ", QByteArray("\ncrumb 1 info recording x").repeated(CrashHandler::maxBreadcrumbs) + "\ncrumb ");
        put(QStringLiteral("many-crumbs.crash"), manyCrumbs);
        // what a crash inside the handler leaves behind
        put(QStringLiteral("session-2.crash.part"), whole);
        QByteArray garbled = whole;
        garbled.replace("\nsignal 11 ", "\nsignal x1 ");
        put(QStringLiteral("garbled.crash"), garbled);
        // Larger than any record: set aside without being read (it is a gigabyte, but sparse).
        const QString huge = QDir(folder).filePath(QStringLiteral("huge.crash"));
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(whole);
            QVERIFY(file.flush());
            QVERIFY(file.resize(qint64(1) << 30));
            QVERIFY(file.setFileTime(planted.addSecs(damaged.size()), QFileDevice::FileModificationTime));
        }
        QFile::copy(QDir(made).filePath(QStringLiteral("session-1.crash")), QDir(folder).filePath(QStringLiteral("session-1.crash")));

        for (qsizetype i = 0; i < damaged.size(); ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^A damaged crash record was kept aside as ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^A too large crash record was kept aside as .*huge.crash.damaged$")));
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const QList<CrashRecordFile> found = CrashRecord::collect(folder);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 256 * 1024,
                 qPrintable(QStringLiteral("the peak memory grew by %1 KiB").arg(after.ru_maxrss - before.ru_maxrss)));
        QCOMPARE(found.size(), 1);
        QCOMPARE(QFileInfo(found.first().path).fileName(), QStringLiteral("session-1.crash"));
        QCOMPARE(found.first().record.signal, SIGSEGV);
        QCOMPARE(found.first().record.breadcrumbs.size(), 3);
        // Kept aside, never read again; of those only the newest few stay (the large one, then the
        // newest damaged ones), each under its name and no larger than a record: of the large one
        // its start, and its time, so it is still the newest.
        for (const QString &name : std::as_const(damaged))
            QVERIFY2(!QFile::exists(QDir(folder).filePath(name)), qPrintable(name));
        QCOMPARE(QFileInfo(huge + QStringLiteral(".damaged")).size(), CrashHandler::maxRecordBytes);
        QVERIFY(readAll(huge + QStringLiteral(".damaged")).startsWith(whole));
        QCOMPARE(QFileInfo(huge + QStringLiteral(".damaged")).lastModified(), planted.addSecs(damaged.size()));
        QStringList kept;
        for (qsizetype i = damaged.size() - CrashRecord::keptDamaged + 1; i < damaged.size(); ++i)
            kept << damaged.at(i) + QStringLiteral(".damaged");
        kept << QStringLiteral("huge.crash.damaged");
        kept.sort();
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.damaged")}, QDir::Files, QDir::Name), kept);
        QCOMPARE(readAll(QDir(folder).filePath(QStringLiteral("garbled.crash.damaged"))), garbled);
        QCOMPARE(CrashRecord::collect(folder).size(), 1);
    }

    // Many records waiting: a call reads the oldest few, the others stay for a later one.
    void collectTakesTheOldestFew()
    {
        QTemporaryDir dir;
        const QString made = dir.filePath(QStringLiteral("made"));
        QVERIFY(WIFSIGNALED(runCrashingChild(made, Fault::abort, 1).status));
        const QString record = QDir(made).filePath(QStringLiteral("session-1.crash"));
        const QString folder = dir.filePath(QStringLiteral("crashes"));
        QVERIFY(QDir().mkpath(folder));
        const QDateTime first = QDateTime::currentDateTimeUtc().addDays(-1);
        // named against their age, so that an order by name would be the wrong one
        for (int i = 0; i < 7; ++i) {
            const QString path = QDir(folder).filePath(QStringLiteral("r%1.crash").arg(9 - i));
            QVERIFY(QFile::copy(record, path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(first.addSecs(i), QFileDevice::FileModificationTime));
        }
        QStringList names;
        for (const CrashRecordFile &found : CrashRecord::collect(folder, 3))
            names << QFileInfo(found.path).fileName();
        QCOMPARE(names, (QStringList{QStringLiteral("r9.crash"), QStringLiteral("r8.crash"), QStringLiteral("r7.crash")}));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.crash")}, QDir::Files).size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestCrashRecord)
#include "tst_crashrecord.moc"
