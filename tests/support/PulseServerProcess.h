#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

/**
 * @brief A PulseAudio server of the test's own with the session's virtual devices (the default
 * sink "virt_speaker", the default source "virt_mic" fed through the sink "virt_mic_sink"), that
 * the test can kill (SIGKILL, as a crash) and start again on the same socket: an application
 * pointed at it (environment()) sees its audio server die and come back. It leaves the session's
 * own server alone.
 */
class PulseServerProcess
{
public:
    PulseServerProcess();
    ~PulseServerProcess();
    PulseServerProcess(const PulseServerProcess &) = delete;
    PulseServerProcess &operator=(const PulseServerProcess &) = delete;

    /** @brief Starts the server and waits until it answers with its devices in place. */
    bool start();
    /** @brief Kills the server with SIGKILL and waits until it is gone. */
    bool kill();
    [[nodiscard]] bool isRunning() const { return m_server.state() == QProcess::Running; }
    /** @brief "unix:<socket>", the value of PULSE_SERVER for its clients. */
    [[nodiscard]] QString address() const;
    /** @brief The system environment with PULSE_SERVER pointing at this server. */
    [[nodiscard]] QProcessEnvironment environment() const;
    /** @brief Runs a PulseAudio client program (pactl, paplay) against this server; its exit code. */
    int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr, int timeoutMs = 30000) const;
    /** @brief What the server printed (for failure messages). */
    [[nodiscard]] QByteArray log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};
