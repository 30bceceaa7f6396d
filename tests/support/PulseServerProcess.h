#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

/**
 * @brief An audio server of the test's own with the session's virtual devices (the default
 * sink "virt_speaker", the default source "virt_mic" fed through the sink "virt_mic_sink"), that
 * the test can kill (SIGKILL, as a crash) and start again on the same socket: an application
 * pointed at it (environment()) sees its audio server die and come back. It leaves the session's
 * own server alone.
 *
 * The server is the session's kind (QUILM_AUDIO_SERVER): PulseAudio, or PipeWire with WirePlumber
 * and pipewire-pulse in a runtime folder of their own.
 */
class PulseServerProcess
{
public:
    enum class Kind {
        PulseAudio,
        PipeWire,
    };
    /** @brief What a start loads: the virtual devices, or nothing (devices that come later). */
    enum class Devices {
        Loaded,
        None,
    };

    PulseServerProcess();
    ~PulseServerProcess();
    PulseServerProcess(const PulseServerProcess &) = delete;
    PulseServerProcess &operator=(const PulseServerProcess &) = delete;

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString kindName() const { return m_kind == Kind::PipeWire ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio"); }

    /**
     * @brief Starts the server and waits until it answers; with Devices::Loaded also until its
     * devices are in place. With Devices::None the server answers with none of the virtual devices
     * (PipeWire's session manager makes its stand-in output "auto_null").
     */
    bool start(Devices devices = Devices::Loaded);
    /** @brief Kills the server (every process of it) with SIGKILL and waits until it is gone. */
    bool kill();
    [[nodiscard]] bool isRunning() const;
    /** @brief Loads the speaker "virt_speaker" and makes it the default sink; waits for its monitor. */
    bool loadSpeaker();
    /** @brief Loads the microphone "virt_mic" (fed through "virt_mic_sink") and makes it the default source. */
    bool loadMicrophone();
    /** @brief "unix:<socket>", the value of PULSE_SERVER for its clients. */
    [[nodiscard]] QString address() const;
    /** @brief The system environment with PULSE_SERVER pointing at this server. */
    [[nodiscard]] QProcessEnvironment environment() const;
    /** @brief Runs a PulseAudio client program (pactl, paplay) against this server; its exit code. */
    int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr, int timeoutMs = 30000) const;
    /** @brief What the server printed (for failure messages). */
    [[nodiscard]] QByteArray log() const;

private:
    bool startPulseAudio(Devices devices);
    bool startPipeWire(Devices devices);
    bool startProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, const QString &logName);
    /** Runs pactl against the server; its words go to the log when it fails. */
    bool pactl(const QStringList &arguments) const;
    bool setDefault(const QString &command, const QString &device) const;
    [[nodiscard]] bool listed(const char *kind, const QByteArray &name) const;
    [[nodiscard]] bool answers() const;

    Kind m_kind;
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
