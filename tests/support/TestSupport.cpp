/*
 * Gives tests the means to drive outside programs, isolate and inspect their environment, make and
 * read sound files, and judge whether lost audio came from the machine or the program. Most
 * functions stand alone and report failure through an empty, zero, false or -1 result. The
 * environment is the state they share: useHome() and WrittenServerLog change it for the whole
 * process, and run(), missedCycles() and audioServerProcess() read it when called. HeldThread
 * keeps its own state, moving from seized to stopped to detached through ptrace, and its
 * destructor lets go of whatever is still attached.
 */
#include "TestSupport.h"
#include "ContrastCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace TestSupport {

int run(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs)
{
    // The environment is read at the time of the call, so variables changed earlier with qputenv()
    // reach the program.
    return run(QProcessEnvironment::systemEnvironment(), program, arguments, output, timeoutMs);
}

int run(const QProcessEnvironment &environment, const QString &program, const QStringList &arguments, QByteArray *output,
        int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Error output lands in the same stream, so a caller searching the output also finds what the
    // program wrote to stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    // A program that overruns is killed and then waited for, so it is gone before this returns.
    // The output is left untouched on this path, as when the start failed.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    // exitCode() means something only after a normal exit, so a crash gives -1 too. A caller can't
    // tell it from a failed start or a time-out.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void playInto(const QString &sink, const QString &path, int timeoutMs)
{
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink, path});
    QVERIFY2(player.waitForStarted(5000), "paplay did not start");
    // The QtTest macros return from this function only: the test is marked failed, but the caller
    // goes on unless it checks for that itself.
    QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, timeoutMs);
    QCOMPARE(player.exitCode(), 0);
}

QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QStringList openToOthers(const QStringList &folders)
{
    QStringList open;
    const auto check = [&open](const QString &path) {
        struct stat status = {};
        // lstat() looks at a link itself rather than its target, so a dangling link isn't reported
        // as missing.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            open.append(path + QStringLiteral(" missing"));
            return;
        }
        // Links are left out because Linux shows them with mode 0777 whatever they point to. Any
        // group or other bit counts: 0755 & 0077 is 0055, so the entry is listed as "path 0755",
        // while 0700 gives 0 and stays out.
        if (!S_ISLNK(status.st_mode) && (status.st_mode & 0077) != 0)
            open.append(QStringLiteral("%1 %2").arg(path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
    };
    for (const QString &folder : folders) {
        check(folder);
        // Without FollowSymlinks the walk stays below the folder and can't loop through links.
        // QDir::System brings in sockets, pipes and dangling links, which a plain listing leaves
        // out.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            check(it.next());
    }
    return open;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool hasProgram(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

void useHome(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral(".local/share")).toUtf8());
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

bool insideTestSession()
{
    const QString session = qEnvironmentVariable("QUILM_SESSION_DIR");
    if (session.isEmpty() || !QFileInfo(session).isDir())
        return false;
    // The closing slash makes the prefix test stop at a whole folder name: "/tmp/s1/" is no prefix
    // of "/tmp/s10/home/". Canonical paths on both sides keep a symbolic link from hiding where a
    // folder really is.
    const QString root = QFileInfo(session).canonicalFilePath() + QLatin1Char('/');
    const auto inside = [&root](const char *variable) {
        const QString path = QFileInfo(qEnvironmentVariable(variable)).canonicalFilePath();
        // canonicalFilePath() is empty for a path that doesn't exist, so an unset variable or a
        // missing folder counts as outside.
        return !path.isEmpty() && (path + QLatin1Char('/')).startsWith(root);
    };
    return inside("HOME") && inside("XDG_RUNTIME_DIR");
}

int freePortBase()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        // Port 0 lets the system choose a free port, which becomes the candidate for the start of
        // the range.
        if (!probe.listen(QHostAddress::LocalHost, 0))
            continue;
        const int base = probe.serverPort();
        probe.close();
        // Leaves room for the whole range below the 16-bit limit: a base of 65000 still passes and
        // its last port is 65009.
        if (base > 65000)
            continue;
        bool allFree = true;
        // The probe was closed first, so the base is tested again along with the nine ports after
        // it. Each listener closes at the end of its round, so nothing is reserved: the caller
        // should bind the ports soon, before another program takes one.
        for (int p = base; p < base + 10 && allFree; ++p) {
            QTcpServer other;
            allFree = other.listen(QHostAddress::LocalHost, quint16(p));
        }
        if (allFree)
            return base;
    }
    return 0;
}

WavHeader readWavHeader(const QString &path)
{
    WavHeader header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return header;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44)
        return header;
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    header.sampleRate = int(u32(24));
    // Counts two bytes a sample after a 44-byte header, whatever the header says: 32044 bytes give
    // 16000 samples. The number means what it says only when canonical is true.
    header.samples = (bytes.size() - 44) / 2;
    // The offsets hold only for a "fmt " chunk of 16 bytes directly followed by "data", so a valid
    // file with another chunk between them isn't canonical. For a file of 32044 bytes the data
    // size must be 32000 and the RIFF size 32036.
    header.canonical = bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE" && bytes.mid(12, 4) == "fmt "
                       && u16(20) == 1 && u16(22) == 1 && u16(34) == 16 && bytes.mid(36, 4) == "data"
                       && qint64(u32(40)) == bytes.size() - 44 && qint64(u32(4)) == bytes.size() - 8;
    return header;
}

QVector<float> tripled(const QVector<float> &samples16k)
{
    QVector<float> out;
    out.reserve(samples16k.size() * 3);
    // Plain repetition without interpolation, so taking every third value gives back the input
    // exactly.
    for (const float sample : samples16k)
        out << sample << sample << sample;
    return out;
}

QVector<float> readWav(const QString &path, int *sampleRate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    int channels = 1, rate = 0, bits = 0;
    qsizetype pos = 12;
    // Walks the chunks instead of trusting fixed offsets, so extra chunks before the sound data
    // are stepped over. The condition guarantees that a whole eight-byte chunk header can be read.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        const qsizetype body = pos + 8;
        // A chunk that claims more than the file holds ends the reading here, which keeps the
        // reads below inside the buffer.
        if (size > quint32(bytes.size() - body))
            return {};
        if (id == "fmt " && size >= 16) {
            channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            rate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
        } else if (id == "data") {
            // bits stays 0 until a "fmt " chunk has been read, so data that comes before its
            // format is refused as well.
            if (bits != 16 || channels < 1)
                return {};
            // Only the first channel is returned, and an incomplete last frame is dropped. Eight
            // bytes of stereo make two frames, read at offsets 0 and 4. Dividing by 32768 maps
            // -32768 to -1.0 and 32767 to just under 1.0.
            const qsizetype frames = qsizetype(size) / (2 * channels);
            QVector<float> out(frames);
            for (qsizetype i = 0; i < frames; ++i)
                out[i] = qFromLittleEndian<qint16>(bytes.constData() + body + i * 2 * channels) / 32768.0f;
            if (sampleRate)
                *sampleRate = rate;
            return out;
        }
        // RIFF pads chunks to an even length without counting the pad byte: after a chunk of 5
        // bytes the next one starts 6 bytes on.
        pos = body + size + (size & 1);
    }
    return {};
}

bool roomNoiseToWav(const QString &path, int seconds, double volume)
{
    return run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                       QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                       QString::number(seconds), QStringLiteral("whitenoise"), QStringLiteral("vol"), QString::number(volume)})
        == 0;
}

bool speakToWav(const QString &text, const QString &path, int sampleRate, const QString &voice)
{
    // Both programs are looked for first, so nothing is written when the second step could not
    // run.
    if (!hasProgram(QStringLiteral("espeak-ng")) || !hasProgram(QStringLiteral("sox")))
        return false;
    const QString raw = path + QStringLiteral(".espeak.wav");
    if (run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), raw, text}) != 0)
        return false;
    const int rc = run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QString::number(sampleRate), QStringLiteral("-c"), QStringLiteral("1"),
                                               QStringLiteral("-b"), QStringLiteral("16"), path});
    // The intermediate file goes whether or not the conversion worked.
    QFile::remove(raw);
    return rc == 0;
}

} // namespace TestSupport

/**
 * The contrast of drawn text against what it stands on, in the region of @p item: measured as the
 * screen-wide contrast check measures it.
 */
double TestSupport::textContrast(const QImage &window, const QJsonObject &item)
{
    // A key missing from the item reads as 0.
    return ContrastCheck::regionContrast(window, QRect(item[QStringLiteral("x")].toInt(), item[QStringLiteral("y")].toInt(),
                                                       item[QStringLiteral("width")].toInt(), item[QStringLiteral("height")].toInt()));
}

void TestSupport::reportReplay(const QString &reason)
{
    qInfo().noquote() << QStringLiteral("QUILM-REPLAY: ") + reason;
}

namespace {
std::vector<void (*)(int)> &testEndHooks()
{
    // Created on first use, so a hook can be registered from another file's static initialiser
    // whatever the order of initialisation.
    static std::vector<void (*)(int)> hooks;
    return hooks;
}
} // namespace

void TestSupport::atTestEnd(void (*hook)(int failedTests))
{
    testEndHooks().push_back(hook);
}

int TestSupport::testEnded(int failedTests)
{
    // The list is emptied before the first hook runs. A second call therefore runs none of them
    // again, and a hook that registers another doesn't change the list being walked.
    for (const auto hook : std::exchange(testEndHooks(), {}))
        hook(failedTests);
    return failedTests;
}

double TestSupport::serverLogClock()
{
    timespec now{};
    // This clock isn't adjusted to network time and has an arbitrary start, so its values compare
    // only with stamps of the same clock from the same boot.
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

QStringList TestSupport::missedCycles(double from, double to, QList<double> *times)
{
    QFile log(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pipewire.log"));
    // A log that can't be opened gives the same empty list as a log without missed cycles.
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // From "[W][81.250000] [a] (Quilm-64) client too slow!" the first group takes 81.250000 and
    // the second the text from "(Quilm-64)" on.
    static const QRegularExpression missed(QStringLiteral(R"(^\[[A-Z]\]\[(\d+\.\d+)\].*\] (\(.*\) client too slow!.*)$)"));
    QStringList found;
    while (!log.atEnd()) {
        const QString line = QString::fromUtf8(log.readLine()).trimmed();
        const QRegularExpressionMatch match = missed.match(line);
        if (!match.hasMatch())
            continue;
        const double at = match.captured(1).toDouble();
        // Both ends of the span are included.
        if (at < from || at > to)
            continue;
        found << match.captured(2);
        if (times)
            times->append(at);
    }
    return found;
}

QStringList TestSupport::othersMissedCycles(double from, double to, QList<double> *times)
{
    // Filled in step with the returned lines, so at[i] is the time of all[i]; the loop below
    // relies on that.
    QList<double> at;
    const QStringList all = missedCycles(from, to, &at);
    // The space or hyphen is required after the name: "(Quilm-64)" is quilm's own, "(Quilmer-64)"
    // would count as another's.
    static const QRegularExpression quilms(QStringLiteral(R"(^\(Quilm[ -])"));
    QStringList others;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (quilms.match(all.at(i)).hasMatch())
            continue;
        others << all.at(i);
        if (times)
            times->append(at.at(i));
    }
    return others;
}

QList<QByteArray> TestSupport::ownAudioLosses(const QByteArray &output)
{
    // (PulseRecordStream, UniversalAudioCapture, EnhancedHybridCapture and PulseAudioServer say so)
    static const QList<QByteArray> losses = {"without what the server held", "stream lost", "AudioServer: connection lost"};
    QList<QByteArray> lines;
    // The phrase may stand anywhere in the line, and a line holding two of them is still listed
    // once.
    for (const QByteArray &line : output.split('\n'))
        if (std::any_of(losses.cbegin(), losses.cend(), [&line](const QByteArray &loss) { return line.contains(loss); }))
            lines << line;
    return lines;
}

TestSupport::WrittenServerLog::WrittenServerLog(const QByteArray &lines)
    : m_previousRuntime(qgetenv("XDG_RUNTIME_DIR"))
{
    const QString made = QDir(QDir::tempPath()).filePath(QStringLiteral("quilm-server-log-XXXXXX"));
    QByteArray pattern = QFile::encodeName(made);
    // mkdtemp() writes the final name over the X's in this buffer. If it fails, the environment is
    // still unchanged and isWritten() stays false.
    if (!::mkdtemp(pattern.data()))
        return;
    m_runtime = QFile::decodeName(pattern);
    qputenv("XDG_RUNTIME_DIR", pattern);
    QFile log(QDir(m_runtime).filePath(QStringLiteral("pipewire.log")));
    m_written = log.open(QIODevice::WriteOnly) && log.write(lines) == lines.size();
}

TestSupport::WrittenServerLog::~WrittenServerLog()
{
    // Puts back the value found at construction, so instances that overlap must be destroyed in
    // reverse order.
    qputenv("XDG_RUNTIME_DIR", m_previousRuntime);
    if (!m_runtime.isEmpty())
        QDir(m_runtime).removeRecursively();
}

const QList<QByteArray> &TestSupport::recognitionEnds()
{
    static const QList<QByteArray> ends = {"✅ TRANSCRIBED ",  "⚠️ EMPTY TEXT: ",         "⚠️ HALLUCINATION: ",
                                           "⚠️ BUFFER EMPTY: ", "❌ Transcription error ", "❌ Recognizer returned no result: "};
    return ends;
}

pid_t TestSupport::threadNamed(qint64 pid, const QByteArray &name)
{
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(task));
        // The kernel cuts thread names to 15 characters, so a longer name never matches. A thread
        // that ended since the listing can't be opened and is passed over.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(name))
            return pid_t(task.toInt());
    }
    return 0;
}

pid_t TestSupport::audioServerProcess()
{
    const QByteArray runtime = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    // With the variable unset or empty there is nothing to tell this session's server from
    // another's.
    if (runtime.endsWith('='))
        return 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name != "pulseaudio" && name != "pipewire-pulse")
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        // environ lists the variables the process was started with, separated by null bytes.
        // Comparing whole entries keeps "/run/a" from matching "/run/ab". While a WrittenServerLog
        // is alive the search is for its folder, so the real server isn't found.
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(runtime))
            return pid;
    }
    return 0;
}

namespace {
/** Whether the stopped @p thread was inside a poll when it was stopped (x86-64's system call numbers). */
bool stoppedInAPoll(pid_t thread)
{
#if defined(__x86_64__)
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, thread, nullptr, &regs) != 0)
        return false;
    // orig_rax keeps the number of the system call the thread entered; rax itself is overwritten
    // with the result.
    switch (long(regs.orig_rax)) {
    case SYS_poll:
    case SYS_ppoll:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
        return true;
    default:
        return false;
    }
#else
    Q_UNUSED(thread);
    // Without the register layout of x86-64 the place can't be told, so any stop is accepted.
    return true;
#endif
}
} // namespace

TestSupport::HeldThread::HeldThread(pid_t thread, Where where)
    : m_thread(thread)
{
    // In its wait: stopped again a moment later while it is anywhere else (it runs there briefly).
    for (int attempt = 0; thread != 0 && attempt < 500; ++attempt) {
        int status = 0;
        // PTRACE_SEIZE attaches without stopping, so the stop is asked for separately. Linux ties
        // tracing to the calling thread, so release() and waitForEndOf() must be called from the
        // thread that made this object.
        m_attached = ::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) == 0;
        // __WALL is needed to wait for a thread that isn't its process's main one. An interrupt's
        // stop carries an event number in the bits from 16 up, while a stop for a signal has 0
        // there; that decides below whether a signal must be passed on.
        m_held = m_attached && ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0 && ::waitpid(thread, &status, __WALL) == thread;
        // A signal on its way to the thread may have stopped it first: it goes on with it when let go.
        m_signal = m_held && (status >> 16) == 0 ? WSTOPSIG(status) : 0;
        // A failed hold isn't retried: the caller has to ask isHeld(). Only a thread stopped
        // outside its poll is let go and tried again after a millisecond, up to 500 times, after
        // which it is left running and not held.
        if (!m_held || where == Where::Anywhere || stoppedInAPoll(thread))
            return;
        release();
        ::usleep(1000);
    }
}

void TestSupport::HeldThread::release()
{
    m_held = false;
    // Both fields are cleared as they are read, so a second call, such as the destructor's, does
    // nothing and a signal is handed on only once.
    if (!std::exchange(m_attached, false) || ::ptrace(PTRACE_DETACH, m_thread, nullptr, std::exchange(m_signal, 0)) == 0)
        return;
    // Not in a stop (a hold whose wait failed), or ending: a thread still traced at its process's end
    // is reported to this test alone, and the process's end waits until it is collected. It is
    // stopped and let go again, or its end collected.
    const int detachError = errno;
    int status = 0;
    pid_t waited = -1;
    if (::ptrace(PTRACE_INTERRUPT, m_thread, nullptr, nullptr) == 0) {
        // A signal to this process can interrupt the wait, which is then simply repeated.
        while ((waited = ::waitpid(m_thread, &status, __WALL)) < 0 && errno == EINTR) {
        }
    }
    if (waited == m_thread && (WIFEXITED(status) || WIFSIGNALED(status)))
        return;
    // This stop may again be due to a signal, which is passed on as in the constructor so that the
    // thread doesn't lose it.
    if (waited == m_thread && ::ptrace(PTRACE_DETACH, m_thread, nullptr, (status >> 16) == 0 ? WSTOPSIG(status) : 0) == 0)
        return;
    qWarning().noquote() << QStringLiteral("thread %1 is still traced by this test: it could not be let go (%2, then %3)")
                                .arg(m_thread)
                                .arg(QString::fromLocal8Bit(::strerror(detachError)), QString::fromLocal8Bit(::strerror(errno)));
}

bool TestSupport::HeldThread::waitForEndOf(QProcess &process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // WNOHANG keeps this look from blocking. Once the thread's end is collected both flags are
        // cleared, so release() won't try to detach a thread that no longer exists.
        int status = 0;
        // (its end collected here leaves nothing to let go)
        if (m_attached && ::waitpid(m_thread, &status, __WALL | WNOHANG) == m_thread && (WIFEXITED(status) || WIFSIGNALED(status)))
            m_attached = m_held = false;
        // Waiting in slices of 50 ms brings the loop back to the thread regularly; one long wait
        // could last until the deadline, because the process's end can be held back by the
        // uncollected thread.
        process.waitForFinished(50);
    }
    return process.state() == QProcess::NotRunning;
}
