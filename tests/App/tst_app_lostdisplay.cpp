// The display server dies in the middle of a recording, through the real window: quilm runs on an X
// server of the test's own (the test's own window connection stays on the session's), records
// speech played into the virtual microphone, and the X server is killed. quilm must save the
// recording as a logout does, within the quit's bound, and end by itself without a crash; the next
// start lists it as a saved recording, not as one recovered from a crash. A display server that
// stops answering during a quit, or before it while a frame waits for it, holds neither the save
// nor the end.
#include "AppDriver.h"
#include "TestSupport.h"
#include "WindowTestModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <filesystem>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** An Xvfb of the test's own: killing it leaves the session's display (and the test's window) alone. */
class OwnDisplay
{
public:
    OwnDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        QByteArray number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~OwnDisplay()
    {
        resume();
        kill();
    }

    /** ":N", or empty when Xvfb did not start. */
    [[nodiscard]] QString name() const { return m_name; }

    /** Stops the server (SIGSTOP): it keeps its clients' connections but answers nothing. */
    void pause() const
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGSTOP);
    }
    /** Lets a paused server go on. */
    void resume() const
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }

    /** Ends the server at once, as a crash of it would. */
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    QString m_name;
};

QStringList recordFolders(const AppDriver &app)
{
    return QDir(QDir(app.dataFolder()).filePath(QStringLiteral("recordings"))).entryList({QStringLiteral("rec_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

QJsonObject metadata(const AppDriver &app, const QString &id)
{
    return TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(id)));
}

/**
 * A quilm on an X server of the test's own, where xdotool's clicks go too until the session's
 * display is given back (at the latest when this ends).
 */
struct OnOwnDisplay
{
    AppDriver app;
    OwnDisplay display;
    const QByteArray sessionDisplay = qgetenv("DISPLAY");

    OnOwnDisplay() = default;
    OnOwnDisplay(const OnOwnDisplay &) = delete;
    OnOwnDisplay &operator=(const OnOwnDisplay &) = delete;
    ~OnOwnDisplay() { giveBackDisplay(); }
    void giveBackDisplay() const { qputenv("DISPLAY", sessionDisplay); }
};

} // namespace

class TstAppLostDisplay : public QObject
{
    Q_OBJECT

    /**
     * Waits up to @p withinMs for quilm to end while @p display is stopped. When it does not, it is
     * left to go on until @p resumeAtMs from the start of the wait (what it says then tells where it
     * waited), then the display resumes and its end is collected. The display runs again
     * afterwards either way. True when it ended while the display was stopped; @p took is how long
     * the first wait lasted.
     */
    static bool endsWhileStopped(AppDriver &app, const OwnDisplay &display, int withinMs, int resumeAtMs, qint64 &took)
    {
        QElapsedTimer ending;
        ending.start();
        const bool ended = app.process().waitForFinished(withinMs);
        took = ending.elapsed();
        if (!ended) {
            QTest::qWait(int(std::max<qint64>(0, resumeAtMs - ending.elapsed())));
            display.resume();
            app.process().waitForFinished(15000);
        }
        display.resume();
        return ended;
    }

    QTemporaryDir m_dir;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("Xvfb")));
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"),
                                        m_speech, fileRate, QStringLiteral("en")));
    }

    /**
     * Starts quilm on its own display, records the speech played into the microphone and returns
     * the text the window shows of it.
     */
    QString recordOnOwnDisplay(OnOwnDisplay &run)
    {
        AppDriver &app = run.app;
        const OwnDisplay &display = run.display;
        app.allowCoreDumps();
        if (!app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI))
            || !app.writeSettings(QJsonObject{{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}})) {
            QTest::qFail("the speech model or the settings could not be put in place", __FILE__, __LINE__);
            return {};
        }
        if (display.name().isEmpty()) {
            QTest::qFail("the test's own X server did not start", __FILE__, __LINE__);
            return {};
        }
        qputenv("DISPLAY", display.name().toLatin1());
        app.environment().insert(QStringLiteral("DISPLAY"), display.name());
        const auto atRest = [](const QJsonObject &item) {
            return item[QStringLiteral("text")].toString() == QLatin1String("idle") && item[QStringLiteral("enabled")].toBool();
        };
        const auto hasText = [](const QJsonObject &item) { return !item[QStringLiteral("text")].toString().trimmed().isEmpty(); };
        if (!app.start() || !app.waitFor(QStringLiteral("controlPanel/recordButton"), atRest, 180000)
            || !app.click(QStringLiteral("controlPanel/recordButton"))
            || !app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000)) {
            QTest::qFail(app.output().right(4000).constData(), __FILE__, __LINE__);
            return {};
        }
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
        const auto shown = app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), hasText, 60000);
        if (!shown) {
            QTest::qFail(app.output().right(4000).constData(), __FILE__, __LINE__);
            return {};
        }
        return (*shown)[QStringLiteral("text")].toString().trimmed();
    }

    /**
     * On disk, the one recording with the transcript the window showed (@p shownText) and its whole
     * microphone file, and no metadata left under a temporary name; the next start, on the
     * session's display, lists it as saved, not as cut short by a crash.
     */
    static void checkSaved(AppDriver &app, const QString &shownText)
    {
        const QJsonArray rows =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        const QString id = rows.first()[QStringLiteral("id")].toString();
        const QDir folder(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + id));
        QCOMPARE(folder.entryList({QStringLiteral(".metadata.json.*")}, QDir::Files | QDir::Hidden), QStringList());
        const QJsonObject saved = metadata(app, id);
        QCOMPARE(saved[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        QStringList texts;
        qint64 transcribedUpTo = 0;
        for (const QJsonValue &value : saved[QStringLiteral("transcriptionBubbles")].toArray()) {
            const QJsonObject bubble = value.toObject();
            texts << bubble[QStringLiteral("text")].toString().trimmed();
            if (bubble[QStringLiteral("source")].toString() != QLatin1String("speaker"))
                transcribedUpTo = std::max(transcribedUpTo, bubble[QStringLiteral("endSampleIndex")].toInteger());
        }
        QVERIFY2(!texts.isEmpty() && texts.first().startsWith(shownText),
                 qPrintable(texts.join(QLatin1Char('|')) + QStringLiteral(" / shown: ") + shownText));
        // The microphone's file is complete (its header counts every sample in it) and holds the
        // speech the transcript was made of.
        QFile mic(folder.filePath(QStringLiteral("mic.wav")));
        QVERIFY(mic.open(QIODevice::ReadOnly));
        const QByteArray header = mic.read(44);
        QCOMPARE(header.size(), 44);
        const qint64 dataBytes = qFromLittleEndian<quint32>(header.constData() + 40);
        QCOMPARE(dataBytes, mic.size() - 44);
        QVERIFY2(dataBytes / 2 >= transcribedUpTo, qPrintable(QStringLiteral("%1 samples, transcribed up to %2").arg(dataBytes / 2).arg(transcribedUpTo)));

        AppDriver next(app);
        QVERIFY(next.start());
        QVERIFY2(next.waitForWindow() != 0, next.output().right(4000).constData());
        QVERIFY(next.click(QStringLiteral("controlPanel/historyButton")));
        const auto row = next.waitFor(QStringLiteral("recordRow_0/title"));
        QVERIFY2(row, next.describe(QStringLiteral("recordRow")).constData());
        QVERIFY2(!(*row)[QStringLiteral("text")].toString().startsWith(QStringLiteral("Recovered recording")),
                 next.describe(QStringLiteral("recordRow_0")).constData());
        QVERIFY(!next.find(QStringLiteral("recordRow_1")));
        QVERIFY2(!next.output().contains("Recovered interrupted recording"), next.output().right(4000).constData());
        QCOMPARE(next.stop(), 0);
    }

    void lostDisplaySavesTheRecording()
    {
        OnOwnDisplay run;
        AppDriver &app = run.app;
        const QString shownText = recordOnOwnDisplay(run);
        if (QTest::currentTestFailed())
            return;

        // The display server dies while the window is drawn and the recording runs.
        run.display.kill();
        run.giveBackDisplay();
        QElapsedTimer ending;
        ending.start();
        // Ended by itself: the quit's bound (5 s) and its start-up, with room for a loaded machine.
        // stop() only collects the exit code (or ends a quilm that hangs, which fails).
        const bool ended = app.process().waitForFinished(15000);
        const qint64 took = ending.elapsed();
        const QProcess::ExitStatus how = app.process().exitStatus();
        const int exitCode = app.stop();
        const QByteArray output = app.output();
        QVERIFY2(ended, output.right(6000).constData());
        QVERIFY2(how == QProcess::NormalExit,
                 qPrintable(QStringLiteral("quilm died of signal %1; cores: %2\n%3")
                                .arg(app.process().exitCode())
                                .arg(app.coreFiles().join(QLatin1Char(' ')), QString::fromUtf8(output.right(6000)))));
        QVERIFY2(app.coreFiles().isEmpty(), output.right(6000).constData());
        QVERIFY2(QDir(app.crashRecordFolder()).entryList(QDir::Files).isEmpty(), output.right(6000).constData());
        // The status a logout's quit gives: 0, or 3 where its bound cut a step short and it says which.
        QVERIFY2(exitCode == 0 || (exitCode == 3 && output.contains("did not finish in time")), output.right(6000).constData());
        QVERIFY2(output.contains("Saving the recording before quitting"), output.right(6000).constData());
        qInfo("quilm ended %lld ms after its display server died", took);

        checkSaved(app, shownText);
    }

    // A logout's quit in the middle of a recording, and the display server stops answering (stopped,
    // as a hung or swapped-out server) as the quit begins: the quit draws nothing more, so nothing
    // waits for the server; the recording is saved whole and quilm ends by itself, with the quit's
    // status, while the server still does not answer. The server goes on 15 s later.
    void displayStoppedDuringTheQuitHoldsNeitherTheSaveNorTheEnd()
    {
        OnOwnDisplay run;
        AppDriver &app = run.app;
        const OwnDisplay &display = run.display;
        const QString shownText = recordOnOwnDisplay(run);
        if (QTest::currentTestFailed())
            return;
        run.giveBackDisplay();

        QVERIFY(app.sendSignal(SIGTERM));
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("App termination requested"), 10000);
        display.pause();
        const auto resume = qScopeGuard([&] { display.resume(); });
        // The quit's bound (5 s), a second for a main thread that does not answer, room for a
        // loaded machine; well before the server goes on, and before the bound of the ending that
        // follows the clean-up (11 s), which waits for the server.
        qint64 took = 0;
        const bool ended = endsWhileStopped(app, display, 9000, 15000, took);
        const QByteArray output = app.output();
        const QByteArray quit = output.mid(output.indexOf("App termination requested"));
        if (!ended || app.process().exitCode() != 0)
            for (const QByteArray &line : quit.split('\n'))
                qWarning("%s", line.left(300).constData());
        QVERIFY2(ended, "quilm still ran while the display server did not answer (its output since the quit above)");
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(app.coreFiles().isEmpty(), quit.right(3000).constData());
        qInfo("quilm ended %lld ms after its display server stopped during the quit", took);

        checkSaved(app, shownText);
    }

    // A quit while the display server stops answering: a logout's SIGTERM that comes while the
    // window's frame already waits for the stopped server (the main thread held in it, which load
    // makes likely), and a Ctrl+Q whose save the stopped server meets. Either way the recording is
    // saved whole with its transcript and quilm ends with the quit's status while the server still
    // does not answer: it goes on only after that (or after 25 s, where the quit waited for it).
    void quitWhileTheDisplayIsStoppedSavesWithoutIt_data()
    {
        QTest::addColumn<QString>("quit");
        QTest::newRow("SIGTERM while a frame waits for the stopped display") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q, then the display stops") << QStringLiteral("ctrl+q");
    }
    void quitWhileTheDisplayIsStoppedSavesWithoutIt()
    {
        QFETCH(QString, quit);
        OnOwnDisplay run;
        AppDriver &app = run.app;
        const OwnDisplay &display = run.display;
        const QString shownText = recordOnOwnDisplay(run);
        if (QTest::currentTestFailed())
            return;
        const auto resume = qScopeGuard([&] { display.resume(); });

        if (quit == QLatin1String("SIGTERM")) {
            run.giveBackDisplay();
            // quilm's main thread touches its UI snapshot every 200 ms: when it stops doing so with
            // the display stopped, it is held by a frame that waits for the server. The window
            // draws at least once a second while recording (the recording's beat); a stop that
            // falls where no frame waits for it is undone and tried again.
            const QString snapshot = app.environment().value(QStringLiteral("QUILM_UI_SNAPSHOT"));
            const auto touched = [&snapshot] {
                std::error_code error;
                const auto time = std::filesystem::last_write_time(QFile::encodeName(snapshot).toStdString(), error);
                return error ? std::filesystem::file_time_type::min() : time;
            };
            bool held = false;
            for (int attempt = 0; attempt < 10 && !held; ++attempt) {
                display.pause();
                // Long enough for the beat's frame to begin, and for a main thread that is free to
                // touch the file more than once.
                QTest::qWait(1500);
                const auto before = touched();
                QTest::qWait(2000);
                held = touched() == before;
                if (!held) {
                    display.resume();
                    QTest::qWait(300);
                }
            }
            QVERIFY2(held, "quilm's main thread went on each time its display server was stopped");
            QVERIFY(app.sendSignal(SIGTERM));
        } else {
            // The window on the test's own display, where the driver's own look for it does not reach.
            QByteArray window;
            QCOMPARE(TestSupport::run(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(app.process().processId()), QStringLiteral("--name"), QStringLiteral("^Quilm$")},
                                      &window),
                     0);
            QCOMPARE(TestSupport::run(QStringLiteral("xdotool"),
                                      {QStringLiteral("key"), QStringLiteral("--window"),
                                       QString::fromLatin1(window.trimmed().split('\n').first()), QStringLiteral("ctrl+q")}),
                     0);
            run.giveBackDisplay();
            QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("App termination requested - saving the recording first"), 10000);
            display.pause();
        }
        // The quit's bound (5 s), the wait for the main thread to take a signal up and for the
        // display to answer (a second or two), room for a loaded machine; well before the server
        // goes on.
        qint64 took = 0;
        const bool ended = endsWhileStopped(app, display, 20000, 25000, took);
        const QByteArray output = app.output();
        const QByteArray since = output.mid(output.lastIndexOf("Recording started"));
        if (!ended || app.process().exitCode() != 0)
            for (const QByteArray &line : since.split('\n'))
                if (line.contains("termination") || line.contains("display") || line.contains("❌") || line.contains("Sav"))
                    qWarning("%s", line.left(300).constData());
        QVERIFY2(ended, "quilm still ran while the display server did not answer (its output since the recording began above)");
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY2(app.coreFiles().isEmpty(), since.right(3000).constData());
        qInfo("quilm ended %lld ms after the quit with its display server stopped", took);

        checkSaved(app, shownText);
    }

    // A library that ends the process with exit(7) from a thread of its own while the display is
    // fine: the recording is saved as at any quit, and quilm ends with that status and says which
    // thread called it, not that the display went away.
    void libraryExitOnAnotherThreadKeepsItsStatus()
    {
        AppDriver app;
        app.allowCoreDumps();
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("selectedWhisperModel"), modelId},
                                              {QStringLiteral("ragAutoIndex"), false}}));
        const QString trigger = m_dir.filePath(QStringLiteral("exit-now"));
        app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_EXIT_FROM_WORKER));
        app.environment().insert(QStringLiteral("QUILM_TEST_EXIT_FILE"), trigger);
        QVERIFY2(app.startReadyToRecord(), app.output().right(4000).constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                 app.output().right(4000).constData());
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_speech);
        QTRY_VERIFY_WITH_TIMEOUT(!recordFolders(app).isEmpty(), 10000);
        const QString folder = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + recordFolders(app).value(0));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + QStringLiteral("/mic.wav")).size() > 2 * fileRate, 20000);

        {
            QFile file(trigger);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("7\n");
        }
        const bool ended = app.process().waitForFinished(30000);
        const QProcess::ExitStatus how = app.process().exitStatus();
        const int exitCode = app.stop();
        const QByteArray output = app.output();
        QVERIFY2(ended && how == QProcess::NormalExit, output.right(6000).constData());
        if (exitCode != 7)
            for (const QByteArray &line : output.split('\n'))
                if (line.contains("termination") || line.contains("exit(") || line.contains("❌"))
                    qWarning("%s", line.constData());
        QVERIFY2(exitCode == 7, qPrintable(QStringLiteral("exit status %1\n%2").arg(exitCode).arg(QString::fromUtf8(output.right(6000)))));
        QVERIFY2(output.contains("exit(7) was called on the thread \"library-exit\""), output.right(6000).constData());
        QVERIFY2(!output.contains("display server went away"), output.right(6000).constData());
        QVERIFY2(app.coreFiles().isEmpty(), output.right(6000).constData());

        // Saved as at any quit: the record with its audio.
        const QJsonArray rows =
            TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(metadata(app, rows.first()[QStringLiteral("id")].toString())[QStringLiteral("status")].toString(), QStringLiteral("completed"));
    }
};

QTEST_MAIN(TstAppLostDisplay)
#include "tst_app_lostdisplay.moc"
