/*
 * Lets tests see effects from outside the tested code: programs that log their arguments, keyring
 * items read through secret-tool, captured log messages and a separate PulseAudio server. The
 * recording script and recordedRuns share one log file, and LogCapture keeps its messages in
 * globals of this file. PrivatePulseServer changes PULSE_SERVER for the whole process and puts it
 * back on destruction.
 */
#include "PermissionsTestSupport.h"

#include "TestSupport.h"

#include <QFile>
#include <QStandardPaths>

namespace PermissionsTest {

// Arguments are joined by spaces, so a run with "a b" and one with "a" "b" leave the same line.
// Neither dir nor name may contain a single quote, as the script quotes the path with them.
bool writeRecordingProgram(const QString &dir, const QString &name)
{
    QFile program(dir + QLatin1Char('/') + name);
    if (!program.open(QIODevice::WriteOnly))
        return false;
    // The log path is written in full: the tests run these programs with a PATH of their own.
    program.write("#!/bin/sh\necho \"$@\" >> '" + dir.toUtf8() + '/' + name.toUtf8() + ".log'\n");
    // Closing flushes the script, and Linux refuses to execute a file that is still open for
    // writing.
    program.close();
    return program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::optional<QString> keyringSecret(const QString &service, const QString &key)
{
    QByteArray output;
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key});
    // A missing program, a timeout, a crash and a lookup without a match all end as nullopt.
    if (!lookup.waitForFinished(10000) || lookup.exitStatus() != QProcess::NormalExit || lookup.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(lookup.readAllStandardOutput());
}

int keyringItemCount(const QString &service, const QString &key)
{
    QProcess search;
    // Without --all only one match would be listed and duplicates would go unnoticed.
    search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), service,
                                                 QStringLiteral("user"), key});
    if (!search.waitForFinished(10000))
        return -1;
    // One "[/org/freedesktop/secrets/collection/...]" header line per item, on stdout or stderr.
    const QByteArray all = '\n' + search.readAllStandardOutput() + search.readAllStandardError();
    // The newline put in front lets a header on the very first line count too. No items give 0; -1
    // is kept for a search that did not finish.
    return int(all.count("\n[/"));
}

QStringList recordedRuns(const QString &dir, const QString &name)
{
    QFile log(dir + QLatin1Char('/') + name + QStringLiteral(".log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // A run without arguments logs an empty line, which is skipped here and so does not appear in
    // the list.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

namespace {

// A Qt message handler is a plain function without an object, so its state is global. Only one
// capture may be active at a time: a nested one would make captureMessage its own previous
// handler.
QStringList g_capturedMessages;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_capturedMessages << message;
    g_previousHandler(type, context, message);
}

} // namespace

LogCapture::LogCapture()
{
    g_capturedMessages.clear();
    g_previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    stop();
}

void LogCapture::stop()
{
    // The destructor calls stop() again after an early stop; the handler must be put back only
    // once.
    if (!m_active)
        return;
    qInstallMessageHandler(g_previousHandler);
    m_active = false;
}

const QStringList &LogCapture::messages() const
{
    // Still readable after stop(); the next LogCapture clears the list.
    return g_capturedMessages;
}

PrivatePulseServer::PrivatePulseServer()
{
    // Null when the variable is unset, which the destructor tells apart from an empty value.
    m_previousServer = qgetenv("PULSE_SERVER");
    const QString socket = m_dir.path() + QStringLiteral("/native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // The session's server already holds the D-Bus name; this one does without the bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quilm-test-bus"));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -n no default script is loaded, so the socket module is the only one. The negative idle
    // time keeps the server up while no client is connected.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--use-pid-file=false"), QStringLiteral("-n"),
                    QStringLiteral("--load=module-native-protocol-unix socket=") + socket});
    if (!m_server.waitForStarted(5000))
        return;
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    // A started process is not yet listening, so pactl is tried until it gets an answer or 10
    // seconds pass.
    m_running = QTest::qWaitFor([] { return TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("info")}) == 0; }, 10000);
}

PrivatePulseServer::~PrivatePulseServer()
{
    if (m_previousServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_previousServer);
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
    // Also collects the process after kill(). m_server is declared after m_dir, so the socket's
    // directory is removed last.
    m_server.waitForFinished(2000);
}

int PrivatePulseServer::loadModule(const QStringList &arguments)
{
    QByteArray output;
    if (TestSupport::run(QStringLiteral("pactl"), QStringList {QStringLiteral("load-module")} + arguments, &output) != 0)
        return -1;
    bool ok = false;
    // pactl prints the new module's index, so "23\n" gives 23; output that is not a number gives
    // -1.
    const int index = output.trimmed().toInt(&ok);
    return ok ? index : -1;
}

bool PrivatePulseServer::unloadModule(int index)
{
    return TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(index)}) == 0;
}

} // namespace PermissionsTest
