#pragma once

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <optional>

/**
 * @brief Drives the real quilm executable in the session's X server, as a user would: starts it in
 * a home of its own, reads what its windows show (the UI snapshot it writes when QUILM_UI_SNAPSHOT
 * is set), clicks and types with xdotool and takes screenshots into the artifacts folder.
 */
class AppDriver
{
public:
    /** @brief A fresh home (config, data and runtime folders) for the application. */
    AppDriver();
    /** @brief Shares the home of @p other (a second launch of the same user). */
    explicit AppDriver(const AppDriver &other);
    ~AppDriver();

    /** @brief Extra environment for the next start (e.g. PULSE_SERVER). */
    QProcessEnvironment &environment() { return m_environment; }
    [[nodiscard]] QString configFolder() const;
    /** @brief The application data folder ("Quilm" under the data home). */
    [[nodiscard]] QString dataFolder() const;
    [[nodiscard]] QString homeFolder() const { return m_homePath; }
    /** @brief Puts the speech model file @p modelFile where the application looks for @p modelId's @p fileName. */
    [[nodiscard]] bool installSpeechModel(const QString &modelId, const QString &modelFile,
                                          const QString &fileName = QStringLiteral("ggml-tiny.bin")) const;
    /**
     * @brief Writes @p values as the application's settings file (settings.json in the config
     * folder, made when missing) for the next start; false when it could not be written.
     */
    [[nodiscard]] bool writeSettings(const QJsonObject &values) const;

    /**
     * @brief From the next start on, a crash of quilm leaves a core file in its home (the process
     * runs there with no core size limit): see coreFiles().
     */
    void allowCoreDumps();
    /** @brief The core files in the application's home. */
    [[nodiscard]] QStringList coreFiles() const;

    /**
     * @brief From the next start on, runs @p program with @p leadingArguments before start()'s own
     * (e.g. an installed quilm, or a wrapper that runs it) instead of the build's quilm.
     */
    void setProgram(const QString &program, const QStringList &leadingArguments = {});
    /** @brief Starts quilm; false when the process could not start. */
    bool start(const QStringList &arguments = {});
    /**
     * @brief Sends @p signal to quilm: its death of that signal is then the test's doing. A death of
     * any signal the test did not send (through this, stop() or the kill after a time-out) fails
     * the running test, and a report of the crash is kept beside the test's logs (CrashArtifacts).
     */
    bool sendSignal(int signal);
    /** @brief quilm's death of @p signal is the test's doing (a fault it makes happen in quilm). */
    void expectDeathBy(int signal) { m_sentSignals << signal; }
    /** @brief Where quilm leaves the record of a crash (QUILM_CRASH_RECORDS_DIR in its environment). */
    [[nodiscard]] QString crashRecordFolder() const;
    /**
     * @brief The file where each ending of a quilm that ended normally is recorded, beside the
     * tests' logs (CrashArtifacts::folder()): one line per ending, "<seconds>\t<test>\t<pid>\t<to
     * 'App terminating'>\t<to 'Process ends'>", the seconds from its "App termination cleanup
     * complete" line to the driver's seeing the process gone, and to its last two lines
     * (scripts/quilm-endings sums them up at the end of a test run).
     */
    [[nodiscard]] static QString endingsFile();
    /**
     * @brief Where the driver says where a slow end's time goes, beside endingsFile(): when quilm is
     * still there half a second after its "Process ends (" line (its "App termination cleanup
     * complete" line when it printed none), a block headed "quilm (pid <pid>) still there ..." with
     * a line for each of its tasks and its child processes' (name, state, kernel wait channel, the
     * tracer's pid; the kernel stack where it can be read), and a blank line. Once per end.
     */
    [[nodiscard]] static QString slowEndingsFile();
    /** @brief Leaves this driver's endings out of endingsFile() and slowEndingsFile(): for a test that holds quilm's end itself. */
    void leaveEndingsUnrecorded();
    /** @brief Asks it to quit with SIGTERM and waits; the exit code, or -1 when it had to be killed. */
    int stop(int timeoutMs = 15000);
    /**
     * @brief Quits as a user would: "SIGTERM" (a logout or shutdown) or a key chord such as "ctrl+q"
     * sent to the window. Returns the exit code, -1 after a crash or when it did not end in time.
     */
    int quitBy(const QString &how, int timeoutMs = 15000);
    [[nodiscard]] QProcess &process() { return m_process; }
    /** @brief Everything it printed so far. */
    [[nodiscard]] QByteArray output();

    /** @brief The X window id of the main window once it is shown, or 0 after @p timeoutMs. */
    WId waitForWindow(int timeoutMs = 30000);

    /**
     * @brief Starts the application and waits until its window shows an enabled record button at
     * rest (the speech model has loaded); false when it did not within @p timeoutMs.
     */
    bool startReadyToRecord(int timeoutMs = 180000);

    /** @brief The newest UI snapshot's items of every window, each with a "window" id added. */
    [[nodiscard]] QJsonArray items();
    /** @brief The items whose path contains @p part, as compact JSON: for failure messages. */
    [[nodiscard]] QByteArray describe(const QString &part);
    /**
     * @brief The first visible item whose path ends with @p pathSuffix ("card/statusLabel") and
     * that @p match accepts (any when not given).
     */
    [[nodiscard]] std::optional<QJsonObject> find(const QString &pathSuffix, const std::function<bool(const QJsonObject &)> &match = {});
    /** @brief Waits until find(@p pathSuffix) exists and satisfies @p condition (if given). */
    std::optional<QJsonObject> waitFor(const QString &pathSuffix, const std::function<bool(const QJsonObject &)> &condition = {},
                                       int timeoutMs = 15000);
    /** @brief The item that has the keyboard focus in the newest snapshot; empty when none shown has it. */
    [[nodiscard]] QJsonObject focused();
    /** @brief The text of the item at @p pathSuffix once it shows @p text; false after the time-out. */
    bool waitForText(const QString &pathSuffix, const QString &text, int timeoutMs = 15000);

    /**
     * @brief The first visible item whose path ends with @p pathSuffix and that @p match accepts
     * (any when not given), once it stands still over two snapshots: a layout that changes right
     * after a state change (a notice or a toolbar appearing above) would send a click elsewhere.
     */
    std::optional<QJsonObject> settled(const QString &pathSuffix, const std::function<bool(const QJsonObject &)> &match = {},
                                       int timeoutMs = 15000);
    /**
     * @brief Clicks @p button (xdotool's numbering) at @p offset inside @p item, its middle when
     * not given, while @p heldKey (xdotool's name, "shift") is down; true once quilm's window lists
     * the press at that place (the snapshot's "presses"), so what the click did can be looked at.
     * A press the X server did not deliver to quilm at all (the window went on without it) is
     * sent again, reported as a replay, up to three times. False when it never came, when quilm
     * received a press at another place or window instead (what that did is not known), or when
     * the window did not answer within a minute. A quilm that ended meanwhile (the click quit it)
     * cannot list the press: true.
     */
    bool clickAt(const QJsonObject &item, int button = 1, const QString &heldKey = {}, std::optional<QPoint> offset = {});
    /**
     * @brief Clicks the middle of the enabled item at @p pathSuffix with the mouse (xdotool), as
     * clickAt() does; false when not found or when the press did not reach it.
     */
    bool click(const QString &pathSuffix, int timeoutMs = 15000);
    /**
     * @brief Clicks the item at @p pathSuffix until @p done (up to three clicks, each given
     * @p waitMs): a loaded X server now and then drops a click. False when it never was.
     */
    bool clickUntil(const QString &pathSuffix, const std::function<bool()> &done, int waitMs = 5000);
    /**
     * @brief Turns the mouse wheel over the scrolling item @p scrollArea until the item at
     * @p pathSuffix lies wholly inside it; false when either is missing or after @p timeoutMs.
     */
    bool scrollIntoView(const QString &pathSuffix, const QString &scrollArea, int timeoutMs = 15000);
    /** @brief Sends a key chord (xdotool key syntax, "ctrl+q") to the main window. */
    bool key(const QString &chord);
    /** @brief Types @p text into the focused item of the main window, as a keyboard would. */
    bool type(const QString &text);

    /** @brief Saves a screenshot of @p window (default: the main window) as @p name in the artifacts folder. */
    bool screenshot(const QString &name, WId window = 0);
    /** @brief The window's image as the X server shows it. */
    QImage grab(WId window = 0);
    /**
     * @brief Whether the text at @p pathSuffix reads at 4.5:1 or more against what its window draws
     * behind it. The item's state can be ahead of the drawn frame, so a ratio below that is measured
     * again for up to @p timeoutMs; the last ratio is logged when it stays below. A snapshot laid
     * out for another size than the window has on screen is not measured.
     */
    bool readable(const QString &pathSuffix, int timeoutMs = 5000);
    /**
     * @brief A screenshot of @p window (default: the main window) and that window's snapshot items,
     * both of one settled state: the snapshot read before the grab and one the application wrote
     * after it agree, else the grab is taken again. A null image when they never agreed within
     * @p timeoutMs.
     */
    std::pair<QImage, QJsonArray> settledGrab(WId window = 0, int timeoutMs = 15000);

    [[nodiscard]] static QSize windowSize(WId window);
    [[nodiscard]] static QString windowTitle(WId window);

private:
    /** The exit code once the process ends within @p timeoutMs; otherwise it is killed and -1. */
    int waitForExit(int timeoutMs);
    /**
     * Fails the running test when the process died of a signal the test did not send, printed a
     * polish or binding loop of its window, or was ended by the bound on its ending after the
     * clean-up (the process then exits with status 0, yet its quit did not end as it should).
     */
    void checkExit();
    /** @brief Appends this start's ending to endingsFile() when it ended normally after its clean-up. */
    void recordEnding();
    bool m_endingsRecorded = true;
    /** The newest UI snapshot's listing of the presses quilm received (see clickAt()). */
    [[nodiscard]] QJsonArray presses();
    enum class Delivery { Delivered, Lost, Elsewhere, Unanswered, Ended };
    /**
     * Waits until the snapshot lists a press numbered above @p after at @p at in @p window with
     * @p button, or for a verdict that it will not: @p elsewhere then says what came instead.
     */
    Delivery awaitPress(const QString &window, QPoint at, int button, qint64 after, QString *elsewhere);
    /** Adds what the process printed since the last call to output() and to its whole log. */
    void takeOutput();
    /**
     * Starts the whole log of the process just started, in the artifacts folder's quilm-logs/: kept
     * when a test of this program fails.
     */
    void openWholeLog();

    explicit AppDriver(const QString &home);

    QTemporaryDir m_ownHome;
    QString m_homePath;
    QString m_snapshot;
    QProcessEnvironment m_environment;
    QString m_program;
    QStringList m_leadingArguments;
    QByteArray m_output;
    /** Where the output of the process started last begins in m_output. */
    qsizetype m_outputOfThisStart = 0;
    QFile m_log;
    /** How much of m_output has been looked through for loops. */
    qsizetype m_loopsLookedAt = 0;
    WId m_window = 0;
    QList<int> m_sentSignals;
    qint64 m_pid = 0;
    QDateTime m_startedAt;
    /** The end of this start's process as a thread of its own waits for it (see start()). */
    struct EndWatch;
    std::shared_ptr<EndWatch> m_end;
    /** Gives the waiting thread the time of the process's last line once takeOutput() has it. */
    void noteLastLines();
    /** How much of m_output noteLastLines() has looked through. */
    qsizetype m_lastLinesLookedAt = 0;
    /** The number of the last press confirmed by clickAt(). */
    qint64 m_lastPress = 0;
    // Last, so destroyed first: its end's handlers use the members above. The destructor waits for
    // that end and takes the handlers off first all the same.
    QProcess m_process;
    QList<QMetaObject::Connection> m_processHandlers;
};
