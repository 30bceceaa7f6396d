#pragma once

#include "LlamaProvider.h"
#include "Result.h"
#include "SharedInstance.h"

#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

/** @brief The errors of the server supervisor, with their fixed English descriptions. */
namespace LlamaServerError {
[[nodiscard]] inline Error binaryNotFound()
{
    return {Error::Kind::NotFound, QStringLiteral("binaryNotFound"), QStringLiteral("llama-server not found")};
}
[[nodiscard]] inline Error startupTimeout()
{
    return {Error::Kind::Process, QStringLiteral("startupTimeout"), QStringLiteral("Server startup timeout (30s)")};
}
/** Without a model file llama-server runs as a model-less router that answers every completion with 400. */
[[nodiscard]] inline Error noModel()
{
    return {Error::Kind::InvalidInput, QStringLiteral("noModel"), QStringLiteral("No model file given for llama-server")};
}
[[nodiscard]] inline Error noAvailablePort()
{
    return {Error::Kind::Unavailable, QStringLiteral("noAvailablePort"), QStringLiteral("No available port 8190-8199")};
}
} // namespace LlamaServerError

/**
 * @brief The one supervisor of the local llama-server child process: finds the program beside the
 * executable, picks a free loopback port, launches the server with a model file and a fresh API
 * key, waits until it is healthy, restarts it when its process dies or when it stops answering its
 * health checks for longer than the unresponsive limit (alive but hung), and stops it.
 *
 * All calls are blocking and thread-safe; callers run them off the GUI thread. Starts and stops
 * take turns: a second start waits for the first, so two servers never run side by side. The
 * server is launched from one long-lived thread of the supervisor, because the kernel's
 * parent-death signal, which ends the server when Quilm dies, follows the launching thread.
 */
class LlamaServerManager : public SharedInstance<LlamaServerManager>
{
public:
    LlamaServerManager();
    ~LlamaServerManager();
    LlamaServerManager(const LlamaServerManager &) = delete;
    LlamaServerManager &operator=(const LlamaServerManager &) = delete;

    /**
     * @brief Makes a server run with @p modelPath; returns once it is healthy. An empty path is
     * refused (LlamaServerError::noModel) and leaves a running server as it is.
     */
    Result<void> startServer(const QString &modelPath);
    /** @brief Ends the monitor's watch and the server process; forgets the model path. */
    void stopServer();
    /**
     * @brief From now on no server starts (the application is quitting): a start in progress ends
     * with its process, later ones fail at once, and a stop waits only quitStopGraceMs before it
     * kills. Returns at once; stopServer() ends a running one.
     */
    void refuseStarts();
    /** @brief Whether the server process runs and answers its health check. */
    [[nodiscard]] bool isHealthy();

    /** @brief "http://127.0.0.1:<port>" of the current or last launch. */
    [[nodiscard]] QUrl baseURL() const;
    /**
     * @brief The address and the key of the current launch, read by providers at each request,
     * with the context the server said it holds when it became ready.
     */
    [[nodiscard]] LlamaEndpoint endpoint() const;
    /** @brief Process id of the recorded server, 0 when none. */
    [[nodiscard]] qint64 serverPid() const;
    [[nodiscard]] QString currentModelPath() const;

    /**
     * @brief The server program: the one QUILM_LLAMA_SERVER_PROGRAM names when set, else the one
     * shipped in the package's private folder (InstallLayout: "../lib/quilm" from the executable).
     */
    [[nodiscard]] static QString findServerProgram();
    /**
     * @brief The threads a server gets unless told otherwise: the count named in LLAMA_ARG_THREADS;
     * else, when this process may use fewer processors than the machine has (its affinity), that
     * many; else 0, the server's own choice (the machine's cores). The compute threads meet at a
     * spinning barrier at every step, so more of them than usable processors stalls generation.
     */
    [[nodiscard]] static int defaultThreads();

    // Settings of the supervisor; the defaults are the product's, tests narrow them.
    void setPortRange(int first, int last);
    void setServerProgram(const QString &path);
    void setMonitorInterval(int ms);
    void setReadyTimeout(int ms);
    void setStopGrace(int ms);
    /** @brief How long a running server may fail its health checks before it is replaced (default 30 s). */
    void setUnresponsiveLimit(int ms);
    /** @brief Tokens of context the server reserves (default contextSize). */
    void setContextSize(int tokens);
    /** @brief Generation threads; 0 (the default) passes defaultThreads(). */
    void setThreads(int threads);
    /** @brief Where the running server is recorded, so a later run can end it after a crash. */
    void setPidFilePath(const QString &path);

    static constexpr int basePort = 8190;
    static constexpr int maxPort = 8199;
    /** @brief How many ports a start tries when the one it chose is taken before the server binds it. */
    static constexpr int portAttempts = 3;
    /** @brief Context tokens: the largest prompt the AI features build plus the 1000 generated. */
    static constexpr int contextSize = 8192;
    /** @brief The grace of a stop once starts are refused (the quit): then SIGKILL. */
    static constexpr int quitStopGraceMs = 1000;

private:
    friend class SharedInstance<LlamaServerManager>;
    static LlamaServerManager *makeShared();
    Result<void> startLocked(const QString &modelPath);
    void stopLocked();
    bool processRunningLocked();
    // True once the server's process has ended (and is reaped) within ms.
    bool waitForExit(int ms);
    bool healthCheck(const QUrl &base, int timeoutMs) const;
    Result<int> findAvailablePort();
    /** @brief One launch on a free port and the wait for its health; @p portLost when another program took the port. */
    Result<void> launchAndWait(const QString &modelPath, int generation, bool *portLost);
    Result<void> waitForReady(int generation, bool *portLost);
    void readContext(qint64 pid);
    Result<qint64> launch(const QString &program, const QStringList &arguments, const QByteArray &apiKey);
    void runOnSupervisor(const std::function<void()> &job);
    void supervisorLoop();
    void monitorTick();

    std::mutex m_startMutex; // one start or stop at a time
    mutable std::mutex m_state;
    qint64 m_pid = 0;
    bool m_exited = false;
    QString m_modelPath;
    int m_port = basePort;
    QByteArray m_apiKey;
    // The context the server of process m_contextPid said it holds (0: it did not say).
    qint64 m_contextPid = 0;
    int m_contextTokens = 0;
    bool m_monitoring = false;
    std::atomic<int> m_stopGeneration{0};
    std::atomic<bool> m_startsRefused{false};
    std::optional<std::chrono::steady_clock::time_point> m_unhealthySince;

    int m_firstPort = basePort;
    int m_lastPort = maxPort;
    QString m_program;
    int m_monitorIntervalMs = 10000;
    int m_readyTimeoutMs = 30000;
    int m_stopGraceMs = 5000;
    int m_unresponsiveLimitMs = 30000;
    int m_contextSize = contextSize;
    int m_threads = 0;
    QString m_pidFilePath;

    std::mutex m_jobsMutex;
    std::condition_variable m_jobsChanged;
    std::deque<std::function<void()>> m_jobs;
    // A QThread, not a bare thread: the health checks run Qt's network stack on it.
    std::unique_ptr<QThread> m_supervisor;
    bool m_quit = false;
};
