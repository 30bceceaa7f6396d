#include "AppDriver.h"

#include "CrashArtifacts.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef QUILM_EXECUTABLE_PATH
#define QUILM_EXECUTABLE_PATH QUILM_BINARY_DIR "/bin/quilm"
#endif

namespace {

bool hasContent(const QImage &image)
{
    if (image.isNull())
        return false;
    const QColor corner = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixelColor(x, y) != corner)
                return true;
    return false;
}

int g_drivers = 0;

// What quilm prints when the bound on its ending after the clean-up ends the process: exit status
// 0, with everything saved, but the ending hung or starved past its time.
constexpr char endingPastItsBound[] = "the ending after the clean-up did not end in time";

// The whole logs of the quilm processes this test program started: kept when a test failed (the
// QtTest message of a failure holds 1 KB at most), removed when every test passed.
QStringList &wholeLogs()
{
    static QStringList logs;
    return logs;
}

// Each line of quilm's log starts with its time, to the millisecond: that of the first line of
// @p output from @p from on that holds @p text, or an invalid time.
QDateTime lineTime(const QByteArray &output, const char *text, qsizetype from)
{
    const qsizetype at = output.indexOf(text, from);
    if (at < 0)
        return QDateTime();
    const qsizetype lineStart = output.lastIndexOf('\n', at) + 1;
    const qsizetype timeEnd = output.indexOf(' ', lineStart);
    return QDateTime::fromString(QString::fromLatin1(output.mid(lineStart, timeEnd - lineStart)), Qt::ISODateWithMs);
}

constexpr char cleanedUp[] = "App termination cleanup complete";
constexpr char processEnds[] = "Process ends (";
// How long after its last line a process may take to be gone before the driver looks at what is left of it.
constexpr qint64 slowEndMs = 500;

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One line for task @p task (a folder under /proc): "<id> (<name>) <state> wchan <channel> tracer
// <pid>", then its kernel stack, indented, where it can be read.
QByteArray describeTask(const QString &task, const QByteArray &kind)
{
    const QByteArray stat = readProcFile(task + QStringLiteral("/stat"));
    // "<id> (<name>) <state> ...": the name may hold blanks and parentheses of its own.
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return QByteArray();
    QByteArray tracer = "?";
    for (const QByteArray &line : readProcFile(task + QStringLiteral("/status")).split('\n'))
        if (line.startsWith("TracerPid:"))
            tracer = line.mid(10).trimmed();
    QByteArray wchan = readProcFile(task + QStringLiteral("/wchan")).trimmed();
    QByteArray out = "  " + kind + ' ' + stat.left(open).trimmed() + ' ' + stat.mid(open, close - open + 1) + ' ' + stat.mid(close + 2, 1)
                     + " wchan " + (wchan.isEmpty() ? QByteArray("-") : wchan) + " tracer " + tracer + '\n';
    // (readable by root only: left out quietly otherwise)
    for (const QByteArray &frame : readProcFile(task + QStringLiteral("/stack")).split('\n'))
        if (!frame.trimmed().isEmpty())
            out += "      " + frame.trimmed() + '\n';
    return out;
}

// What is left of process @p pid: each of its tasks, then each process it started that still runs.
QByteArray describeProcess(pid_t pid)
{
    const QString proc = QStringLiteral("/proc/%1/task").arg(pid);
    QList<int> tasks, children;
    for (const QString &name : QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        tasks << name.toInt();
    std::sort(tasks.begin(), tasks.end());
    QByteArray out;
    for (const int task : std::as_const(tasks)) {
        out += describeTask(QStringLiteral("%1/%2").arg(proc).arg(task), "task");
        for (const QByteArray &child : readProcFile(QStringLiteral("%1/%2/children").arg(proc).arg(task)).split(' '))
            if (child.trimmed().toInt() > 0)
                children << child.trimmed().toInt();
    }
    for (const int child : std::as_const(children))
        out += describeTask(QStringLiteral("/proc/%1").arg(child), "child");
    return out;
}

void keepOrRemoveWholeLogs(int failedTests)
{
    for (const QString &path : std::as_const(wholeLogs())) {
        if (failedTests == 0)
            QFile::remove(path);
        else if (QFileInfo::exists(path))
            std::fprintf(stderr, "quilm's whole log: %s\n", qPrintable(path));
    }
    wholeLogs().clear();
}

} // namespace

struct AppDriver::EndWatch
{
    /** When the process was gone (ms since the epoch); 0 until it is. */
    std::atomic<qint64> endedAt = 0;
    /** The time of its "Process ends (" line, or of its "cleanup complete" until that comes (ms since the epoch); 0 before. */
    std::atomic<qint64> lastLineAt = 0;
    std::atomic<bool> processEndsSeen = false;
    /** Whether a slow end is described (see AppDriver::leaveEndingsUnrecorded()). */
    std::atomic<bool> described = true;
    /** Written to wake the waiting thread when lastLineAt changed. */
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    /** The test and what its last line was, set before lastLineAt. */
    std::mutex mutex;
    QByteArray test;
    QByteArray lastLine;
    QString file = AppDriver::slowEndingsFile();

    ~EndWatch()
    {
        if (wake >= 0)
            ::close(wake);
    }
    EndWatch() = default;
    EndWatch(const EndWatch &) = delete;
    EndWatch &operator=(const EndWatch &) = delete;

    /**
     * Waits for the end of process @p pid, as the system sees it: the process gone, its every
     * thread with it (as its parent is told). When it is still there half a second after its last
     * line, what is left of it is described in slowEndingsFile(), in one write (the tests running
     * at the same time write into the same file). Nothing is read for an end that comes in time.
     */
    static void wait(pid_t pid, const std::shared_ptr<EndWatch> &watch)
    {
        const int process = int(::syscall(SYS_pidfd_open, pid, 0U));
        if (process < 0)
            return;
        bool looked = false;
        for (;;) {
            int timeoutMs = -1;
            if (const qint64 last = watch->lastLineAt.load(); last > 0 && !looked)
                timeoutMs = int(std::clamp<qint64>(last + slowEndMs - QDateTime::currentMSecsSinceEpoch(), 0, INT_MAX));
            pollfd watched[2] = {{process, POLLIN, 0}, {watch->wake, POLLIN, 0}};
            const int ready = ::poll(watched, watch->wake >= 0 ? 2 : 1, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                break;
            if (watched[0].revents != 0) {
                watch->endedAt = QDateTime::currentMSecsSinceEpoch();
                break;
            }
            if (watched[1].revents != 0) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t n = ::read(watch->wake, &count, sizeof count);
                continue;
            }
            if (ready == 0) {
                looked = true;
                const qint64 late = QDateTime::currentMSecsSinceEpoch() - watch->lastLineAt.load();
                const QByteArray left = watch->described ? describeProcess(pid) : QByteArray();
                // (gone meanwhile: nothing to say)
                pollfd gone{process, POLLIN, 0};
                if (left.isEmpty() || ::poll(&gone, 1, 0) > 0)
                    continue;
                const std::lock_guard lock(watch->mutex);
                QFile file(watch->file);
                if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                    file.write(QStringLiteral("quilm (pid %1) still there %2 s after \"%3\": %4\n")
                                   .arg(pid)
                                   .arg(double(late) / 1000.0, 0, 'f', 3)
                                   .arg(QString::fromUtf8(watch->lastLine), QString::fromUtf8(watch->test))
                                   .toUtf8()
                               + left + '\n');
            }
        }
        ::close(process);
    }
};

AppDriver::AppDriver() : AppDriver(QString()) {}

AppDriver::AppDriver(const AppDriver &other) : AppDriver(other.m_homePath) {}

AppDriver::AppDriver(const QString &home)
    : m_homePath(home.isEmpty() ? m_ownHome.path() : home)
    , m_snapshot(QDir(m_homePath).filePath(QStringLiteral("ui-snapshot-%1.json").arg(++g_drivers)))
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    const QDir dir(m_homePath);
    for (const char *sub : {"run", "config", "data", "Documents", "Desktop"})
        dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment.insert(QStringLiteral("HOME"), m_homePath);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    // A runtime folder of its own keeps each launch's single-instance socket apart; the audio
    // server stays the session's.
    if (!m_environment.contains(QStringLiteral("PULSE_SERVER")) && m_environment.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        m_environment.insert(QStringLiteral("PULSE_SERVER"),
                             QStringLiteral("unix:") + m_environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse/native"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    m_environment.insert(QStringLiteral("QUILM_UI_SNAPSHOT"), m_snapshot);
    // Never the internet: model downloads go to a closed local port unless a test serves them.
    m_environment.insert(QStringLiteral("QUILM_MODELHUBURL"), QStringLiteral("http://127.0.0.1:9"));
    m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The window tests run the real llama-server on the tiny generated models, several tests at a
    // time. On more than one thread its compute threads meet at every step of the graph, and one of
    // them that another test pushed off its processor stalls the others, spinning: an answer of 247
    // tokens took 84 s and 187 CPU-seconds on four shared cores against 1.2 s on one thread. The
    // application passes this count on to the server.
    m_environment.insert(QStringLiteral("LLAMA_ARG_THREADS"), QStringLiteral("1"));
    // Every crash leaves a record the test can read, whether crash reporting is on or not.
    m_environment.insert(QStringLiteral("QUILM_CRASH_RECORDS_DIR"), dir.filePath(QStringLiteral("crash-records")));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_processHandlers << QObject::connect(&m_process, &QProcess::readyRead, [this] { takeOutput(); })
                      << QObject::connect(&m_process, &QProcess::finished, [this] { checkExit(); });
}

AppDriver::~AppDriver()
{
    stop(5000);
    // A quilm that outlives its kill too (its end not yet collected on a loaded machine) is waited
    // for here, while everything its end's handlers use still lives: left to ~QProcess, which kills
    // and waits again, they would run on members already destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        if (!m_process.waitForFinished(60000))
            qWarning().noquote() << QStringLiteral("quilm (pid %1) had not ended a minute after its kill").arg(m_pid);
    }
    for (const QMetaObject::Connection &handler : std::as_const(m_processHandlers))
        QObject::disconnect(handler);
}

QString AppDriver::configFolder() const
{
    return QDir(m_homePath).filePath(QStringLiteral("config/Quilm"));
}

QString AppDriver::dataFolder() const
{
    return QDir(m_homePath).filePath(QStringLiteral("data/Quilm"));
}

void AppDriver::allowCoreDumps()
{
    m_process.setWorkingDirectory(m_homePath);
    m_process.setChildProcessModifier([] {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
    });
}

QStringList AppDriver::coreFiles() const
{
    return QDir(m_homePath).entryList({QStringLiteral("core*")}, QDir::Files);
}

void AppDriver::setProgram(const QString &program, const QStringList &leadingArguments)
{
    m_program = program;
    m_leadingArguments = leadingArguments;
}

bool AppDriver::start(const QStringList &arguments)
{
    QFile::remove(m_snapshot);
    m_window = 0;
    m_process.setProcessEnvironment(m_environment);
    m_sentSignals.clear();
    m_outputOfThisStart = m_output.size();
    m_lastLinesLookedAt = m_outputOfThisStart;
    m_lastPress = 0; // (counted from each start)
    m_startedAt = QDateTime::currentDateTime();
    m_process.start(m_program.isEmpty() ? QStringLiteral(QUILM_EXECUTABLE_PATH) : m_program, m_leadingArguments + arguments);
    const bool started = m_process.waitForStarted(10000);
    m_pid = m_process.processId();
    m_end = std::make_shared<EndWatch>();
    m_end->described = m_endingsRecorded;
    if (started) {
        // The end as the system sees it, whatever this program is busy with then: the time from
        // quilm's last lines to its end is recorded (recordEnding()), and a slow end described.
        // (A descriptor of the process rather than a wait: that would also see the stops of a
        // thread this test traces, and the process stays for QProcess to collect.)
        std::thread(&EndWatch::wait, pid_t(m_pid), m_end).detach();
        openWholeLog();
    }
    else
        qWarning().noquote() << "quilm did not start:" << m_process.errorString();
    return started;
}

bool AppDriver::sendSignal(int signal)
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_sentSignals << signal;
    return ::kill(pid_t(m_process.processId()), signal) == 0;
}

QString AppDriver::crashRecordFolder() const
{
    return m_environment.value(QStringLiteral("QUILM_CRASH_RECORDS_DIR"));
}

void AppDriver::checkExit()
{
    takeOutput();
    // A layout or a binding that never settles is a fault of the window whatever the test looks at.
    static const QRegularExpression loop(QStringLiteral("^.*(?:Polish|Binding) loop detected.*$"), QRegularExpression::MultilineOption);
    QStringList loops;
    for (auto match = loop.globalMatch(QString::fromUtf8(m_output.mid(m_loopsLookedAt))); match.hasNext();)
        loops << match.next().captured();
    m_loopsLookedAt = m_output.size();
    if (!loops.isEmpty() && QTest::currentTestFunction())
        QTest::qFail(qPrintable(QStringLiteral("quilm (pid %1) reported a loop:\n%2").arg(m_pid).arg(loops.join(QLatin1Char('\n')))),
                     __FILE__, __LINE__);
    // The ending's bound ends the process with status 0: a quit that passes is no proof it ended
    // as it should. (Looked for in this start's output only, once: this runs once per end.)
    if (const qsizetype at = m_output.indexOf(endingPastItsBound, m_outputOfThisStart); at >= 0) {
        const qsizetype lineStart = m_output.lastIndexOf('\n', at) + 1;
        const QString message = QStringLiteral("quilm (pid %1) was ended by the bound on its ending after the clean-up: %2")
                                    .arg(m_pid)
                                    .arg(QString::fromUtf8(m_output.mid(lineStart, m_output.indexOf('\n', at) - lineStart)));
        if (QTest::currentTestFunction())
            QTest::qFail(qPrintable(message), __FILE__, __LINE__);
        else
            qCritical().noquote() << message;
    }
    recordEnding();
    // A crash ends the process with the signal's number as its code.
    if (m_process.exitStatus() != QProcess::CrashExit || m_sentSignals.contains(m_process.exitCode()))
        return;
    const int signal = m_process.exitCode();
    m_sentSignals << signal; // reported once
    QStringList cores;
    for (const QString &name : coreFiles())
        cores << QDir(m_homePath).filePath(name);
    const QString report = CrashArtifacts::keep(m_pid, signal, crashRecordFolder(), m_startedAt, cores,
                                                QStringLiteral(QUILM_EXECUTABLE_PATH), m_output);
    const QString message = QStringLiteral("quilm (pid %1) died of %2, which the test did not send; see %3")
                                .arg(m_pid).arg(CrashRecord::signalName(signal), report);
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    else
        qCritical().noquote() << message;
}

QString AppDriver::endingsFile()
{
    return QDir(CrashArtifacts::folder()).filePath(QStringLiteral("quilm-endings.tsv"));
}

QString AppDriver::slowEndingsFile()
{
    return QDir(CrashArtifacts::folder()).filePath(QStringLiteral("quilm-slow-endings.txt"));
}

void AppDriver::leaveEndingsUnrecorded()
{
    m_endingsRecorded = false;
    if (m_end)
        m_end->described = false;
}

void AppDriver::noteLastLines()
{
    if (!m_end || m_end->processEndsSeen)
        return;
    // (from a little before the new output: a line may come in two reads)
    const qsizetype from = std::max(m_outputOfThisStart, m_lastLinesLookedAt - qsizetype(sizeof cleanedUp));
    m_lastLinesLookedAt = m_output.size();
    const char *const line = m_output.indexOf(processEnds, from) >= 0                                   ? processEnds
                             : m_end->lastLineAt == 0 && m_output.indexOf(cleanedUp, from) >= 0 ? cleanedUp
                                                                                                 : nullptr;
    if (!line)
        return;
    const QDateTime at = lineTime(m_output, line, from);
    if (!at.isValid())
        return;
    {
        const std::lock_guard lock(m_end->mutex);
        m_end->test = CrashArtifacts::testName().toUtf8();
        m_end->lastLine = line;
    }
    m_end->processEndsSeen = line == processEnds;
    m_end->lastLineAt = at.toMSecsSinceEpoch();
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_end->wake, &one, sizeof one);
}

void AppDriver::recordEnding()
{
    if (!m_endingsRecorded || m_process.exitStatus() != QProcess::NormalExit)
        return;
    const qint64 endedAt = m_end ? m_end->endedAt.load() : 0;
    const QDateTime gone = endedAt > 0 ? QDateTime::fromMSecsSinceEpoch(endedAt) : QDateTime::currentDateTime();
    const QDateTime logged = lineTime(m_output, cleanedUp, m_outputOfThisStart);
    if (!logged.isValid())
        return;
    // Where the time went: to the last line of quilm's own (its writer finished), to the process's
    // last line (the writes under way waited for), and the rest is the system's.
    const QDateTime terminating = lineTime(m_output, "App terminating", m_outputOfThisStart);
    const QDateTime ends = lineTime(m_output, processEnds, m_outputOfThisStart);
    const auto seconds = [&logged](const QDateTime &at) {
        return at.isValid() ? QString::number(double(logged.msecsTo(at)) / 1000.0, 'f', 3) : QStringLiteral("-");
    };
    QFile endings(endingsFile());
    // One write per line, appended: the tests running at the same time record into the same file.
    if (!endings.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qWarning().noquote() << "cannot record quilm's ending in" << endings.fileName() << endings.errorString();
        return;
    }
    endings.write(QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                      .arg(seconds(gone), CrashArtifacts::testName())
                      .arg(m_pid)
                      .arg(seconds(terminating), seconds(ends))
                      .toUtf8());
}

int AppDriver::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_sentSignals << SIGTERM;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    return waitForExit(timeoutMs);
}

int AppDriver::waitForExit(int timeoutMs)
{
    if (!m_process.waitForFinished(timeoutMs)) {
        m_sentSignals << SIGKILL;
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    takeOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int AppDriver::quitBy(const QString &how, int timeoutMs)
{
    if (how == QLatin1String("SIGTERM"))
        return stop(timeoutMs);
    if (!key(how))
        return -1;
    return waitForExit(timeoutMs);
}

QByteArray AppDriver::output()
{
    // Read from the pipe now rather than at the event loop's next turn: a look at the output right
    // after a look at the window must see every line written before the window changed.
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
    }
    takeOutput();
    return m_output;
}

void AppDriver::takeOutput()
{
    const QByteArray chunk = m_process.readAll();
    if (chunk.isEmpty())
        return;
    m_output += chunk;
    if (m_log.isOpen()) {
        m_log.write(chunk);
        m_log.flush();
    }
    noteLastLines();
}

void AppDriver::openWholeLog()
{
    m_log.close();
    const QString dir = QDir(qEnvironmentVariable("QUILM_ARTIFACTS_DIR", QDir::tempPath())).filePath(QStringLiteral("quilm-logs"));
    QDir().mkpath(dir);
    m_log.setFileName(QDir(dir).filePath(CrashArtifacts::testName() + QStringLiteral("-quilm-%1.log").arg(m_pid)));
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "cannot keep quilm's log in" << m_log.fileName() << m_log.errorString();
        return;
    }
    if (wholeLogs().isEmpty())
        TestSupport::atTestEnd(keepOrRemoveWholeLogs);
    wholeLogs() << m_log.fileName();
}

bool AppDriver::startReadyToRecord(int timeoutMs)
{
    // (on a loaded machine the window alone may take more than waitForWindow's usual half minute)
    if (!start() || waitForWindow(timeoutMs) == 0)
        return false;
    return waitFor(QStringLiteral("controlPanel/recordButton"),
                   [](const QJsonObject &item) {
                       return item[QStringLiteral("text")].toString() == QLatin1String("idle")
                              && item[QStringLiteral("enabled")].toBool();
                   },
                   timeoutMs)
        .has_value();
}

WId AppDriver::waitForWindow(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QByteArray out;
        const QString pid = QString::number(m_process.processId());
        if (TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--pid"), pid, QStringLiteral("--name"), QStringLiteral("^Quilm$")},
                             &out, 5000) == 0) {
            const QList<QByteArray> ids = out.trimmed().split('\n');
            const QString id = QString::fromLatin1(ids.first());
            // Shown is not yet ready: input sent before the first frame is lost. Wait until the
            // application reports the window's items and the X server shows its first frame.
            const QJsonArray shown = items();
            const bool reported = std::any_of(shown.cbegin(), shown.cend(), [&id](const QJsonValue &item) {
                return item.toObject().value(QStringLiteral("window")).toString() == id;
            });
            if (!id.isEmpty() && reported && hasContent(QGuiApplication::primaryScreen()->grabWindow(WId(id.toULongLong())).toImage()))
                return m_window = WId(id.toULongLong());
        }
        if (m_process.state() == QProcess::NotRunning)
            return 0;
        QTest::qWait(200);
    }
    return 0;
}

QJsonArray AppDriver::items()
{
    QFile file(m_snapshot);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonArray all;
    const QJsonArray windows = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("windows")).toArray();
    for (const QJsonValue &window : windows) {
        const QString id = window.toObject().value(QStringLiteral("id")).toString();
        for (const QJsonValue &item : window.toObject().value(QStringLiteral("items")).toArray()) {
            QJsonObject entry = item.toObject();
            entry.insert(QStringLiteral("window"), id);
            all.append(entry);
        }
    }
    return all;
}

QByteArray AppDriver::describe(const QString &part)
{
    QJsonArray found;
    for (const QJsonValue &value : items())
        if (value.toObject().value(QStringLiteral("path")).toString().contains(part))
            found.append(value);
    return QJsonDocument(found).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> AppDriver::find(const QString &pathSuffix, const std::function<bool(const QJsonObject &)> &match)
{
    for (const QJsonValue &value : items()) {
        const QJsonObject item = value.toObject();
        const QString path = item.value(QStringLiteral("path")).toString();
        if ((path == pathSuffix || path.endsWith(QLatin1Char('/') + pathSuffix)) && (!match || match(item)))
            return item;
    }
    return std::nullopt;
}

std::optional<QJsonObject> AppDriver::waitFor(const QString &pathSuffix, const std::function<bool(const QJsonObject &)> &condition,
                                              int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        if (const auto item = find(pathSuffix); item && (!condition || condition(*item)))
            return item;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

QJsonObject AppDriver::focused()
{
    for (const QJsonValue &value : items())
        if (value.toObject().value(QStringLiteral("activeFocus")).toBool())
            return value.toObject();
    return {};
}

bool AppDriver::waitForText(const QString &pathSuffix, const QString &text, int timeoutMs)
{
    return waitFor(pathSuffix, [&text](const QJsonObject &item) { return item.value(QStringLiteral("text")).toString() == text; },
                   timeoutMs)
        .has_value();
}

bool AppDriver::clickUntil(const QString &pathSuffix, const std::function<bool()> &done, int waitMs)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            TestSupport::reportReplay(QStringLiteral("%1 clicked again: nothing came of the click within %2 ms").arg(pathSuffix).arg(waitMs));
        if (!click(pathSuffix))
            return false;
        // Looked at as often as waitFor() looks, not at every turn of the event loop.
        const QDeadlineTimer deadline(waitMs);
        do {
            if (done())
                return true;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
    }
    return false;
}

std::optional<QJsonObject> AppDriver::settled(const QString &pathSuffix, const std::function<bool(const QJsonObject &)> &match,
                                              int timeoutMs)
{
    const auto geometry = [](const QJsonObject &i) {
        return QRect(i.value(QStringLiteral("x")).toInt(), i.value(QStringLiteral("y")).toInt(), i.value(QStringLiteral("width")).toInt(),
                     i.value(QStringLiteral("height")).toInt());
    };
    const auto look = [&](int waitMs) -> std::optional<QJsonObject> {
        QDeadlineTimer deadline(waitMs);
        do {
            if (auto item = find(pathSuffix, match))
                return item;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        return std::nullopt;
    };
    // When the snapshot read last was written (read after it: a newer one may be seen, never an older).
    const auto written = [this] {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(QFile::encodeName(m_snapshot).toStdString(), error);
        return error ? std::filesystem::file_time_type::min() : time;
    };
    QDeadlineTimer deadline(timeoutMs);
    auto item = look(timeoutMs);
    if (!item)
        return std::nullopt;
    // A snapshot can show a new text before the layout it causes has moved anything. The second
    // look is at a snapshot written after the first: on a loaded machine the application may not
    // have written one for a while, and the same file read twice always looks still.
    for (int settle = 0; settle < 8; ++settle) {
        const auto read = written();
        QTest::qWait(250);
        (void)QTest::qWaitFor([&] { return written() != read; }, int(std::max<qint64>(deadline.remainingTime(), 1000)));
        const auto again = look(int(std::max<qint64>(deadline.remainingTime(), 1000)));
        if (!again)
            return std::nullopt;
        const bool still = geometry(*again) == geometry(*item);
        item = again;
        if (still)
            break;
    }
    return item;
}

QJsonArray AppDriver::presses()
{
    QFile file(m_snapshot);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("presses")).toArray();
}

AppDriver::Delivery AppDriver::awaitPress(const QString &window, QPoint at, int button, qint64 after, QString *elsewhere)
{
    const auto written = [this] {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(QFile::encodeName(m_snapshot).toStdString(), error);
        return error ? std::filesystem::file_time_type::min() : time;
    };
    // The X server has handled the press by the time xdotool has ended (it closes its connection
    // with a round trip), so a window that went on answering (its snapshot written or touched again
    // and again) without listing it never received it. One that stops answering may just be busy.
    constexpr int looksWithoutIt = 10;
    constexpr int leastWaitMs = 3000;
    const QDeadlineTimer unanswered(60000);
    QElapsedTimer waited;
    waited.start();
    auto seen = written();
    int looks = 0;
    for (;;) {
        QStringList others;
        for (const QJsonValue &value : presses()) {
            const QJsonObject press = value.toObject();
            if (press.value(QStringLiteral("n")).toInteger() <= after)
                continue;
            const QPoint where(press.value(QStringLiteral("x")).toInt(), press.value(QStringLiteral("y")).toInt());
            if (press.value(QStringLiteral("window")).toString() == window && (where - at).manhattanLength() <= 2
                && press.value(QStringLiteral("button")).toInt() == button) {
                m_lastPress = press.value(QStringLiteral("n")).toInteger();
                return Delivery::Delivered;
            }
            others << QJsonDocument(press).toJson(QJsonDocument::Compact);
        }
        if (m_process.state() != QProcess::Running)
            return Delivery::Ended;
        if (looks >= looksWithoutIt && waited.elapsed() >= leastWaitMs) {
            *elsewhere = others.join(QLatin1Char(' '));
            return others.isEmpty() ? Delivery::Lost : Delivery::Elsewhere;
        }
        if (unanswered.hasExpired())
            return Delivery::Unanswered;
        QTest::qWait(50);
        if (const auto now = written(); now != seen) {
            seen = now;
            ++looks;
        }
    }
}

bool AppDriver::clickAt(const QJsonObject &item, int button, const QString &heldKey, std::optional<QPoint> offset)
{
    const QPoint at = offset.value_or(QPoint(item.value(QStringLiteral("width")).toInt() / 2, item.value(QStringLiteral("height")).toInt() / 2));
    const QString window = item.value(QStringLiteral("window")).toString();
    const QPoint inWindow(item.value(QStringLiteral("x")).toInt() + at.x(), item.value(QStringLiteral("y")).toInt() + at.y());
    QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(inWindow.x()),
                          QString::number(inWindow.y())};
    if (!heldKey.isEmpty())
        arguments << QStringLiteral("keydown") << heldKey;
    arguments << QStringLiteral("click") << QString::number(button);
    if (!heldKey.isEmpty())
        arguments << QStringLiteral("keyup") << heldKey;
    const QString what = QStringLiteral("%1 at %2,%3 of window %4")
                             .arg(item.value(QStringLiteral("path")).toString(QStringLiteral("a click")))
                             .arg(inWindow.x())
                             .arg(inWindow.y())
                             .arg(window);
    for (int attempt = 1;; ++attempt) {
        // Only presses after those the window lists now can be this click's.
        qint64 after = m_lastPress;
        for (const QJsonValue &press : presses())
            after = std::max(after, press.toObject().value(QStringLiteral("n")).toInteger());
        if (TestSupport::run(QStringLiteral("xdotool"), arguments) != 0)
            return false;
        QString elsewhere;
        switch (awaitPress(window, inWindow, button, after, &elsewhere)) {
        case Delivery::Delivered:
        case Delivery::Ended:
            return true;
        case Delivery::Elsewhere:
            qWarning().noquote() << QStringLiteral("%1: quilm received a press elsewhere instead: %2").arg(what, elsewhere);
            return false;
        case Delivery::Unanswered:
            qWarning().noquote() << QStringLiteral("%1: quilm's window did not answer for a minute after the click").arg(what);
            return false;
        case Delivery::Lost:
            if (attempt == 3) {
                qWarning().noquote() << QStringLiteral("%1: the X server delivered none of %2 clicks to quilm").arg(what).arg(attempt);
                return false;
            }
            TestSupport::reportReplay(QStringLiteral("%1 clicked again: the X server delivered no press to quilm").arg(what));
            break;
        }
    }
}

bool AppDriver::click(const QString &pathSuffix, int timeoutMs)
{
    const auto item = settled(pathSuffix, [](const QJsonObject &i) { return i.value(QStringLiteral("enabled")).toBool(); }, timeoutMs);
    return item && clickAt(*item);
}

bool AppDriver::scrollIntoView(const QString &pathSuffix, const QString &scrollArea, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const auto area = find(scrollArea);
        const auto item = find(pathSuffix);
        if (area && item) {
            const int areaTop = area->value(QStringLiteral("y")).toInt();
            const int areaBottom = areaTop + area->value(QStringLiteral("height")).toInt();
            const int top = item->value(QStringLiteral("y")).toInt();
            const int bottom = top + item->value(QStringLiteral("height")).toInt();
            if (top >= areaTop && bottom <= areaBottom) {
                // a wheel turn may still be gliding: inside only once it has come to rest
                QTest::qWait(500);
                const auto settled = find(pathSuffix);
                if (settled && settled->value(QStringLiteral("y")).toInt() == top)
                    return true;
                continue;
            }
            // wheel down (button 5) to bring up what lies below, up (button 4) for what lies above
            const QString button = bottom > areaBottom ? QStringLiteral("5") : QStringLiteral("4");
            const int x = area->value(QStringLiteral("x")).toInt() + area->value(QStringLiteral("width")).toInt() / 2;
            const int y = (areaTop + areaBottom) / 2;
            TestSupport::run(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--window"), area->value(QStringLiteral("window")).toString(),
                              QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("--repeat"),
                              QStringLiteral("2"), button});
        }
        // the snapshot is rewritten every 200 ms
        QTest::qWait(300);
    } while (!deadline.hasExpired());
    return false;
}

bool AppDriver::key(const QString &chord)
{
    if (!m_window)
        return false;
    return TestSupport::run(QStringLiteral("xdotool"),
                            {QStringLiteral("key"), QStringLiteral("--window"), QString::number(m_window), chord})
        == 0;
}

bool AppDriver::type(const QString &text)
{
    if (!m_window)
        return false;
    return TestSupport::run(QStringLiteral("xdotool"),
                            {QStringLiteral("type"), QStringLiteral("--window"), QString::number(m_window), QStringLiteral("--delay"),
                             QStringLiteral("20"), text})
        == 0;
}

bool AppDriver::readable(const QString &pathSuffix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    double ratio = 0;
    do {
        // The item and its window's root item from one snapshot: the root item has the window's
        // size at that moment. A snapshot taken before the window took its size (a bubble that grows
        // to fit its text) places the item elsewhere than the frame on screen: not measured.
        const QJsonArray all = items();
        std::optional<QJsonObject> item;
        for (const QJsonValue &value : all) {
            const QString path = value.toObject().value(QStringLiteral("path")).toString();
            if (path == pathSuffix || path.endsWith(QLatin1Char('/') + pathSuffix)) {
                item = value.toObject();
                break;
            }
        }
        if (item) {
            const QString window = item->value(QStringLiteral("window")).toString();
            QSize laidOut;
            for (const QJsonValue &value : all) {
                const QJsonObject root = value.toObject();
                if (root.value(QStringLiteral("window")).toString() == window) {
                    laidOut = QSize(root.value(QStringLiteral("width")).toInt(), root.value(QStringLiteral("height")).toInt());
                    break;
                }
            }
            const QImage image = grab(window.toULongLong());
            if (image.size() == laidOut) {
                ratio = TestSupport::textContrast(image, *item);
                if (ratio >= 4.5)
                    return true;
            }
        }
        QTest::qWait(200);
    } while (!deadline.hasExpired());
    qWarning().noquote() << pathSuffix << "contrast" << ratio;
    return false;
}

std::pair<QImage, QJsonArray> AppDriver::settledGrab(WId window, int timeoutMs)
{
    const QString id = QString::number(window ? window : m_window);
    const auto windowItems = [&] {
        QJsonArray mine;
        for (const QJsonValue &value : items())
            if (value.toObject().value(QStringLiteral("window")).toString() == id)
                mine.append(value);
        return mine;
    };
    const auto written = [this] {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(QFile::encodeName(m_snapshot).toStdString(), error);
        return error ? std::filesystem::file_time_type::min() : time;
    };
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QJsonArray before = windowItems();
        const QImage image = grab(window);
        // the application writes (or touches) its snapshot every 200 ms: one from after the grab
        const auto grabbed = written();
        (void)QTest::qWaitFor([&] { return written() != grabbed; }, 3000);
        if (!image.isNull() && !before.isEmpty() && windowItems() == before)
            return {image, before};
    } while (!deadline.hasExpired());
    return {};
}

QImage AppDriver::grab(WId window)
{
    const WId target = window ? window : m_window;
    QImage image;
    QDeadlineTimer deadline(15000);
    // the first frames of a new window may be blank
    do {
        QTest::qWait(250);
        image = QGuiApplication::primaryScreen()->grabWindow(target).toImage();
    } while (!hasContent(image) && !deadline.hasExpired());
    return image;
}

bool AppDriver::screenshot(const QString &name, WId window)
{
    const QImage image = grab(window);
    if (!hasContent(image))
        return false;
    const QString dir = qEnvironmentVariable("QUILM_ARTIFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    return image.save(QDir(dir).filePath(name));
}

QSize AppDriver::windowSize(WId window)
{
    QByteArray out;
    TestSupport::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)}, &out);
    const QRegularExpression width(QStringLiteral("Width: (\\d+)")), height(QStringLiteral("Height: (\\d+)"));
    const QString text = QString::fromUtf8(out);
    return QSize(width.match(text).captured(1).toInt(), height.match(text).captured(1).toInt());
}

QString AppDriver::windowTitle(WId window)
{
    QByteArray out;
    TestSupport::run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_NAME")}, &out);
    const QRegularExpression title(QStringLiteral("= \"(.*)\""));
    return title.match(QString::fromUtf8(out)).captured(1);
}

bool AppDriver::installSpeechModel(const QString &modelId, const QString &modelFile, const QString &fileName) const
{
    const QString folder = QDir(homeFolder()).filePath(QStringLiteral("Documents/huggingface/models/ggerganov/whisper.cpp/") + modelId);
    return QDir().mkpath(folder) && QFile::copy(modelFile, folder + QStringLiteral("/") + fileName);
}

bool AppDriver::writeSettings(const QJsonObject &values) const
{
    if (!QDir().mkpath(configFolder()))
        return false;
    QFile file(QDir(configFolder()).filePath(QStringLiteral("settings.json")));
    const QByteArray json = QJsonDocument(values).toJson();
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.flush();
}
