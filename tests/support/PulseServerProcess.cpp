/*
 * Runs a private audio server as child processes and drives it through the pactl client. start()
 * takes one of two launch paths, by the kind fixed in the constructor, and both keep their logs
 * and sockets under one temporary folder, so the address survives a kill() and a new start(). A
 * process that has started is not yet taken as ready: each path polls pactl until the server
 * answers and, where devices are wanted, until they are listed. Process output and pactl failures
 * collect in the folder's *.log files, which log() joins.
 */
#include "PulseServerProcess.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// These lists serve both launch paths: PulseAudio's script gets them joined with spaces, pactl
// gets them as separate arguments. A value with a space in it would therefore split in the script.
const QStringList speakerModule{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=virt_speaker"), QStringLiteral("rate=48000"),
                                QStringLiteral("channels=2"), QStringLiteral("sink_properties=device.description=VirtSpeaker")};
const QStringList microphoneFeedModule{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=virt_mic_sink"), QStringLiteral("rate=48000"),
                                       QStringLiteral("channels=1"), QStringLiteral("sink_properties=device.description=VirtMicFeed")};
// The master is the monitor of the feed sink, so virt_mic_sink has to exist before this module
// loads; what is played into that sink is then recorded from virt_mic.
const QStringList microphoneModule{QStringLiteral("module-remap-source"), QStringLiteral("master=virt_mic_sink.monitor"),
                                   QStringLiteral("source_name=virt_mic"), QStringLiteral("source_properties=device.description=VirtMic")};

} // namespace

// Any value other than "pipewire", an unset variable included, selects PulseAudio.
PulseServerProcess::PulseServerProcess()
    : m_kind(qEnvironmentVariable("QUILM_AUDIO_SERVER") == QLatin1String("pipewire") ? Kind::PipeWire : Kind::PulseAudio)
{
}

PulseServerProcess::~PulseServerProcess()
{
    // Last started, first ended: pipewire-pulse and wireplumber go before the pipewire daemon they
    // are clients of.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        // SIGTERM gets 5 seconds before SIGKILL follows; the last wait collects a killed process
        // and returns at once for one that has already ended. The folder goes only later, as m_dir
        // is declared before m_processes and so destroyed after it.
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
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
    QByteArray all;
    // Files come in name order, each cut to its last 4000 bytes, so a long log keeps its newest
    // output.
    for (const QString &name : QDir(m_dir.path()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(m_dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += "== " + name.toUtf8() + "\n" + file.readAll().right(4000) + "\n";
    }
    return all;
}

bool PulseServerProcess::isRunning() const
{
    // std::all_of is true for an empty list, hence the first test. One dead process out of
    // PipeWire's three is enough to count as not running.
    return !m_processes.empty()
           && std::all_of(m_processes.cbegin(), m_processes.cend(), [](const auto &p) { return p->state() == QProcess::Running; });
}

bool PulseServerProcess::pactl(const QStringList &arguments) const
{
    QByteArray output;
    const bool ok = run(QStringLiteral("pactl"), arguments, &output, 10000) == 0;
    // The .log ending makes log() pick this file up along with the servers' own output.
    if (!ok) {
        QFile log(m_dir.filePath(QStringLiteral("pactl.log")));
        if (log.open(QIODevice::Append))
            log.write("pactl " + arguments.join(QLatin1Char(' ')).toUtf8() + ": " + output + "\n");
    }
    return ok;
}

// A refused command is repeated until pactl accepts it or 10 seconds pass; each refusal adds a
// line to pactl.log.
bool PulseServerProcess::setDefault(const QString &command, const QString &device) const
{
    // PipeWire's pulse server sets defaults through its session manager, which may not have
    // answered yet right after a start ("Not supported").
    return QTest::qWaitFor([&] { return pactl({command, device}); }, 10000);
}

bool PulseServerProcess::listed(const char *kind, const QByteArray &name) const
{
    QByteArray list;
    if (run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QString::fromLatin1(kind)}, &list, 5000) != 0)
        return false;
    for (const QByteArray &line : list.split('\n')) {
        // Rows are tab-separated with the index first and the name second. value(1) yields an
        // empty array for the blank last row instead of reading out of range. The match is on the
        // whole name, so "virt_mic" is not satisfied by "virt_mic_sink.monitor".
        if (line.split('\t').value(1) == name)
            return true;
    }
    return false;
}

bool PulseServerProcess::answers() const
{
    // The process check comes first so that no client is launched against a dead server.
    return isRunning() && run(QStringLiteral("pactl"), {QStringLiteral("info")}, nullptr, 5000) == 0;
}

bool PulseServerProcess::startProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                                      const QString &logName)
{
    // The process is stored even when it fails to start, which makes isRunning() false until the
    // next start() clears the list. Append mode keeps the output from before a restart.
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(m_dir.filePath(logName), QIODevice::Append);
    process->start(program, arguments);
    const bool started = process->waitForStarted(5000);
    m_processes.push_back(std::move(process));
    return started;
}

bool PulseServerProcess::start(Devices devices)
{
    // A running server is kept as it is, whatever devices asks for. Otherwise clear() also ends
    // leftovers, such as two surviving PipeWire processes after the third died, because destroying
    // a QProcess kills its program.
    if (isRunning())
        return true;
    m_processes.clear();
    return m_kind == Kind::PipeWire ? startPipeWire(devices) : startPulseAudio(devices);
}

bool PulseServerProcess::startPulseAudio(Devices devices)
{
    // The devices and defaults are set by the start-up script, before the server takes its first
    // client: an application that reconnects at once finds them already there.
    QFile script(m_dir.filePath(QStringLiteral("devices.pa")));
    // Truncating rewrites the script at every start, so a start with Devices::None carries no
    // modules over from an earlier one.
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    script.write("load-module module-native-protocol-unix socket=" + QFile::encodeName(m_dir.filePath(QStringLiteral("native"))) + "\n");
    // Order matters: the feed sink precedes the microphone that uses its monitor, and the defaults
    // follow the modules that create those devices.
    if (devices == Devices::Loaded) {
        for (const QStringList &module : {speakerModule, microphoneFeedModule, microphoneModule})
            script.write("load-module " + module.join(QLatin1Char(' ')).toUtf8() + "\n");
        script.write("set-default-sink virt_speaker\nset-default-source virt_mic\n");
    }
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // The session's server already holds the D-Bus name; this one does without the bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quilm-test-bus"));
    // Staying in the foreground keeps the server itself as the child, so kill() hits it and not a
    // launcher. "-n" skips the default script, leaving devices.pa as the only one, and the idle
    // time of -1 keeps the server up without clients.
    if (!startProcess(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--use-pid-file=false"), QStringLiteral("-n"),
                       QStringLiteral("--file=") + m_dir.filePath(QStringLiteral("devices.pa"))},
                      env, QStringLiteral("pulseaudio.log")))
        return false;
    // virt_mic is the last module in the script and needs the feed sink, so its listing covers
    // both.
    return QTest::qWaitFor([&] { return answers() && (devices == Devices::None || listed("sources", "virt_mic")); }, 20000);
}

bool PulseServerProcess::startPipeWire(Devices devices)
{
    // The three processes of a desktop's PipeWire, in a runtime folder of their own; the session's
    // D-Bus is shared (WirePlumber needs one), which only costs pipewire-pulse the bus name the
    // session's server holds.
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    // mkpath() also succeeds for a folder that exists, so a restart passes here.
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), runtime);
    // pipewire-pulse creates its "native" socket in this folder, where address() points, while
    // pipewire's own socket lies in the runtime folder below it.
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
    // WirePlumber remembers default devices here: a fresh start must not inherit another run's.
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    env.remove(QStringLiteral("PULSE_SERVER"));
    // A killed server leaves its socket behind: only the new one tells that it is up.
    QFile::remove(QDir(runtime).filePath(QStringLiteral("pipewire-0")));
    if (!startProcess(QStringLiteral("pipewire"), {}, env, QStringLiteral("pipewire.log")))
        return false;
    if (!QTest::qWaitFor([&] { return QFile::exists(QDir(runtime).filePath(QStringLiteral("pipewire-0"))); }, 10000))
        return false;
    // Both connect to pipewire's socket, which is why they start only once it exists.
    if (!startProcess(QStringLiteral("wireplumber"), {}, env, QStringLiteral("wireplumber.log"))
        || !startProcess(QStringLiteral("pipewire-pulse"), {}, env, QStringLiteral("pipewire-pulse.log")))
        return false;
    if (!QTest::qWaitFor([&] { return answers(); }, 20000))
        return false;
    if (devices == Devices::None)
        return true;
    // Here the devices are loaded into a server that already answers, so a client that reconnects
    // quickly can see it before they appear.
    return loadSpeaker() && loadMicrophone();
}

bool PulseServerProcess::kill()
{
    // All processes are signalled before the first wait, so none is left running while another is
    // waited for.
    for (auto &process : m_processes) {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    }
    bool gone = true;
    // The wait stands left of "&& gone" so that it still happens after an earlier process failed
    // to end. The state is tested first because waitForFinished() returns false for a process that
    // has already finished.
    for (auto &process : m_processes)
        gone = (process->state() == QProcess::NotRunning || process->waitForFinished(10000)) && gone;
    return gone;
}

bool PulseServerProcess::loadSpeaker()
{
    // A null sink brings a source called "<sink>.monitor", so finding that source shows the sink
    // is there before it becomes the default.
    return pactl(QStringList{QStringLiteral("load-module")} + speakerModule)
           && QTest::qWaitFor([&] { return listed("sources", "virt_speaker.monitor"); }, 10000)
           && setDefault(QStringLiteral("set-default-sink"), QStringLiteral("virt_speaker"));
}

bool PulseServerProcess::loadMicrophone()
{
    // Each step needs the one before it, and the chain stops at the first failure, leaving the
    // modules loaded so far in place.
    return pactl(QStringList{QStringLiteral("load-module")} + microphoneFeedModule)
           && QTest::qWaitFor([&] { return listed("sources", "virt_mic_sink.monitor"); }, 10000)
           && pactl(QStringList{QStringLiteral("load-module")} + microphoneModule)
           && QTest::qWaitFor([&] { return listed("sources", "virt_mic"); }, 10000)
           && setDefault(QStringLiteral("set-default-source"), QStringLiteral("virt_mic"));
}
