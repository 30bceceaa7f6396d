#include "LlamaProvider.h"
#include "TestSupport.h"
#include "LlamaServerManager.h"
#include "LoopbackHttp.h"
#include "ProcessorLimit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool processGone(qint64 pid)
{
    return pid > 0 && !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Our own children that run the llama-server program.
int serverChildren()
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() == ::getpid() && fields.value(0) != "Z" && line.contains("(llama-server)"))
            ++count;
    }
    return count;
}

QByteArray commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().replace('\0', ' ') : QByteArray();
}

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// A listener that answers every request with 404, like another program's web server.
class NotFoundServer : public QTcpServer
{
public:
    NotFoundServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

// The supervisor runs the real llama-server on the tiny generated model and never leaves one behind.
class TstLlamaServer : public QObject
{
    Q_OBJECT

private:
    static constexpr int testContext = 96;
    /** What the server makes of it: its smallest context. */
    static constexpr int servedContext = 256;
    QTemporaryDir m_dir;
    int m_base = 0;

    void configure(LlamaServerManager &manager, int base)
    {
        manager.setServerProgram(QStringLiteral(QUILM_LLAMA_SERVER));
        manager.setPortRange(base, base + 9);
        // a context this small ends the tiny model's random text early: a full context stops generation
        manager.setContextSize(testContext);
        // one thread: on a busy machine, threads that wait for each other crawl
        manager.setThreads(1);
    }

    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Shell lines for a launcher script: another program (the stand-in, run by @p runAs, e.g.
    // "setpriv ...", or by us when empty) takes the port the launcher was given, its PID goes to
    // @p pidFile, and the lines return once it listens.
    static QByteArray takePortFirst(const QString &log, const QString &pidFile, const QByteArray &runAs = {})
    {
        return "port=; prev=\n"
               "for a in \"$@\"; do [ \"$prev\" = --port ] && port=$a; prev=$a; done\n"
               "QUILM_STANDIN_LOG=" + log.toUtf8() + " " + runAs + " " QUILM_LLAMA_STANDIN " -m /dev/null --port \"$port\" >/dev/null 2>&1 &\n"
               "echo $! > " + pidFile.toUtf8() + "\n"
               "i=0; while ! grep -q 'start port=' " + log.toUtf8() + " 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n";
    }

    // The program takePortFirst() started, ended with the test.
    struct PortHolder
    {
        explicit PortHolder(const QString &pidFile)
        {
            QFile file(pidFile);
            if (file.open(QIODevice::ReadOnly))
                pid = file.readAll().trimmed().toLongLong();
        }
        ~PortHolder()
        {
            if (pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        }
        PortHolder(const PortHolder &) = delete;
        PortHolder &operator=(const PortHolder &) = delete;
        qint64 pid = 0;
    };

    // Blocking calls that must not freeze the test's event loop (the fakes live on it).
    template<typename F>
    static auto offThread(F f)
    {
        auto future = QtConcurrent::run(f);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 90000); }();
        return future.result();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUILM_LLAMA_SERVER)));
        QVERIFY(QFile::exists(QStringLiteral(QUILM_TEST_GGUF)));
        QVERIFY(m_dir.isValid());
    }

    void init()
    {
        m_base = TestSupport::freePortBase();
        QVERIFY(m_base != 0);
    }

    void cleanup() { QCOMPARE(serverChildren(), 0); }

    void startsHealthyAndAnswersWithItsKey()
    {
        LlamaServerManager manager;
        configure(manager, m_base);
        const QString pidFile = m_dir.filePath(QStringLiteral("llama-server.pid"));
        manager.setPidFilePath(pidFile);
        const Result<void> started = manager.startServer(QStringLiteral(QUILM_TEST_GGUF));
        QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().message));
        QVERIFY(manager.isHealthy());
        const qint64 pid = manager.serverPid();
        QVERIFY(pid > 0);
        QVERIFY(QFile::exists(pidFile));
        QCOMPARE(manager.baseURL(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_base)));

        // loopback only, a context that fits the prompts, and the key nowhere on the command line
        const LlamaEndpoint endpoint = manager.endpoint();
        QCOMPARE(endpoint.apiKey.size(), 64);
        const QByteArray cmdline = commandLine(pid);
        QVERIFY2(cmdline.contains("--host 127.0.0.1") && cmdline.contains("--port " + QByteArray::number(m_base))
                     && cmdline.contains("-c " + QByteArray::number(testContext)) && cmdline.contains("--device none -ngl 0 --log-disable"),
                 cmdline.constData());
        // the product's context, unless narrowed as here
        QCOMPARE(LlamaServerManager::contextSize, 8192);
        QVERIFY(!cmdline.contains(endpoint.apiKey));
        // the context the server holds, as it said when it started, sizes the prompts: not the
        // one asked for (the server makes a context of at least 256 tokens); without the key it
        // says nothing
        QCOMPARE(endpoint.contextTokens, servedContext);
        QCOMPARE(LlamaProvider([&manager] { return manager.endpoint(); }).contextTokens(), qsizetype(servedContext));
        QCOMPARE(LlamaProvider::readContextTokens({endpoint.baseURL, {}}), std::nullopt);

        LlamaProvider provider([&manager] { return manager.endpoint(); });
        const Result<QString> answer = provider.generateChatBlocking(QStringLiteral("Be brief."), QStringLiteral("Hello"), 50);
        QVERIFY2(answer.ok(), qPrintable(answer.ok() ? QString() : answer.error().message));
        QVERIFY(answer->size() <= 50 * 2);

        // without the key the server refuses the completion
        LlamaProvider keyless{endpoint.baseURL};
        const Result<QString> refused = keyless.generateChatBlocking(QString(), QStringLiteral("Hello"), 50);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().message, QStringLiteral("API request failed: HTTP 401"));

        // the model that runs already: no restart
        QVERIFY(manager.startServer(QStringLiteral(QUILM_TEST_GGUF)).ok());
        QCOMPARE(manager.serverPid(), pid);

        manager.stopServer();
        QVERIFY(processGone(pid));
        QVERIFY(!QFile::exists(pidFile));
        QVERIFY(!manager.isHealthy());
        QVERIFY(manager.currentModelPath().isEmpty());
        QCOMPARE(manager.endpoint().contextTokens, 0);
        manager.stopServer(); // nothing running: nothing happens
    }

    void monitorRestartsADeadServer()
    {
        LlamaServerManager manager;
        configure(manager, m_base);
        manager.setMonitorInterval(2000);
        QVERIFY(manager.startServer(QStringLiteral(QUILM_TEST_GGUF)).ok());
        LlamaProvider provider([&manager] { return manager.endpoint(); });
        const qint64 first = manager.serverPid();

        // a server that still runs but stops answering for a moment is given its time (the unresponsive limit)
        ::kill(pid_t(first), SIGSTOP);
        QTest::qWait(3000);
        QCOMPARE(manager.serverPid(), first);
        ::kill(pid_t(first), SIGCONT);

        // a killed one comes back
        ::kill(pid_t(first), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(manager.serverPid() != first && manager.serverPid() != 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(manager.isHealthy(), 40000);
        QVERIFY(processGone(first));
        // the new server told its context as well
        QTRY_COMPARE_WITH_TIMEOUT(manager.endpoint().contextTokens, servedContext, 10000);
        // the provider handed out before the restart reaches the new server
        const Result<QString> answer = provider.generateChatBlocking(QString(), QStringLiteral("Hi"), 20);
        QVERIFY2(answer.ok(), qPrintable(answer.ok() ? QString() : answer.error().message));
        manager.stopServer();
    }

    // Another local user opens connections to the server's port and never finishes a request:
    // the server closes them itself, while a completion of ours goes through alongside.
    void unfinishedRequestsAreClosed()
    {
        LlamaServerManager manager;
        configure(manager, m_base);
        QVERIFY(manager.startServer(QStringLiteral(QUILM_TEST_GGUF)).ok());
        const qint64 pid = manager.serverPid();
        const int port = manager.baseURL().port();
        // The start's last exchanges with the server (its health, its properties) may still be
        // closing on its side: counted once they are.
        int before = openDescriptors(pid);
        for (int settled = 0; settled < 10; ++settled) {
            QTest::qWait(300);
            const int now = openDescriptors(pid);
            if (now == before)
                break;
            before = now;
        }
        QVERIFY(before > 0);

        // half a request line, or a request line whose headers never end
        const QList<QByteArray> starts{"POST /completion HT", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"};
        constexpr int connections = 50;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < connections; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, quint16(port));
            QVERIFY(socket->waitForConnected(5000));
            socket->write(starts[i % starts.size()]);
            QVERIFY(socket->waitForBytesWritten(5000));
            sockets.push_back(std::move(socket));
        }
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(pid) >= before + connections, 10000);

        LlamaProvider provider([&manager] { return manager.endpoint(); });
        const Result<QString> answer = provider.generateChatBlocking(QStringLiteral("Be brief."), QStringLiteral("Hello"), 50);
        QVERIFY2(answer.ok(), qPrintable(answer.ok() ? QString() : answer.error().message));

        // closed by the server well within a minute (its default would keep them for an hour)
        const auto open = [&sockets] {
            return std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
                return socket->state() != QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 60000);
        QCOMPARE(manager.serverPid(), pid);
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(pid) <= before + 2, 10000);
        const Result<QString> after = provider.generateChatBlocking(QString(), QStringLiteral("Hi"), 20);
        QVERIFY2(after.ok(), qPrintable(after.ok() ? QString() : after.error().message));
        manager.stopServer();
    }

    void takenPortsAreSkipped()
    {
        NotFoundServer web;                // answers HTTP, even if only 404
        QVERIFY(web.listen(QHostAddress::LocalHost, quint16(m_base)));
        QTcpServer silent;                 // listens without speaking HTTP
        QVERIFY(silent.listen(QHostAddress::LocalHost, quint16(m_base + 1)));
        LlamaServerManager manager;
        configure(manager, m_base);
        const Result<void> started = offThread([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().message));
        QCOMPARE(manager.baseURL().port(), m_base + 2);
        QVERIFY(commandLine(manager.serverPid()).contains("--port " + QByteArray::number(m_base + 2)));
        manager.stopServer();

        manager.setPortRange(m_base, m_base + 1);
        const Result<void> none = offThread([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        QVERIFY(!none.ok());
        QCOMPARE(none.error().message, QStringLiteral("No available port 8190-8199"));
    }

    // Another program (a second Quilm starting its own server, say) binds the port between our
    // look at it and our server's bind: our server exits on the taken address, and the start goes on
    // with the next free port instead of failing.
    void aPortTakenBeforeTheBindMovesOn()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUILM_LLAMA_STANDIN)));
        const QString log = m_dir.filePath(QStringLiteral("first.log"));
        const QString pidFile = m_dir.filePath(QStringLiteral("first.pid"));
        // The first launch lets the other program take its port, then runs the real server, which
        // finds the address in use; later launches run the real server alone.
        const QString program = script(QStringLiteral("raced-once"),
                                       "if [ ! -e " + pidFile.toUtf8() + " ]; then\n" + takePortFirst(log, pidFile) + "fi\n"
                                       "exec " QUILM_LLAMA_SERVER " \"$@\"");
        LlamaServerManager manager;
        configure(manager, m_base);
        manager.setServerProgram(program);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^LlamaServer: PID \\d+ exited before it was ready: port %1 is held by another program$")
                                                                  .arg(m_base)));
        QTest::ignoreMessage(QtWarningMsg, "LlamaServer: trying another port (attempt 2 of 3)");
        const Result<void> started = offThread([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        const PortHolder other(pidFile);
        QVERIFY(other.pid > 0);
        QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().message));
        QCOMPARE(manager.baseURL().port(), m_base + 1);
        QVERIFY(manager.isHealthy());
        const Result<QString> answer = offThread([&] {
            return LlamaProvider([&manager] { return manager.endpoint(); }).generateChatBlocking(QStringLiteral("Be brief."), QStringLiteral("Hello"), 20);
        });
        QVERIFY2(answer.ok(), qPrintable(answer.ok() ? QString() : answer.error().message));
        QFile otherLog(log);
        QVERIFY(otherLog.open(QIODevice::ReadOnly));
        QVERIFY2(!otherLog.readAll().contains("completion"), "a request reached the other program");
        manager.stopServer();
    }

    // Another local user takes the port between our choice of it and our server's bind (the
    // command line names it): the squatter answers /health as a server would while our server
    // still runs (one still loading its model has not bound yet), so only the port's owner tells
    // them apart. Nothing keyed, and no prompt, may reach the squatter: the start fails and a
    // completion asked for anyway is not sent.
    void aPortTakenByAnotherUserGetsNothing()
    {
        QUILM_SKIP_UNLESS_ROOT("to run the squatter as another user");
        QVERIFY(QFile::exists(QStringLiteral(QUILM_LLAMA_STANDIN)));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("setpriv")));
        // the squatter's files, where the other user can write them
        const QString shared = m_dir.filePath(QStringLiteral("squatter"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(0x7777)));
        const QString log = shared + QStringLiteral("/squatter.log");
        const QString pidFile = shared + QStringLiteral("/squatter.pid");
        // Our "server" starts the squatter as nobody on the port it was given, waits until it
        // listens, then stays alive without binding anything (the real server would die on the
        // taken address at once, and the start would fail without the owner ever being looked at).
        const QString program = script(QStringLiteral("raced-server"),
                                       takePortFirst(log, pidFile, "setpriv --reuid=65534 --regid=65534 --clear-groups") + "exec sleep 600");
        LlamaServerManager manager;
        configure(manager, m_base);
        manager.setPortRange(m_base, m_base);
        manager.setServerProgram(program);
        // long enough for several health checks that the squatter answers
        manager.setReadyTimeout(4000);
        // the log says what happened, not only the error's time-out
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^LlamaServer: port %1 answers but is held by another program$")
                                                                  .arg(m_base)));
        const Result<void> started = offThread([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        const PortHolder squatter(pidFile);
        QFile squatterLog(log);
        QVERIFY(squatterLog.open(QIODevice::ReadOnly));
        const QByteArray logged = squatterLog.readAll();
        QVERIFY2(logged.contains("start port=" + QByteArray::number(m_base)), logged.constData());
        QVERIFY2(!started.ok(), "the start took the squatter for our server");

        LlamaProvider provider([&manager] { return manager.endpoint(); });
        const Result<QString> answer = offThread([&] {
            return provider.generateChatBlocking(QStringLiteral("Be brief."), QStringLiteral("the secret transcript"), 50);
        });
        QVERIFY(!answer.ok());
        squatterLog.seek(0);
        const QByteArray after = squatterLog.readAll();
        QVERIFY2(!after.contains("completion"), after.constData());
        QVERIFY(!QFile::exists(log + QStringLiteral(".prompts")));
        manager.stopServer();
    }

    void productPortRange()
    {
        LlamaServerManager manager;
        manager.setServerProgram(QStringLiteral(QUILM_LLAMA_SERVER));
        manager.setContextSize(testContext);
        manager.setThreads(1);
        QVERIFY(manager.startServer(QStringLiteral(QUILM_TEST_GGUF)).ok());
        const int port = manager.baseURL().port();
        QVERIFY2(port >= 8190 && port <= 8199, qPrintable(QString::number(port)));
        manager.stopServer();
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("withinMs");
        QTest::newRow("no program") << QStringLiteral("/nonexistent/llama-server") << QStringLiteral(QUILM_TEST_GGUF)
                                    << "llama-server not found" << 5000;
        QTest::newRow("missing model: exits at once") << QStringLiteral(QUILM_LLAMA_SERVER) << QStringLiteral("/nonexistent.gguf")
                                                      << "Server startup timeout (30s)" << 10000;
        QTest::newRow("empty model path") << QStringLiteral(QUILM_LLAMA_SERVER) << QString() << "No model file given for llama-server" << 5000;
        QTest::newRow("blank model path") << QStringLiteral(QUILM_LLAMA_SERVER) << QStringLiteral("  ") << "No model file given for llama-server" << 5000;
        QTest::newRow("never healthy, ignores SIGTERM") << QStringLiteral("never-healthy") << QStringLiteral(QUILM_TEST_GGUF)
                                                        << "Server startup timeout (30s)" << 10000;
    }

    void startFailures()
    {
        QFETCH(QString, program);
        QFETCH(QString, model);
        QFETCH(QString, message);
        QFETCH(int, withinMs);
        if (program == QLatin1String("never-healthy"))
            program = script(program, "trap '' TERM\nwhile :; do sleep 1; done");
        LlamaServerManager manager;
        configure(manager, m_base);
        manager.setServerProgram(program);
        manager.setReadyTimeout(2000);
        manager.setStopGrace(500);
        QElapsedTimer elapsed;
        elapsed.start();
        const Result<void> started = manager.startServer(model);
        QVERIFY(!started.ok());
        QCOMPARE(started.error().message, message);
        QVERIFY(elapsed.elapsed() < withinMs);
        manager.stopServer();
    }

    void threadsFitTheUsableProcessors_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QStringList>("expected");
        const int usable = QThread::idealThreadCount(); // the processors this thread may use
        const int machine = int(std::thread::hardware_concurrency());
        const auto count = [](int n) { return QStringList{QStringLiteral("-t"), QString::number(n)}; };
        QTest::newRow("one processor of the machine's") << 1 << QByteArray() << count(1);
        if (machine > 2)
            QTest::newRow("two processors of the machine's") << 2 << QByteArray() << count(2);
        // all of them: the server counts the machine's cores itself
        if (usable == machine)
            QTest::newRow("every processor") << usable << QByteArray() << QStringList();
        QTest::newRow("the environment names a count") << 1 << QByteArray("3") << count(3);
        QTest::newRow("the environment names no number") << 1 << QByteArray("many") << count(1);
    }

    void threadsFitTheUsableProcessors()
    {
        QFETCH(int, processors);
        QFETCH(QByteArray, environment);
        QFETCH(QStringList, expected);
        const QByteArray savedEnvironment = qgetenv("LLAMA_ARG_THREADS");
        const bool hadEnvironment = qEnvironmentVariableIsSet("LLAMA_ARG_THREADS");
        auto restoreEnvironment = qScopeGuard([&] {
            if (hadEnvironment)
                qputenv("LLAMA_ARG_THREADS", savedEnvironment);
            else
                qunsetenv("LLAMA_ARG_THREADS");
        });
        if (environment.isEmpty())
            qunsetenv("LLAMA_ARG_THREADS");
        else
            qputenv("LLAMA_ARG_THREADS", environment);

        // taskset or a container's cpuset: fewer processors than the machine has
        const ProcessorLimit limit(processors);
        QVERIFY(limit.ok());
        QCOMPARE(QThread::idealThreadCount(), processors);

        // a server that writes down its arguments and exits
        const QString argumentsFile = m_dir.filePath(QStringLiteral("arguments"));
        QFile::remove(argumentsFile);
        LlamaServerManager manager;
        configure(manager, m_base);
        manager.setThreads(0); // the application's own setting
        manager.setServerProgram(script(QStringLiteral("records"), "printf '%s\\n' \"$@\" > '" + argumentsFile.toUtf8() + "'"));
        manager.setReadyTimeout(1000);
        QVERIFY(!manager.startServer(QStringLiteral(QUILM_TEST_GGUF)).ok());
        manager.stopServer();
        QFile recorded(argumentsFile);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QStringList arguments = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // the server's own arguments come first, in their order; the count follows them
        const int context = arguments.indexOf(QStringLiteral("-c"));
        QVERIFY2(context > 0, qPrintable(arguments.join(QLatin1Char(' '))));
        QCOMPARE(arguments.value(context + 1), QString::number(testContext));
        const int count = arguments.indexOf(QStringLiteral("-t"));
        QVERIFY2(count < 0 || count > context + 1, qPrintable(arguments.join(QLatin1Char(' '))));
        QCOMPARE(count < 0 ? QStringList() : arguments.mid(count, 2), expected);
    }

    void startsTakeTurnsAndStopCancelsAStart()
    {
        LlamaServerManager manager;
        configure(manager, m_base);
        auto a = QtConcurrent::run([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        auto b = QtConcurrent::run([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        QTRY_VERIFY_WITH_TIMEOUT(a.isFinished() && b.isFinished(), 60000);
        QVERIFY(a.result().ok() && b.result().ok());
        QCOMPARE(serverChildren(), 1);
        manager.stopServer();

        // the quit does not wait out a start that hangs
        manager.setServerProgram(script(QStringLiteral("hangs"), "exec sleep 60"));
        auto hanging = QtConcurrent::run([&] { return manager.startServer(QStringLiteral(QUILM_TEST_GGUF)); });
        QTRY_VERIFY_WITH_TIMEOUT(manager.serverPid() != 0, 5000);
        const qint64 pid = manager.serverPid();
        QElapsedTimer elapsed;
        elapsed.start();
        manager.stopServer();
        QVERIFY(elapsed.elapsed() < 5000);
        QTRY_VERIFY(hanging.isFinished());
        QCOMPARE(hanging.result().error().kind, Error::Kind::Cancelled);
        QVERIFY(processGone(pid));
    }

    void serverDiesWithUs()
    {
        // A run of ours killed outright takes its server along (the parent-death signal).
        const QString pidFile = m_dir.filePath(QStringLiteral("child.pid"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TST_SERVER_CHILD_PIDFILE"), pidFile);
        env.insert(QStringLiteral("TST_SERVER_CHILD_PORT"), QString::number(m_base));
        env.insert(QStringLiteral("TST_SERVER_CHILD_PROGRAM"), script(QStringLiteral("idle"), "exec sleep 120"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 10000);
        QFile record(pidFile);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const qint64 server = QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("pid")).toInteger();
        QVERIFY(server > 0);
        QVERIFY(!processGone(server));
        child.kill();
        QVERIFY(child.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(server), 5000);
    }
};

int main(int argc, char **argv)
{
    // The child of serverDiesWithUs: starts a server that never gets healthy and waits to be killed.
    if (qEnvironmentVariableIsSet("TST_SERVER_CHILD_PIDFILE")) {
        QCoreApplication app(argc, argv);
        LlamaServerManager manager;
        const int base = qEnvironmentVariableIntValue("TST_SERVER_CHILD_PORT");
        manager.setPortRange(base, base + 9);
        manager.setServerProgram(qEnvironmentVariable("TST_SERVER_CHILD_PROGRAM"));
        manager.setPidFilePath(qEnvironmentVariable("TST_SERVER_CHILD_PIDFILE"));
        manager.setReadyTimeout(120000);
        (void)manager.startServer(QStringLiteral("/dev/null"));
        return 1;
    }
    QCoreApplication app(argc, argv);
    TstLlamaServer test;
    return TestSupport::testEnded(QTest::qExec(&test, argc, argv));
}

#include "tst_llamaserver.moc"
