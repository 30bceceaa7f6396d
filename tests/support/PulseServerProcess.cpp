#include "PulseServerProcess.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

PulseServerProcess::PulseServerProcess()
{
    // The devices and defaults are set by the start-up script, before the server takes its first
    // client: an application that reconnects at once finds them already there.
    QFile script(m_dir.filePath(QStringLiteral("devices.pa")));
    if (script.open(QIODevice::WriteOnly)) {
        script.write("load-module module-native-protocol-unix socket=" + QFile::encodeName(m_dir.filePath(QStringLiteral("native")))
                     + "\n"
                       "load-module module-null-sink sink_name=virt_speaker rate=48000 channels=2 "
                       "sink_properties=device.description=VirtSpeaker\n"
                       "load-module module-null-sink sink_name=virt_mic_sink rate=48000 channels=1 "
                       "sink_properties=device.description=VirtMicFeed\n"
                       "load-module module-remap-source master=virt_mic_sink.monitor source_name=virt_mic "
                       "source_properties=device.description=VirtMic\n"
                       "set-default-sink virt_speaker\n"
                       "set-default-source virt_mic\n");
    }
    m_server.setProcessChannelMode(QProcess::MergedChannels);
}

PulseServerProcess::~PulseServerProcess()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(2000);
    }
}

QString PulseServerProcess::address() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

QProcessEnvironment PulseServerProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    return env;
}

int PulseServerProcess::run(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs) const
{
    return TestSupport::run(environment(), program, arguments, output, timeoutMs);
}

QByteArray PulseServerProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool PulseServerProcess::start()
{
    if (m_server.state() != QProcess::NotRunning)
        return true;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // The session's server already holds the D-Bus name; this one does without the bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quilm-test-bus"));
    m_server.setProcessEnvironment(env);
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=false"), QStringLiteral("-n"),
                    QStringLiteral("--file=") + m_dir.filePath(QStringLiteral("devices.pa"))});
    if (!m_server.waitForStarted(5000))
        return false;
    return QTest::qWaitFor([this] {
        QByteArray sources;
        return m_server.state() == QProcess::Running
               && run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &sources, 5000) == 0
               && sources.contains("virt_mic");
    }, 20000);
}

bool PulseServerProcess::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return true;
    m_server.kill();
    return m_server.waitForFinished(10000);
}
