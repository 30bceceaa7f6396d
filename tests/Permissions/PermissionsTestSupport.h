#pragma once

#include <QFuture>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace PermissionsTest {

/** @brief Runs the event loop (deferred deletes included) until @p future finishes or the time is up. */
template<class T>
bool waitFor(const QFuture<T> &future, int timeoutMs = 15000)
{
    return QTest::qWaitFor([&future] { return future.isFinished(); }, timeoutMs);
}

/**
 * @brief Writes an executable @p name into @p dir that appends its arguments as one line to
 * @p dir/<name>.log and exits.
 */
bool writeRecordingProgram(const QString &dir, const QString &name);

/**
 * @brief The secret stored in the Secret Service under (@p service, @p key), read with
 * secret-tool, independently of QtKeychain; none when there is no such item.
 */
std::optional<QString> keyringSecret(const QString &service, const QString &key);
/** @brief How many Secret Service items carry (@p service, @p key). */
int keyringItemCount(const QString &service, const QString &key);

/** @brief The lines the recording program @p name wrote so far. */
QStringList recordedRuns(const QString &dir, const QString &name);

/** @brief Records every message logged while it lives (and still passes them on). */
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    /** @brief Stops recording early. */
    void stop();
    [[nodiscard]] const QStringList &messages() const;

private:
    bool m_active = true;
};

/**
 * @brief A PulseAudio server of the test's own, with no devices, so tests can add and remove
 * devices without disturbing the session's. PULSE_SERVER points at it while it lives.
 */
class PrivatePulseServer
{
public:
    PrivatePulseServer();
    ~PrivatePulseServer();

    [[nodiscard]] bool isRunning() const { return m_running; }
    /** @brief pactl against this server; the module index for load-module, -1 on failure. */
    int loadModule(const QStringList &arguments);
    bool unloadModule(int index);

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_previousServer;
    bool m_running = false;
};

} // namespace PermissionsTest
