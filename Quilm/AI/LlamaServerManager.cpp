#include "LlamaServerManager.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "InstallLayout.h"
#include "LoopbackHttp.h"
#include "LoopbackListener.h"
#include "ProcessInfo.h"
#include "PromptText.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

QByteArray freshApiKey()
{
    // 256 bits from the system's random source, as hex: unguessable by anything else on the machine.
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    return raw.toHex();
}

bool portBindable(int port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, quint16(port));
}

} // namespace

LlamaServerManager::LlamaServerManager() = default;

LlamaServerManager *LlamaServerManager::makeShared()
{
    auto *manager = new LlamaServerManager;
    // The same record the start-up clean-up reads, so a server of a crashed run is ended next time.
    manager->setPidFilePath(QDir(AppDataFolder::quilmApplicationSupport()).filePath(QStringLiteral("llama-server.pid")));
    return manager;
}

LlamaServerManager::~LlamaServerManager()
{
    stopServer();
    {
        std::lock_guard lock(m_jobsMutex);
        m_quit = true;
    }
    m_jobsChanged.notify_all();
    if (m_supervisor)
        m_supervisor->wait();
}

QString LlamaServerManager::findServerProgram()
{
    // Another build of the server named by the user's own environment (the window tests run a
    // stand-in this way); nothing else changes.
    const QString named = qEnvironmentVariable("QUILM_LLAMA_SERVER_PROGRAM");
    if (!named.isEmpty())
        return QFileInfo(named).isExecutable() ? named : QString();
    const QString shipped = InstallLayout::privateFile(QStringLiteral("llama-server"));
    if (QFileInfo(shipped).isExecutable())
        return shipped;
    return {};
}

void LlamaServerManager::setPortRange(int first, int last)
{
    std::lock_guard lock(m_state);
    m_firstPort = first;
    m_lastPort = last;
    m_port = first;
}

void LlamaServerManager::setServerProgram(const QString &path)
{
    std::lock_guard lock(m_state);
    m_program = path;
}

void LlamaServerManager::setMonitorInterval(int ms)
{
    std::lock_guard lock(m_state);
    m_monitorIntervalMs = ms;
}

void LlamaServerManager::setReadyTimeout(int ms)
{
    std::lock_guard lock(m_state);
    m_readyTimeoutMs = ms;
}

void LlamaServerManager::setStopGrace(int ms)
{
    std::lock_guard lock(m_state);
    m_stopGraceMs = ms;
}

void LlamaServerManager::setUnresponsiveLimit(int ms)
{
    std::lock_guard lock(m_state);
    m_unresponsiveLimitMs = ms;
}

void LlamaServerManager::setContextSize(int tokens)
{
    std::lock_guard lock(m_state);
    m_contextSize = tokens;
}

void LlamaServerManager::setThreads(int threads)
{
    std::lock_guard lock(m_state);
    m_threads = threads;
}

int LlamaServerManager::defaultThreads()
{
    // A count named in LLAMA_ARG_THREADS is passed on: the server's environment is cleared of its
    // LLAMA_ARG_ settings (see launch), so it would not see it there.
    bool named = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("LLAMA_ARG_THREADS", &named);
    if (named && fromEnvironment > 0)
        return fromEnvironment;
    // Left alone, the server takes the machine's cores whatever this process may use (a taskset, a
    // container's cpuset). Its compute threads meet at a spinning barrier at every step, so more of
    // them than usable processors stalls generation: 247 tokens of the test model took 87.8 s on
    // its default count with 4 of 8 processors usable, against 0.75 s on 4 threads.
    const int processors = std::max(QThread::idealThreadCount(), 1);
    return processors < int(std::thread::hardware_concurrency()) ? processors : 0;
}

void LlamaServerManager::setPidFilePath(const QString &path)
{
    std::lock_guard lock(m_state);
    m_pidFilePath = path;
}

QUrl LlamaServerManager::baseURL() const
{
    std::lock_guard lock(m_state);
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

LlamaEndpoint LlamaServerManager::endpoint() const
{
    std::lock_guard lock(m_state);
    const qint64 pid = m_exited ? 0 : m_pid;
    return {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)), m_apiKey, pid, true,
            pid != 0 && pid == m_contextPid ? m_contextTokens : 0};
}

qint64 LlamaServerManager::serverPid() const
{
    std::lock_guard lock(m_state);
    return m_exited ? 0 : m_pid;
}

QString LlamaServerManager::currentModelPath() const
{
    std::lock_guard lock(m_state);
    return m_modelPath;
}

bool LlamaServerManager::processRunningLocked()
{
    if (m_pid == 0 || m_exited)
        return false;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_t(m_pid), &status, WNOHANG);
    if (reaped == pid_t(m_pid) || (reaped < 0 && errno == ECHILD)) {
        m_exited = true;
        return false;
    }
    return true;
}

bool LlamaServerManager::waitForExit(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        {
            std::lock_guard lock(m_state);
            if (!processRunningLocked())
                return true;
        }
        if (elapsed.elapsed() >= ms)
            return false;
        QThread::msleep(20);
    }
}

bool LlamaServerManager::healthCheck(const QUrl &base, int timeoutMs) const
{
    QUrl url = base;
    url.setPath(QStringLiteral("/health"));
    const LoopbackHttp::Response response = LoopbackHttp::request("GET", url, {}, {}, timeoutMs);
    if (!response.transportOk || response.status != 200)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (!doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return false;
    }
    return object.value(QStringLiteral("status")).toString() == QStringLiteral("ok");
}

bool LlamaServerManager::isHealthy()
{
    QUrl base;
    {
        std::lock_guard lock(m_state);
        if (!processRunningLocked())
            return false;
        base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    }
    return healthCheck(base, 2000);
}

Result<int> LlamaServerManager::findAvailablePort()
{
    int first, last;
    {
        std::lock_guard lock(m_state);
        first = m_firstPort;
        last = m_lastPort;
    }
    for (int port = first; port <= last; ++port) {
        const LoopbackHttp::Response probe =
            LoopbackHttp::request("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port)), {}, {}, 500);
        if (probe.transportOk)
            continue;
        // A listener that is not an HTTP server would make the launch fail: the port must be ours to bind.
        if (!portBindable(port))
            continue;
        return port;
    }
    return LlamaServerError::noAvailablePort();
}

Result<void> LlamaServerManager::startServer(const QString &modelPath)
{
    std::lock_guard start(m_startMutex);
    return startLocked(modelPath);
}

Result<void> LlamaServerManager::startLocked(const QString &modelPath)
{
    const int generation = m_stopGeneration.load();
    if (m_startsRefused.load())
        return Error{Error::Kind::Cancelled, QStringLiteral("cancelled"), QStringLiteral("Server start cancelled: quitting")};
    if (modelPath.trimmed().isEmpty())
        return LlamaServerError::noModel();
    bool stopFirst = false;
    bool sameModel = false;
    QUrl runningBase;
    {
        std::lock_guard lock(m_state);
        if (processRunningLocked()) {
            sameModel = m_modelPath == modelPath;
            stopFirst = !sameModel;
            runningBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        }
    }
    // A server that has just died (killed, crashed) closes its socket a moment before the kernel
    // lets it be reaped: its threads are still exiting. Taking it for running would hand out a
    // provider to a dead port, so an unanswering server of the same model is given that moment.
    if (sameModel && (healthCheck(runningBase, 2000) || !waitForExit(1000)))
        return {};
    if (stopFirst)
        stopLocked();

    // Another program (often a second Quilm starting its own server) may bind the port between our
    // look at it and the server's bind: the server then exits at once, and the next free port is tried.
    for (int attempt = 1;; ++attempt) {
        bool portLost = false;
        const Result<void> started = launchAndWait(modelPath, generation, &portLost);
        if (started || !portLost || attempt == portAttempts)
            return started;
        qCWarning(AppLogger::llm()).noquote() << QStringLiteral("LlamaServer: trying another port (attempt %1 of %2)")
                                                     .arg(attempt + 1)
                                                     .arg(portAttempts);
    }
}

Result<void> LlamaServerManager::launchAndWait(const QString &modelPath, int generation, bool *portLost)
{
    const Result<int> port = findAvailablePort();
    if (!port)
        return port.error();
    QString program;
    int context;
    int threads;
    {
        std::lock_guard lock(m_state);
        m_port = *port;
        context = m_contextSize;
        threads = m_threads;
        program = m_program.isEmpty() ? findServerProgram() : m_program;
    }
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return LlamaServerError::binaryNotFound();

    QStringList arguments{
        QStringLiteral("-m"),        modelPath,
        QStringLiteral("--port"),    QString::number(*port),
        QStringLiteral("--device"),  QStringLiteral("none"),
        QStringLiteral("-ngl"),      QStringLiteral("0"),
        QStringLiteral("--log-disable"),
        QStringLiteral("--host"),    QStringLiteral("127.0.0.1"),
        QStringLiteral("-c"),        QString::number(context),
        // Any local user can connect to the port: connections that never finish their request
        // would otherwise hold a descriptor and a thread each for the default hour. The timeout
        // bounds the request line and headers as a whole and each wait on the socket (for more
        // of the body, for room to write the answer), never the generation in between; our
        // client sends a request at once and reads the answer as it comes.
        QStringLiteral("--timeout"), QStringLiteral("15"),
    };
    if (threads <= 0)
        threads = defaultThreads();
    if (threads > 0)
        arguments << QStringLiteral("-t") << QString::number(threads);
    const QByteArray apiKey = freshApiKey();
    Result<qint64> launched = LlamaServerError::binaryNotFound();
    runOnSupervisor([&] { launched = launch(program, arguments, apiKey); });
    if (!launched)
        return launched.error();

    QString pidFile;
    {
        std::lock_guard lock(m_state);
        m_pid = *launched;
        m_exited = false;
        m_modelPath = modelPath;
        m_apiKey = apiKey;
        pidFile = m_pidFilePath;
    }
    if (!pidFile.isEmpty())
        ServerPidFile(pidFile).record(*launched);
    qCInfo(AppLogger::llm()).noquote() << QStringLiteral("LlamaServer: Started PID %1 on port %2").arg(*launched).arg(*port);

    const Result<void> ready = waitForReady(generation, portLost);
    if (!ready)
        return ready;
    {
        std::lock_guard lock(m_state);
        m_monitoring = true;
        m_unhealthySince.reset();
    }
    return {};
}

Result<void> LlamaServerManager::waitForReady(int generation, bool *portLost)
{
    int timeoutMs;
    {
        std::lock_guard lock(m_state);
        timeoutMs = m_readyTimeoutMs;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    int checks = 1;
    while (elapsed.elapsed() < timeoutMs) {
        qint64 pid = 0;
        int port = 0;
        {
            std::lock_guard lock(m_state);
            pid = m_pid;
            port = m_port;
        }
        // Healthy is not enough: another local user may have taken the port before our server
        // bound it, and answer for it. Ready only once the port's listener is our child's socket.
        if (isHealthy()) {
            if (LoopbackListener::isOnlyListener(pid, port)) {
                qCInfo(AppLogger::llm()).noquote() << QStringLiteral("LlamaServer: Ready after %1 health checks").arg(checks);
                readContext(pid);
                return {};
            }
            qCWarning(AppLogger::llm()).noquote()
                << QStringLiteral("LlamaServer: port %1 answers but is held by another program").arg(port);
        }
        bool exited = false;
        {
            std::lock_guard lock(m_state);
            exited = !processRunningLocked();
        }
        if (exited) {
            // Said as it happened: the error's own text names the time-out, which did not run out.
            const bool taken = !LoopbackListener::listenersFor(port).isEmpty();
            *portLost = taken;
            qCWarning(AppLogger::llm()).noquote()
                << (taken ? QStringLiteral("LlamaServer: PID %1 exited before it was ready: port %2 is held by another program")
                                .arg(pid)
                                .arg(port)
                          : QStringLiteral("LlamaServer: PID %1 exited before it was ready (after %2 ms)").arg(pid).arg(elapsed.elapsed()));
            return LlamaServerError::startupTimeout();
        }
        // A stop asked for while we wait (the quit, most often) ends the start at once.
        if (m_stopGeneration.load() != generation) {
            stopLocked();
            return Error{Error::Kind::Cancelled, QStringLiteral("cancelled"), QStringLiteral("Server start cancelled")};
        }
        QThread::msleep(500);
        ++checks;
    }
    stopLocked();
    return LlamaServerError::startupTimeout();
}

void LlamaServerManager::readContext(qint64 pid)
{
    // Asked once a start: the model may hold less than the context asked for (its training
    // context caps it), and the prompts must fit what it holds.
    const std::optional<int> tokens = LlamaProvider::readContextTokens(endpoint());
    if (tokens)
        qCInfo(AppLogger::llm()).noquote() << QStringLiteral("LlamaServer: %1 tokens of context a request").arg(*tokens);
    else
        qCWarning(AppLogger::llm()).noquote()
            << QStringLiteral("LlamaServer: the server did not say its context: prompts are sized for %1 tokens")
                   .arg(PromptText::contextTokens);
    std::lock_guard lock(m_state);
    m_contextPid = pid;
    m_contextTokens = tokens.value_or(0);
}

void LlamaServerManager::refuseStarts()
{
    // The flag first: a start that reads the old generation after this sees the flag, one that read
    // it before sees the generation change while it waits for readiness.
    m_startsRefused.store(true);
    m_stopGeneration.fetch_add(1);
    // Nothing of a server matters once we quit: one busy with a generation, which ignores SIGTERM,
    // is killed after a short grace, well inside the quit's bound.
    std::lock_guard lock(m_state);
    m_stopGraceMs = std::min(m_stopGraceMs, quitStopGraceMs);
}

void LlamaServerManager::stopServer()
{
    m_stopGeneration.fetch_add(1);
    std::lock_guard start(m_startMutex);
    stopLocked();
}

void LlamaServerManager::stopLocked()
{
    qint64 pid = 0;
    int graceMs;
    QString pidFile;
    {
        std::lock_guard lock(m_state);
        m_monitoring = false;
        if (processRunningLocked())
            pid = m_pid;
        graceMs = m_stopGraceMs;
        pidFile = m_pidFilePath;
    }
    if (pid != 0) {
        ::kill(pid_t(pid), SIGTERM);
        QElapsedTimer elapsed;
        elapsed.start();
        bool ended = false;
        int status = 0;
        while (elapsed.elapsed() < graceMs) {
            if (::waitpid(pid_t(pid), &status, WNOHANG) != 0) {
                ended = true;
                break;
            }
            QThread::msleep(100);
        }
        if (!ended) {
            // A server in the middle of a generation does not end on SIGTERM.
            ::kill(pid_t(pid), SIGKILL);
            ::waitpid(pid_t(pid), &status, 0);
        }
        qCInfo(AppLogger::llm()).noquote() << QStringLiteral("LlamaServer: Stopped PID %1").arg(pid);
    }
    if (!pidFile.isEmpty())
        ServerPidFile(pidFile).clear();
    std::lock_guard lock(m_state);
    m_pid = 0;
    m_exited = false;
    m_modelPath.clear();
    m_apiKey.clear();
}

Result<qint64> LlamaServerManager::launch(const QString &program, const QStringList &arguments, const QByteArray &apiKey)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    const QByteArray programPath = QFile::encodeName(program);
    QList<QByteArray> argStore{programPath};
    for (const QString &a : arguments)
        argStore.append(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The key goes through the environment, which only our own user can read, not the command line.
    const QByteArray libDir = QFile::encodeName(QFileInfo(program).absolutePath());
    QList<QByteArray> envStore;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("LD_LIBRARY_PATH=") || entry.startsWith("LLAMA_API_KEY=") || entry.startsWith("LLAMA_ARG_"))
            continue;
        envStore.append(entry);
    }
    envStore.append("LD_LIBRARY_PATH=" + libDir);
    envStore.append("LLAMA_API_KEY=" + apiKey);
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return LlamaServerError::binaryNotFound();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return LlamaServerError::binaryNotFound();
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp.data());
        const int err = errno;
        [[maybe_unused]] const ssize_t n = ::write(errorPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return LlamaServerError::binaryNotFound();
    }
    return qint64(pid);
}

void LlamaServerManager::runOnSupervisor(const std::function<void()> &job)
{
    std::promise<void> done;
    {
        std::unique_lock lock(m_jobsMutex);
        if (m_supervisor && QThread::currentThread() == m_supervisor.get()) {
            lock.unlock();
            job();
            return;
        }
        if (!m_supervisor) {
            m_supervisor.reset(QThread::create([this] { supervisorLoop(); }));
            m_supervisor->setObjectName(QStringLiteral("llama-server supervisor"));
            m_supervisor->start();
        }
        m_jobs.push_back([&] {
            job();
            done.set_value();
        });
    }
    m_jobsChanged.notify_all();
    done.get_future().wait();
}

void LlamaServerManager::supervisorLoop()
{
    auto lastTick = std::chrono::steady_clock::now();
    std::unique_lock lock(m_jobsMutex);
    for (;;) {
        int intervalMs;
        {
            std::lock_guard state(m_state);
            intervalMs = m_monitorIntervalMs;
        }
        const auto due = lastTick + std::chrono::milliseconds(intervalMs);
        m_jobsChanged.wait_until(lock, due, [this] { return m_quit || !m_jobs.empty(); });
        if (m_quit)
            return;
        if (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        lastTick = std::chrono::steady_clock::now();
        lock.unlock();
        monitorTick();
        lock.lock();
    }
}

void LlamaServerManager::monitorTick()
{
    {
        std::lock_guard lock(m_state);
        if (!m_monitoring)
            return;
    }
    if (isHealthy()) {
        std::lock_guard lock(m_state);
        m_unhealthySince.reset();
        return;
    }
    // A start or stop in progress owns the server; the next tick looks again.
    std::unique_lock start(m_startMutex, std::try_to_lock);
    if (!start.owns_lock())
        return;
    QString modelPath;
    {
        std::lock_guard lock(m_state);
        if (!m_monitoring || m_modelPath.isEmpty())
            return;
        // A process that still runs but does not answer is given the unresponsive limit (a server
        // busy with a generation still answers its health checks); after that it is hung and replaced.
        if (processRunningLocked()) {
            const auto now = std::chrono::steady_clock::now();
            if (!m_unhealthySince)
                m_unhealthySince = now;
            const auto silentMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_unhealthySince).count();
            if (silentMs < m_unresponsiveLimitMs)
                return;
            qCCritical(AppLogger::llm()).noquote()
                << QStringLiteral("LlamaServer: PID %1 has not answered its health checks for %2 s").arg(m_pid).arg(silentMs / 1000);
        }
        m_unhealthySince.reset();
        modelPath = m_modelPath;
    }
    qCCritical(AppLogger::llm()).noquote() << "LlamaServer: Auto-restarting...";
    stopLocked();
    const Result<void> restarted = startLocked(modelPath);
    if (!restarted)
        qCWarning(AppLogger::llm()).noquote() << "LlamaServer: Restart failed:" << restarted.error().message;
}
