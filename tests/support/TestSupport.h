#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/types.h>

class QImage;
class QProcess;
class QJsonObject;

/** @brief Small helpers shared by the tests. */
namespace TestSupport {

/** @brief Runs a program to completion; returns its exit code (-1 when it could not start). */
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr, int timeoutMs = 30000);
/** @brief Plays the sound file @p path into @p sink of the session's audio server, keeping the event loop running. */
void playInto(const QString &sink, const QString &path, int timeoutMs = 30000);
/** @brief The JSON object stored in @p path; empty when it cannot be read or is no object. */
QJsonObject readJsonObject(const QString &path);
/** @brief The whole file at @p path; empty when it cannot be read. */
QByteArray readAll(const QString &path);
/** @brief The same with the program's environment given. */
int run(const QProcessEnvironment &environment, const QString &program, const QStringList &arguments,
        QByteArray *output = nullptr, int timeoutMs = 30000);

/** @brief True when @p program is found on PATH. */
bool hasProgram(const QString &program);

/**
 * @brief Makes @p home this process's home: HOME, and XDG_CONFIG_HOME and XDG_DATA_HOME at its
 * ".config" and ".local/share", so what the code under test reads and writes there is the test's own.
 */
void useHome(const QString &home);

/**
 * @brief True inside the throw-away session of scripts/session (its own home, X server, keyring
 * and audio server). Tests that change the desktop's audio devices or write into the keyring refuse
 * to run anywhere else, where they would touch the user's own.
 */
bool insideTestSession();

/**
 * @brief Skips for a missing capability on a developer's desktop; inside the test session (where
 * CI runs) the capability must be there, so the test fails instead of passing as skipped.
 */
#define QUILM_SKIP_OUTSIDE_SESSION(message)          \
    do {                                             \
        if (TestSupport::insideTestSession())        \
            QFAIL(message);                          \
        QSKIP(message);                              \
    } while (false)

/** @brief True when this process runs as root. */
bool runsAsRoot();

/**
 * @brief Skips unless the test runs as root: what it sets up (a small filesystem mounted for it,
 * files of another user) only root may make. CI runs the tests as root and so runs these; for a
 * normal user the skip says why, and scripts/test lists it at the end.
 */
#define QUILM_SKIP_UNLESS_ROOT(reason)              \
    do {                                             \
        if (!TestSupport::runsAsRoot())              \
            QSKIP("needs root: " reason);            \
    } while (false)

/**
 * @brief The first of ten consecutive loopback ports nobody listens on right now (below 65000, so
 * outside nothing the product uses), for a test's own server; 0 when none was found.
 */
int freePortBase();

/**
 * @brief Each of @p folders, and every folder and file below them (hidden ones too), that its
 * group or other users may read, write or enter, as "path mode" lines; empty when all are private.
 * A missing folder is listed as "path missing".
 */
QStringList openToOthers(const QStringList &folders);

/** @brief What a WAV file's 44-byte header says, checked against the file itself. */
struct WavHeader
{
    /** @brief "RIFF"/"WAVE", PCM, mono, 16-bit, with sizes that match the file's length. */
    bool canonical = false;
    int sampleRate = 0;
    qint64 samples = 0;
};
/** @brief The header of the WAV file at @p path; all zero when it cannot be read. */
WavHeader readWavHeader(const QString &path);

/** @brief Mono 16-bit samples of a WAV file as floats, and its sample rate; empty on failure. */
QVector<float> readWav(const QString &path, int *sampleRate = nullptr);

/** @brief 16 kHz samples as a 48 kHz stream holds them: each sample three times. */
QVector<float> tripled(const QVector<float> &samples16k);

/**
 * @brief Speaks @p text with espeak-ng into a WAV file at @p sampleRate (sox resamples);
 * returns false when either program is missing or fails.
 */
bool speakToWav(const QString &text, const QString &path, int sampleRate = 16000, const QString &voice = QStringLiteral("en"));

/**
 * @brief @p seconds of a room's white noise at @p volume (sox) into a mono 16-bit WAV file at 48 kHz:
 * a real microphone is never digitally silent. False when sox is missing or fails.
 */
bool roomNoiseToWav(const QString &path, int seconds, double volume);

/**
 * @brief The contrast of drawn text against what it stands on, in the region of @p item (a UI
 * snapshot item with x, y, width and height) of @p window: the background is the region's most
 * common colour, the text colour the pixel that differs from it most.
 */
double textContrast(const QImage &window, const QJsonObject &item);

/**
 * @brief Logs that the running test repeats a step it lost to the machine (a click the X server
 * dropped, live audio played again), as "QUILM-REPLAY: <reason>": scripts/test lists every such line
 * at the end of a run, so a test that passes only on a repeat is seen.
 */
void reportReplay(const QString &reason);

/**
 * @brief How quilm's log begins each line that ends the recognition of a queued chunk: first the
 * one with text ("✅ TRANSCRIBED "), then those without; the stream's label follows ("mic",
 * "speaker").
 */
const QList<QByteArray> &recognitionEnds();

/** @brief The thread of process @p pid whose name starts with @p name, or 0. */
pid_t threadNamed(qint64 pid, const QByteArray &name);

/**
 * @brief The process of this session's audio server that quilm's streams talk to (PulseAudio, or
 * PipeWire's pulse server), or 0: the one started with this session's runtime folder. Its id is
 * that of its main thread, which talks to the clients.
 */
pid_t audioServerProcess();

/** @brief One thread of another process kept off the processor (as a loaded machine may keep it) until released. */
class HeldThread
{
public:
    /**
     * Where the thread is when it is held. A loaded machine keeps a thread off the processor for
     * moments at any point, but for long only where it waits anyway: a thread stopped for seconds
     * inside a locked section (no scheduler does that) holds whatever waits for that lock, which
     * says nothing of the program. InItsWait holds an event loop's thread in its poll.
     */
    enum class Where { Anywhere, InItsWait };
    explicit HeldThread(pid_t thread, Where where = Where::Anywhere);
    ~HeldThread() { release(); }
    HeldThread(const HeldThread &) = delete;
    HeldThread &operator=(const HeldThread &) = delete;
    [[nodiscard]] bool isHeld() const { return m_held; }
    /**
     * @brief Lets the thread go on, untraced: a thread still traced by this test when its process
     * ends would hold that end until the test collected it. One that cannot be let go is warned of.
     */
    void release();
    /**
     * @brief Waits up to @p timeoutMs for @p process (the held thread's) to end, collecting the
     * held thread's end on the way: it is reported to its tracer, this test. True once it ended.
     */
    bool waitForEndOf(QProcess &process, int timeoutMs);

private:
    pid_t m_thread;
    bool m_attached = false;
    bool m_held = false;
    /** The signal whose delivery stopped the thread rather than the hold, passed on when it is let go. */
    int m_signal = 0;
};

/** @brief Seconds on the clock the audio server's log is stamped with. */
double serverLogClock();
/**
 * @brief The graph cycles PipeWire's log names as missed between @p from and @p to (its log's
 * clock): a node that has not finished its period when the next one starts ("client too slow"),
 * whose stream then loses or repeats a period. Empty on PulseAudio, whose log has no such line.
 * @p times, when given, receives the clock of each.
 */
QStringList missedCycles(double from, double to, QList<double> *times = nullptr);
/**
 * @brief missedCycles() of the nodes other than quilm's own (its streams are named "Quilm", as in
 * "(Quilm-64) client too slow!"): only those say that the server broke a stream of quilm's. A cycle
 * quilm's own node missed may be quilm's doing (a capture thread that did not read in time).
 */
QStringList othersMissedCycles(double from, double to, QList<double> *times = nullptr);
/**
 * @brief The lines of quilm's log @p output that say quilm itself lost audio it was capturing: a
 * flush that went on without what the server still held, a stream or the server's connection lost.
 * A stream broken while quilm says so is not the audio server's doing alone.
 */
QList<QByteArray> ownAudioLosses(const QByteArray &output);
/**
 * @brief A PipeWire log holding @p lines where missedCycles() reads it: XDG_RUNTIME_DIR points at a
 * folder of its own until this is destroyed. For checks of how a test reads the server's log.
 */
class WrittenServerLog
{
public:
    explicit WrittenServerLog(const QByteArray &lines);
    ~WrittenServerLog();
    WrittenServerLog(const WrittenServerLog &) = delete;
    WrittenServerLog &operator=(const WrittenServerLog &) = delete;
    [[nodiscard]] bool isWritten() const { return m_written; }

private:
    QByteArray m_previousRuntime;
    QString m_runtime;
    bool m_written = false;
};

/**
 * @brief Calls @p hook once the test program's test has run, with its count of failed test
 * functions: what it kept for a failure stays, the rest goes. Not called after a crash or a kill.
 */
void atTestEnd(void (*hook)(int failedTests));
/** @brief Runs the hooks of atTestEnd(): the test's main() calls it with qExec's result, which it returns. */
int testEnded(int failedTests);

} // namespace TestSupport
