// A meeting recorded through the real window, as a user records it: the quilm executable runs in
// the headless session with a generated tiny speech model selected, the record, pause, save and
// discard buttons are clicked with xdotool, speech is played into the virtual microphone and the
// virtual speaker, and what the window shows and what lands on disk are checked. Screenshots of
// each state go to the artifacts folder.
#include "AppDriver.h"
#include "WindowTestModel.h"
#include "PermissionsTestSupport.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>
#include <csignal>
#include <unistd.h>

namespace {

} // namespace

namespace {
/**
 * The audio client's thread of a process stopped by a debugger in non-stop mode (the other threads
 * run on) where it holds the loop's lock: inside the record stream's read callback; or, with a
 * device @p change (made once the debugger is in), just after the callback that tells of the change
 * has posted it and returned, still inside the loop's dispatch. Let go on release() or destruction.
 */
class CallbackHold
{
public:
    explicit CallbackHold(qint64 pid, const std::function<void()> &change = {})
    {
        m_debugger.setProcessChannelMode(QProcess::MergedChannels);
        m_debugger.start(QStringLiteral("gdb"), {QStringLiteral("-nx"), QStringLiteral("-q"), QStringLiteral("-iex"), QStringLiteral("set non-stop on"),
                                                 QStringLiteral("-iex"), QStringLiteral("set pagination off"), QStringLiteral("-iex"),
                                                 QStringLiteral("set confirm off"), QStringLiteral("-p"), QString::number(pid)});
        if (!m_debugger.waitForStarted(10000))
            return;
        // (the threads stopped by the attach are told one by one, some after a first continue: each
        // is let go once told, until the callback is reached)
        m_debugger.write(change ? "break PulseCallbacks::subscription\n" : "break PulseStreamCallbacks::read\n");
        QDeadlineTimer deadline(120000);
        qsizetype told = 0;
        qsizetype returning = -1;
        static const QRegularExpression stopped(QStringLiteral("Thread (\\d+) \"([^\"]*)\" stopped\\."));
        // (the callbacks run on the audio client's thread alone)
        static const QRegularExpression hit(QStringLiteral("Thread (\\d+) \"threaded-ml\" hit Breakpoint 1"));
        while (!deadline.hasExpired() && m_debugger.state() == QProcess::Running) {
            m_debugger.waitForReadyRead(100);
            m_said += m_debugger.readAll();
            if (returning >= 0) {
                if (m_said.indexOf("quilm-returned", returning) >= 0) {
                    m_held = true;
                    return;
                }
                continue;
            }
            if (m_said.contains("Breakpoint 1 at")) {
                if (told == 0) {
                    m_debugger.write("continue -a &\n");
                    if (change)
                        change();
                }
                for (auto match = stopped.globalMatch(QString::fromUtf8(m_said.mid(told))); match.hasNext();) {
                    const QRegularExpressionMatch one = match.next();
                    m_debugger.write(QStringLiteral("thread %1\ncontinue &\n").arg(one.captured(1)).toUtf8());
                }
                told = m_said.size();
            }
            if (const QRegularExpressionMatch one = hit.match(QString::fromUtf8(m_said)); one.hasMatch()) {
                m_debugger.write("delete\n");
                if (!change) {
                    m_held = true;
                    return;
                }
                // (the finish runs in the foreground: the debugger reads the echo once it is over)
                returning = m_said.size();
                m_debugger.write(QStringLiteral("thread %1\nfinish\necho quilm-returned\\n\n").arg(one.captured(1)).toUtf8());
            }
        }
    }
    ~CallbackHold() { release(); }
    CallbackHold(const CallbackHold &) = delete;
    CallbackHold &operator=(const CallbackHold &) = delete;
    [[nodiscard]] bool isHeld() const { return m_held; }
    /** What the debugger said, its lines about loading symbols left out. */
    [[nodiscard]] QByteArray said() const
    {
        QByteArrayList kept;
        for (const QByteArray &line : m_said.split('\n'))
            if (!line.startsWith("Reading symbols") && !line.startsWith("(No debugging symbols") && !line.startsWith("[New LWP") && !line.startsWith("Download"))
                kept << line;
        return kept.join('\n');
    }
    void release()
    {
        m_held = false;
        if (m_debugger.state() == QProcess::NotRunning)
            return;
        m_debugger.write("detach\nquit\n");
        if (!m_debugger.waitForFinished(20000))
            m_debugger.kill();
        m_debugger.waitForFinished(5000);
    }

private:
    QProcess m_debugger;
    QByteArray m_said;
    bool m_held = false;
};
} // namespace

class TstAppRecording : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_micSpeech;
    QString m_longSpeech;
    QString m_speakerSpeech;
    QString m_roomNoise;

    /** Seconds (in 10 ms steps) of sound above -34 dBFS in the 16-bit WAV being written at @p path, from sample @p from on. */
    static double loudSeconds(const QString &path, qint64 from)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(44 + 2 * from))
            return 0.0;
        const QByteArray bytes = file.readAll();
        const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
        const qsizetype count = bytes.size() / 2;
        constexpr qsizetype window = fileRate / 100;
        int loud = 0;
        for (qsizetype at = 0; at + window <= count; at += window) {
            double sum = 0.0;
            for (qsizetype i = at; i < at + window; ++i) {
                const double v = qFromLittleEndian(samples[i]) / 32768.0;
                sum += v * v;
            }
            loud += std::sqrt(sum / window) > 0.02;
        }
        return loud / 100.0;
    }

    /** A home with the tiny speech model where the model files are looked for, and it selected. */
    static void prepareHome(const AppDriver &app, const QJsonObject &extraSettings = {})
    {
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QJsonObject settings{{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}};
        for (auto it = extraSettings.begin(); it != extraSettings.end(); ++it)
            settings.insert(it.key(), it.value());
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
    }

    /** Starts the application and waits until its record button is ready (the model has loaded). */
    static void startReady(AppDriver &app) { QVERIFY2(app.startReadyToRecord(), app.output().constData()); }

    static bool buttonShows(AppDriver &app, const QString &state, int timeoutMs = 30000)
    {
        return app.waitForText(QStringLiteral("controlPanel/recordButton"), state, timeoutMs);
    }

    static QStringList recordFolders(const AppDriver &app)
    {
        return QDir(QDir(app.dataFolder()).filePath(QStringLiteral("recordings")))
            .entryList({QStringLiteral("rec_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    /** Room noise played into both sides for as long as it lives. */
    struct BothRooms
    {
        explicit BothRooms(const QString &noise)
        {
            mic.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), noise});
            speaker.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_speaker"), noise});
        }
        ~BothRooms()
        {
            for (QProcess *room : {&mic, &speaker}) {
                room->kill();
                room->waitForFinished(5000);
            }
        }
        bool started() { return mic.waitForStarted(5000) && speaker.waitForStarted(5000); }
        QProcess mic, speaker;
    };

    /**
     * Starts quilm and, with sound in both @p rooms all along (so both files are written
     * throughout), a recording; gives its folder once both its files hold two seconds.
     */
    static void startRecordingBothSides(AppDriver &app, BothRooms &rooms, QDir *folder)
    {
        prepareHome(app);
        startReady(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rooms.started());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);
        *folder = QDir(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + recordFolders(app).first()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder->filePath(QStringLiteral("speaker.wav"))).size() > 44 + 2 * fileRate
                                     && QFileInfo(folder->filePath(QStringLiteral("mic.wav"))).size() > 44 + 2 * fileRate,
                                 20000);
    }

    /**
     * Saves the paused recording of startRecordingBothSides() and reads its two files' headers; no
     * side was taken for gone away and padded with silence meanwhile.
     */
    static void saveBothSides(AppDriver &app, const QDir &folder, TestSupport::WavHeader *mic, TestSupport::WavHeader *speaker)
    {
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("saved"), 60000), app.output().constData());
        QCOMPARE(app.stop(), 0);
        checkSavedRecord(app, true);
        if (QTest::currentTestFailed())
            return;
        *mic = TestSupport::readWavHeader(folder.filePath(QStringLiteral("mic.wav")));
        *speaker = TestSupport::readWavHeader(folder.filePath(QStringLiteral("speaker.wav")));
        QByteArrayList padded;
        for (const QByteArray &line : app.output().split('\n'))
            if (line.contains(" away for "))
                padded << line;
        QVERIFY2(padded.isEmpty(), padded.join('\n').constData());
    }

    /**
     * The one saved record, checked on disk as a user's files must be: index, metadata, both WAVs.
     * Each side in @p spoke ("microphone", "speaker") had speech played: the record holds a bubble
     * of it, or says its transcript is incomplete (recognition still behind at the save).
     */
    static QJsonObject checkSavedRecord(const AppDriver &app, bool expectSpeaker, const QStringList &spoke = {})
    {
        const QJsonArray rows = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        [&] { QCOMPARE(rows.size(), 1); }();
        if (rows.size() != 1)
            return {};
        const QString id = rows.first()[QStringLiteral("id")].toString();
        [&] { QVERIFY(QRegularExpression(QStringLiteral("^rec_[0-9]+_[0-9A-Za-z]{8}$")).match(id).hasMatch()); }();
        const QDir folder(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + id));
        const QJsonObject metadata = TestSupport::readJsonObject(folder.filePath(QStringLiteral("metadata.json")));
        [&] {
            QCOMPARE(metadata[QStringLiteral("id")].toString(), id);
            QCOMPARE(metadata[QStringLiteral("status")].toString(), QStringLiteral("completed"));
            QCOMPARE(metadata[QStringLiteral("sampleRate")].toInt(), fileRate);
            QVERIFY(!metadata[QStringLiteral("title")].toString().isEmpty());
        }();
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(folder.filePath(QStringLiteral("mic.wav")));
        const TestSupport::WavHeader speaker = TestSupport::readWavHeader(folder.filePath(QStringLiteral("speaker.wav")));
        [&] {
            QVERIFY(mic.canonical);
            QCOMPARE(mic.sampleRate, fileRate);
            QVERIFY(mic.samples > fileRate);
            QCOMPARE(metadata[QStringLiteral("hasSpeakerAudio")].toBool(), expectSpeaker);
            QCOMPARE(speaker.canonical && speaker.sampleRate == fileRate, expectSpeaker);
            // the duration is the longer file's length
            const qint64 longer = std::max(mic.samples, expectSpeaker ? speaker.samples : qint64(0));
            QVERIFY2(std::abs(metadata[QStringLiteral("durationMs")].toInteger() - longer * 1000 / fileRate) <= 1,
                     qPrintable(QStringLiteral("%1 ms for %2 and %3 samples").arg(metadata[QStringLiteral("durationMs")].toInteger())
                                    .arg(mic.samples).arg(speaker.samples)));
            // every bubble has text and lies inside its own file
            for (const QJsonValue &value : metadata[QStringLiteral("transcriptionBubbles")].toArray()) {
                const QJsonObject bubble = value.toObject();
                const qint64 length = bubble[QStringLiteral("source")].toString() == QLatin1String("speaker") ? speaker.samples : mic.samples;
                const qint64 start = bubble[QStringLiteral("startSampleIndex")].toInteger();
                const qint64 end = bubble[QStringLiteral("endSampleIndex")].toInteger();
                QVERIFY2(!bubble[QStringLiteral("text")].toString().trimmed().isEmpty(), "a bubble without text was saved");
                QVERIFY2(start >= 0 && start < end && end <= length,
                         qPrintable(QStringLiteral("%1..%2 of %3").arg(start).arg(end).arg(length)));
            }
            const bool incomplete = metadata[QStringLiteral("transcriptIncomplete")].toBool();
            for (const QString &side : spoke) {
                bool heard = false;
                for (const QJsonValue &value : metadata[QStringLiteral("transcriptionBubbles")].toArray())
                    heard = heard || value[QStringLiteral("source")].toString() == side;
                QVERIFY2(heard || incomplete,
                         qPrintable(QStringLiteral("the %1's speech left no bubble and the transcript is not marked incomplete: %2")
                                        .arg(side, QString::fromUtf8(QJsonDocument(metadata[QStringLiteral("transcriptionBubbles")].toArray())
                                                                         .toJson(QJsonDocument::Compact)))));
            }
        }();
        return metadata;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        QVERIFY(QFile::exists(QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        m_micSpeech = m_dir.filePath(QStringLiteral("mine.wav"));
        m_speakerSpeech = m_dir.filePath(QStringLiteral("theirs.wav"));
        m_roomNoise = m_dir.filePath(QStringLiteral("room.wav"));
        QVERIFY(TestSupport::roomNoiseToWav(m_roomNoise, 60, 0.008));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"),
                                        m_micSpeech, fileRate, QStringLiteral("en")));
        m_longSpeech = m_dir.filePath(QStringLiteral("mine-twice.wav"));
        QCOMPARE(TestSupport::run(QStringLiteral("sox"), {m_micSpeech, m_micSpeech, m_longSpeech}), 0);
        QVERIFY(TestSupport::speakToWav(QStringLiteral("The other side agrees with the plan for Friday afternoon"),
                                        m_speakerSpeech, fileRate, QStringLiteral("en+f3")));
    }

    void recordPauseAndSave()
    {
        AppDriver app;
        prepareHome(app);
        // Folders an earlier run left open to others are closed at start.
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("logs"))));
        startReady(app);
        QVERIFY(app.screenshot(QStringLiteral("recording-1-ready.png")));

        // A real microphone is never digitally silent: its noise floor lets speech end.
        QProcess room;
        room.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_roomNoise});
        QVERIFY(room.waitForStarted(5000));

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        // Both sides come up: from the click until a second after the recording began, no snapshot
        // of the window shows a notice of a missing side, not even for a moment.
        {
            QStringList notices;
            QElapsedTimer sinceRecording;
            const QDeadlineTimer deadline(30000);
            while (!sinceRecording.isValid() || sinceRecording.elapsed() < 1000) {
                QVERIFY2(!deadline.hasExpired(), app.output().constData());
                if (!sinceRecording.isValid()
                    && app.find(QStringLiteral("controlPanel/recordButton")).value_or(QJsonObject())[QStringLiteral("text")].toString()
                           == QStringLiteral("recording"))
                    sinceRecording.start();
                const QString notice = app.find(QStringLiteral("controlPanel/statusNotice")).value_or(QJsonObject())[QStringLiteral("text")].toString();
                if (!notice.isEmpty() && !notices.contains(notice))
                    notices << notice;
                QTest::qWait(20);
            }
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join(QStringLiteral(" | "))));
        }
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/timer/timerText")));
        QVERIFY(app.screenshot(QStringLiteral("recording-2-recording.png")));

        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        QTest::qWait(1500);
        TestSupport::playInto(QStringLiteral("virt_speaker"), m_speakerSpeech);
        QTest::qWait(3000);
        room.kill();
        room.waitForFinished(5000);
        QVERIFY(app.screenshot(QStringLiteral("recording-3-transcript.png")));

        // The live transcript is readable: its text stands out from what it is drawn on.
        // A row fades in as it appears and the recognizer may run behind on a busy machine: measure
        // settled rows with text, a few times if need be. Text drawn on the wrong background never
        // reaches the ratio however often it is measured.
        const auto hasText = [](const QJsonObject &item) { return !item[QStringLiteral("text")].toString().trimmed().isEmpty(); };
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), hasText, 60000), "no live transcript text was shown");
        double ratio = 0;
        QDeadlineTimer measuring(20000);
        do {
            QTest::qWait(500);
            const QImage window = app.grab();
            QVERIFY(!window.isNull());
            for (const QJsonValue &value : app.items()) {
                const QJsonObject item = value.toObject();
                if (item[QStringLiteral("path")].toString().endsWith(QLatin1String("transcriptPanel/bubbleText")) && hasText(item))
                    ratio = std::max(ratio, TestSupport::textContrast(window, item));
            }
        } while (ratio < 4.5 && !measuring.hasExpired());
        QVERIFY(app.screenshot(QStringLiteral("recording-3b-transcript-measured.png")));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("transcript text contrast %1:1").arg(ratio, 0, 'f', 2)));

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/saveButton")));
        QVERIFY(app.screenshot(QStringLiteral("recording-4-paused.png")));

        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("saved"), 60000), app.output().constData());
        QVERIFY(app.screenshot(QStringLiteral("recording-5-saved.png")));
        // the saved state gives way to a fresh start
        QVERIFY(buttonShows(app, QStringLiteral("idle"), 10000));
        QVERIFY(!app.find(QStringLiteral("controlPanel/timer/timerText")));

        const QJsonObject metadata = checkSavedRecord(app, true, {QStringLiteral("microphone"), QStringLiteral("speaker")});
        QVERIFY(!metadata.isEmpty());
        // The window says what was saved and where, whole, and leads to it.
        const QString savedText = QStringLiteral("“%1” is saved in Recordings, in the knowledge base.").arg(metadata[QStringLiteral("title")].toString());
        QVERIFY2(app.waitForText(QStringLiteral("savedNotice/savedNoticeText"), savedText), app.describe(QStringLiteral("savedNotice")).constData());
        QVERIFY(app.readable(QStringLiteral("savedNotice/savedNoticeText")));
        QVERIFY(app.screenshot(QStringLiteral("recording-6-saved-notice.png")));
        QVERIFY(app.click(QStringLiteral("savedNotice/openSavedButton")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), metadata[QStringLiteral("title")].toString()));
        QCOMPARE(app.stop(), 0);

        // The recording, its transcript and the log are the user's alone.
        const QStringList open = TestSupport::openToOthers({app.dataFolder()});
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        QCOMPARE(QFileInfo(app.configFolder()).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // What was said stays out of the log above debug level.
        QFile log(QDir(app.dataFolder()).filePath(QStringLiteral("logs/quilm.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logText = log.readAll() + app.output();
        QVERIFY(logText.contains("Recording saved"));
        for (const QJsonValue &value : metadata[QStringLiteral("transcriptionBubbles")].toArray()) {
            const QString text = value[QStringLiteral("text")].toString().trimmed();
            if (text.size() >= 12)
                QVERIFY2(!logText.contains(text.toUtf8()), qPrintable(QStringLiteral("transcript text in the log: ") + text));
        }
    }

    // A quiet microphone (digital silence around the phrase, far under the level floor) while the
    // other side says nothing: the phrase is shown while the recording runs, not only at its end,
    // and the silent other side leaves no bubble.
    void quietMicrophonePhraseIsShownWhileRecording()
    {
        AppDriver app;
        prepareHome(app);
        startReady(app);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);

        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        QElapsedTimer sincePhraseEnd;
        sincePhraseEnd.start();
        const auto mine = [](const QJsonObject &item) {
            return item[QStringLiteral("text")].toString().startsWith(QLatin1String("you"), Qt::CaseInsensitive);
        };
        // Still recording: nothing but the phrase's own pause can have sent it to recognition.
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/speakerLabel"), mine, 60000),
                 "the phrase got no bubble while recording");
        qInfo().noquote() << QStringLiteral("The phrase's bubble was shown %1 ms after its audio ended").arg(sincePhraseEnd.elapsed());
        QCOMPARE(app.find(QStringLiteral("controlPanel/recordButton")).value_or(QJsonObject())[QStringLiteral("text")].toString(),
                 QStringLiteral("recording"));
        QVERIFY(app.screenshot(QStringLiteral("quiet-mic-1-bubble.png")));

        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("saved"), 60000), app.output().constData());
        const QJsonObject metadata = checkSavedRecord(app, true);
        const QJsonArray bubbles = metadata[QStringLiteral("transcriptionBubbles")].toArray();
        QVERIFY(!bubbles.isEmpty());
        for (const QJsonValue &bubble : bubbles) {
            // the other side's silence was never recognised: no bubble of theirs
            QCOMPARE(bubble[QStringLiteral("source")].toString(), QStringLiteral("microphone"));
            QVERIFY(bubble[QStringLiteral("endMs")].toInteger() >= bubble[QStringLiteral("startMs")].toInteger());
        }
        QCOMPARE(app.stop(), 0);
    }

    void recordAndDiscard()
    {
        AppDriver app;
        prepareHome(app);
        startReady(app);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        QVERIFY(app.clickUntil(QStringLiteral("controlPanel/discardButton"), [&] { return app.find(QStringLiteral("discardConfirmButton")).has_value(); }));
        QVERIFY(app.screenshot(QStringLiteral("discard-1-confirm.png")));
        QVERIFY(app.click(QStringLiteral("discardConfirmButton")));
        QVERIFY(buttonShows(app, QStringLiteral("idle")));
        QVERIFY(app.screenshot(QStringLiteral("discard-2-idle.png")));
        // nothing of it stays: no folder, no record
        QTRY_VERIFY_WITH_TIMEOUT(recordFolders(app).isEmpty(), 10000);
        const int exitCode = app.stop();
        if (exitCode != 0)
            qWarning().noquote() << "quilm's last output:" << app.output().right(2500);
        QCOMPARE(exitCode, 0);
        QVERIFY(TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray().isEmpty());
        QVERIFY(recordFolders(app).isEmpty());
    }

    // A meeting recorded, paused, saved and opened by the keyboard alone. Return on "Save" hides
    // it: the keyboard goes on to the control panel's next control, with the ring, never to
    // nothing. Tab goes from the control panel to the saved notice just under it before anything
    // lower in the window; Return on its "Open" shows the recording, and Escape back to the list
    // leaves the keyboard on a control with the ring. Each time the focus is on a control that
    // shows it.
    void saveAndOpenByTheKeyboard()
    {
        AppDriver app;
        prepareHome(app);
        startReady(app);
        const WId window = app.waitForWindow();
        QVERIFY(window != 0);
        // the session has no window manager to give the new window the keyboard
        TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
        const auto pathOf = [](const QJsonObject &item) { return item.value(QStringLiteral("path")).toString(); };
        const auto rectOf = [](const QJsonObject &item) {
            return QRect(item.value(QStringLiteral("x")).toInt(), item.value(QStringLiteral("y")).toInt(), item.value(QStringLiteral("width")).toInt(),
                         item.value(QStringLiteral("height")).toInt());
        };
        // The focus is on a control whose path holds @p part, with the ring round it.
        const auto ringedOn = [&](const QString &part) {
            return QTest::qWaitFor([&] {
                const QJsonObject at = app.focused();
                const auto ring = app.find(QStringLiteral("focusRing"));
                return pathOf(at).contains(part) && at.contains(QStringLiteral("button")) && ring && rectOf(*ring).contains(rectOf(at))
                    && rectOf(*ring).width() - rectOf(at).width() <= 10;
            }, 10000);
        };
        const auto where = [&] { return QString::fromUtf8(QJsonDocument(app.focused()).toJson(QJsonDocument::Compact)); };
        const auto tabTo = [&](const QString &suffix) {
            for (int press = 0; press < 40; ++press) {
                const QJsonObject before = app.focused();
                if (pathOf(before).endsWith(suffix))
                    return true;
                app.key(QStringLiteral("Tab"));
                (void)QTest::qWaitFor([&] { return app.focused() != before; }, 3000);
            }
            return false;
        };

        QVERIFY2(tabTo(QStringLiteral("controlPanel/recordButton")), qPrintable(where()));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        QVERIFY(tabTo(QStringLiteral("controlPanel/saveButton")));
        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY2(buttonShows(app, QStringLiteral("idle"), 60000), app.output().constData());
        QVERIFY2(ringedOn(QStringLiteral("/controlPanel/")), qPrintable(QStringLiteral("after Save the focus is on ") + where()));

        // Tab: the rest of the control panel, then the notice's "Open".
        QVERIFY(app.waitFor(QStringLiteral("savedNotice/openSavedButton")));
        QVERIFY(tabTo(QStringLiteral("controlPanel/settingsButton")));
        const QJsonObject last = app.focused();
        QVERIFY(app.key(QStringLiteral("Tab")));
        QVERIFY2(QTest::qWaitFor([&] { return app.focused() != last; }, 5000) && pathOf(app.focused()).endsWith(QStringLiteral("savedNotice/openSavedButton")),
                 qPrintable(QStringLiteral("Tab after the control panel reached ") + where()));

        QVERIFY(app.key(QStringLiteral("Return")));
        QVERIFY(app.waitFor(QStringLiteral("recordDetail")));
        QVERIFY2(ringedOn(QStringLiteral("/knowledgeBaseScreen/")), qPrintable(QStringLiteral("on the recording's page the focus is on ") + where()));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(app.waitFor(QStringLiteral("recordingsList/recordRow_0")));
        QVERIFY2(ringedOn(QStringLiteral("/knowledgeBaseScreen/")), qPrintable(QStringLiteral("back on the list the focus is on ") + where()));
        QCOMPARE(app.stop(), 0);
    }

    void failedSaveOffersRetry()
    {
        AppDriver app;
        prepareHome(app);
        startReady(app);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);
        QTest::qWait(1500);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(buttonShows(app, QStringLiteral("paused")));

        // The record folder is gone and a file stands in its place (a removed drive, say): the
        // record cannot be written.
        const QString folder = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + recordFolders(app).first());
        QVERIFY(QDir(folder).removeRecursively());
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("error"), 30000), app.output().constData());
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/statusNotice"),
                                QStringLiteral("The recording could not be saved. Retry or discard it.")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/retrySaveButton")));
        QVERIFY(app.waitFor(QStringLiteral("controlPanel/discardFailedButton")));
        QVERIFY(app.screenshot(QStringLiteral("failed-save.png")));

        // Dismissing the error with the record button does not drop the held recording.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QTest::qWait(1000);
        QVERIFY(buttonShows(app, QStringLiteral("error"), 1000));
        QVERIFY(app.find(QStringLiteral("controlPanel/retrySaveButton")));

        // The folder is back: Retry saves it.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(app.click(QStringLiteral("controlPanel/retrySaveButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("saved"), 30000), app.output().constData());
        QCOMPARE(app.stop(), 0);
        const QJsonArray rows = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(QStringLiteral("recordings/") + rows.first()[QStringLiteral("id")].toString(),
                 QDir(app.dataFolder()).relativeFilePath(folder));
        QVERIFY(QFile::exists(folder + QStringLiteral("/metadata.json")));
    }

    void quitSavesTheRecording_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("quit");
        QTest::newRow("SIGTERM after the speech") << QStringLiteral("after speech") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q once paused after the speech") << QStringLiteral("paused") << QStringLiteral("ctrl+q");
        // The phrase is still being spoken: its chunk is cut by the quit, so its recognition is
        // still to come when the quit saves.
        QTest::newRow("SIGTERM while speech is heard") << QStringLiteral("during speech") << QStringLiteral("SIGTERM");
        QTest::newRow("Ctrl+Q while speech is heard") << QStringLiteral("during speech") << QStringLiteral("ctrl+q");
    }
    void quitSavesTheRecording()
    {
        QFETCH(QString, when);
        QFETCH(QString, quit);
        AppDriver app;
        prepareHome(app);
        startReady(app);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);
        const QString micFile = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/mic.wav").arg(recordFolders(app).first()));
        QProcess player;
        if (when == QLatin1String("during speech")) {
            // The phrase twice over (about 8 s): the quit comes once a second of it is in the file.
            const qint64 from = std::max<qint64>(0, (QFileInfo(micFile).size() - 44) / 2);
            player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_longSpeech});
            QVERIFY(player.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(loudSeconds(micFile, from) >= 1.0, 20000);
            QVERIFY2(player.state() == QProcess::Running, "the speech ended before the quit");
        } else {
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
            if (when == QLatin1String("paused")) {
                QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
                QVERIFY(buttonShows(app, QStringLiteral("paused")));
            }
        }
        const int quitCode = app.quitBy(quit, 30000);
        player.kill();
        player.waitForFinished(5000);
        const QByteArray output = app.output();
        // 3: the quit's bound ran out on a loaded machine, allowed below only where it said so
        QVERIFY2(quitCode == 0 || (quitCode == 3 && output.contains("Saving before the last speech was recognised")),
                 qPrintable(QStringLiteral("exit status %1: %2").arg(quitCode).arg(QString::fromUtf8(output.right(4000)))));
        QVERIFY2(output.contains("Saving the recording before quitting"), output.constData());
        const QJsonObject metadata = checkSavedRecord(app, true, {QStringLiteral("microphone")});
        if (when == QLatin1String("during speech") && metadata[QStringLiteral("transcriptIncomplete")].toBool()) {
            // Allowed only when the quit's bound ran out on a loaded machine, and then said so.
            QVERIFY2(output.contains("Saving before the last speech was recognised"), output.right(4000).constData());
        }
    }

    // A recognition thread that never leaves its decode (here held stopped by the test, as one stuck
    // inside whisper.cpp would be) does not hold the quit past its bound: nothing is lost (its text
    // is no longer wanted), so the process ends at the bound, says why, and exits with 0.
    void quitLeavesARecognitionThreadStuckInADecode()
    {
        AppDriver app;
        prepareHome(app);
        startReady(app);
        const qint64 pid = app.process().processId();
        // (the thread may start a moment after the window shows ready on a loaded machine)
        pid_t worker = 0;
        QVERIFY2(QTest::qWaitFor([&] { return (worker = TestSupport::threadNamed(pid, "TranscriptionWo")) != 0; }, 30000),
                 "no recognition thread in quilm");
        TestSupport::HeldThread held(worker);
        QVERIFY2(held.isHeld(), "the recognition thread of quilm could not be held");

        QElapsedTimer ending;
        ending.start();
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        const bool ended = held.waitForEndOf(app.process(), 30000);
        const qint64 endedMs = ending.elapsed();
        const QByteArray output = app.output();
        QVERIFY2(ended, output.right(4000).constData());
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(output.contains("did not finish in time; quitting anyway. Unfinished: recognition thread\n"), output.right(4000).constData());
        QVERIFY2(output.contains("the recognition thread is still inside a decode; leaving without waiting for it"), output.right(4000).constData());
        QCOMPARE(app.process().exitCode(), 0);
        // The quit's bound (5 s), not the ending's after it (10 s more).
        QVERIFY2(endedMs < 9000, qPrintable(QStringLiteral("the quit ended %1 ms after the SIGTERM").arg(endedMs)));
    }

    // While a dictation holds the microphone the record button shows that it is busy (loading:
    // a spinner, disabled), on the main screen shown before the dictation and on one built during
    // it, and it is back at rest once the dictation ends.
    void recordButtonWaitsForADictation_data()
    {
        QTest::addColumn<bool>("builtDuringDictation");
        QTest::newRow("main screen shown before") << false;
        QTest::newRow("main screen built during the dictation") << true;
    }
    void recordButtonWaitsForADictation()
    {
        QFETCH(bool, builtDuringDictation);
        AppDriver app;
        prepareHome(app);
        startReady(app);
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().contains("GlobalHotkey: Started monitoring for keycode 105"),
                                  app.output().right(3000).constData(), 30000);
        const auto buttonIs = [&app](const QString &state, bool enabled) {
            return app.waitFor(QStringLiteral("controlPanel/recordButton"), [&](const QJsonObject &item) {
                       return item[QStringLiteral("text")].toString() == state && item[QStringLiteral("enabled")].toBool() == enabled;
                   }).has_value();
        };
        if (builtDuringDictation)
            QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        const qsizetype seen = app.output().size();
        QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        {
            const auto release = qScopeGuard([] { TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")}); });
            QTRY_VERIFY2_WITH_TIMEOUT(app.output().mid(seen).contains("QuickDictation: Recording active"), app.output().right(3000).constData(), 15000);
            if (builtDuringDictation)
                QVERIFY(app.click(QStringLiteral("settingsScreen/screenHeader/backButton")));
            QVERIFY2(buttonIs(QStringLiteral("loading"), false), app.describe(QStringLiteral("recordButton")).constData());
            QVERIFY(app.screenshot(QStringLiteral("record-button-during-dictation-%1.png").arg(int(builtDuringDictation))));
        }
        // The dictation's text is recognised and pasted first: on a loaded machine that took over a minute.
        QTRY_VERIFY2_WITH_TIMEOUT(app.output().mid(seen).contains("ActivityCoordinator: Dictation released"), app.output().right(3000).constData(), 180000);
        QVERIFY2(buttonIs(QStringLiteral("idle"), true), app.describe(QStringLiteral("recordButton")).constData());
        QCOMPARE(app.stop(), 0);
    }

    // A thread held off the processor for a second and a half in the middle of a recording (a
    // loaded machine): the audio read late, or handled late, still lies where it was captured. Both
    // files keep in step, and nothing is taken for a side gone away and padded with silence.
    void heldThreadsKeepTheFilesInStep_data()
    {
        QTest::addColumn<QByteArray>("thread");
        // (let go a moment after the pause was clicked, or a while before it)
        QTest::addColumn<bool>("acrossThePause");
        QTest::newRow("the audio server's thread") << QByteArray("threaded-ml") << false;
        QTest::newRow("the audio server's thread, across the pause") << QByteArray("threaded-ml") << true;
        QTest::newRow("the GUI thread") << QByteArray() << false;
    }
    void heldThreadsKeepTheFilesInStep()
    {
        QFETCH(QByteArray, thread);
        QFETCH(bool, acrossThePause);
        AppDriver app;
        BothRooms rooms(m_roomNoise);
        QDir folder;
        startRecordingBothSides(app, rooms, &folder);
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = app.process().processId();
        {
            TestSupport::HeldThread held(thread.isEmpty() ? pid_t(pid) : TestSupport::threadNamed(pid, thread),
                                         thread.isEmpty() ? TestSupport::HeldThread::Where::Anywhere : TestSupport::HeldThread::Where::InItsWait);
            QVERIFY2(held.isHeld(), thread.isEmpty() ? "the GUI thread of quilm could not be held" : "the audio server's thread of quilm was not found or could not be held");
            QTest::qWait(1500);
            if (acrossThePause) {
                QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
                QTest::qWait(500);
            }
        }
        if (!acrossThePause) {
            QTest::qWait(2500);
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        }
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        TestSupport::WavHeader mic, speaker;
        saveBothSides(app, folder, &mic, &speaker);
        if (QTest::currentTestFailed())
            return;
        // (the two sides start a block or two apart; a quarter of a second is far less than the hold.
        // Across the pause each side is flushed up to where its server stood when asked, one after
        // the other: the second may hold up to the half second the thread was still held after the
        // click more.)
        const qint64 apart = acrossThePause ? fileRate * 3 / 4 : fileRate / 4;
        QVERIFY2(std::abs(mic.samples - speaker.samples) <= apart,
                 qPrintable(QStringLiteral("mic.wav %1 s, speaker.wav %2 s").arg(double(mic.samples) / fileRate).arg(double(speaker.samples) / fileRate)));
    }

    // What the audio server holds back across a click on Pause, for longer than a quit could wait
    // for it (a loaded machine's server keeps a stream's audio back; here the server's thread that
    // talks to its clients is held for three seconds while it goes on capturing), is the
    // recording's: the speech said while quilm read nothing is in mic.wav where it was said, both
    // files end together, and no side is padded with silence.
    void audioTheServerHeldBackAtThePauseIsKept()
    {
        const pid_t server = TestSupport::audioServerProcess();
        QVERIFY2(server != 0, "the session's audio server was not found");
        AppDriver app;
        BothRooms rooms(m_roomNoise);
        QDir folder;
        startRecordingBothSides(app, rooms, &folder);
        if (QTest::currentTestFailed())
            return;
        const QString micFile = folder.filePath(QStringLiteral("mic.wav"));
        const qint64 from = (QFileInfo(micFile).size() - 44) / 2;
        {
            TestSupport::HeldThread held(TestSupport::threadNamed(app.process().processId(), "threaded-ml"), TestSupport::HeldThread::Where::InItsWait);
            QVERIFY2(held.isHeld(), "the audio server's thread of quilm was not found or could not be held");
            // The speech reaches the server while quilm reads nothing: the server keeps it.
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
            TestSupport::HeldThread serving(server, TestSupport::HeldThread::Where::InItsWait);
            QVERIFY2(serving.isHeld(), "the audio server's thread could not be held");
            held.release();
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            QVERIFY2(buttonShows(app, QStringLiteral("paused")), app.output().right(3000).constData());
            // (a quit gives each stream's flush a second)
            QTest::qWait(3000);
        }
        TestSupport::WavHeader mic, speaker;
        saveBothSides(app, folder, &mic, &speaker);
        if (QTest::currentTestFailed())
            return;
        const double said = loudSeconds(m_micSpeech, 0);
        const double kept = loudSeconds(micFile, from);
        QVERIFY2(kept >= said * 3 / 4,
                 qPrintable(QStringLiteral("%1 s of the speech's %2 s loud in mic.wav: %3").arg(kept).arg(said).arg(QString::fromUtf8(app.output().right(3000)))));
        QVERIFY2(std::abs(mic.samples - speaker.samples) <= fileRate / 4,
                 qPrintable(QStringLiteral("mic.wav %1 s, speaker.wav %2 s").arg(double(mic.samples) / fileRate).arg(double(speaker.samples) / fileRate)));
    }

    // The audio client's thread held for a long while across a click on Pause (a loaded machine,
    // a stopped process): the window shows the pause at once and goes on answering while the thread
    // is held; the audio of before the hold is kept, and the record is saved whole after it. A
    // microphone plugged in just before the thread stopped (the news of it on its way to the
    // window) holds the window no more, and is offered once the thread runs again.
    void pauseAnswersWhileTheAudioThreadIsHeld_data()
    {
        // (held while it waits for the server, or stopped inside a callback with the loop's lock)
        QTest::addColumn<bool>("insideACallback");
        QTest::addColumn<bool>("afterAMicrophonePluggedIn");
        QTest::newRow("held in its wait") << false << false;
        QTest::newRow("stopped inside a callback") << true << false;
        QTest::newRow("stopped after a microphone was plugged in") << true << true;
    }
    void pauseAnswersWhileTheAudioThreadIsHeld()
    {
        QFETCH(bool, insideACallback);
        QFETCH(bool, afterAMicrophonePluggedIn);
        if (insideACallback)
            QVERIFY(TestSupport::hasProgram(QStringLiteral("gdb")));
        constexpr int heldMs = 15000;
        AppDriver app;
        BothRooms rooms(m_roomNoise);
        QDir folder;
        startRecordingBothSides(app, rooms, &folder);
        if (QTest::currentTestFailed())
            return;
        const qsizetype seen = app.output().size();
        // (16-bit samples after the 44-byte header; the files are written as the audio comes)
        const auto writtenSamples = [&folder](const char *name) { return (QFileInfo(folder.filePath(QLatin1String(name))).size() - 44) / 2; };
        qint64 micBefore = 0;
        qint64 speakerBefore = 0;
        // A microphone of the session's audio server, taken out again whatever the outcome.
        const QString pluggedName = QStringLiteral("PluggedMic");
        int pluggedModule = -1;
        const auto plugIn = [&] {
            QByteArray index;
            if (TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                                           QStringLiteral("master=virt_mic_sink.monitor"), QStringLiteral("source_name=quilm_plugged_mic"),
                                                           QStringLiteral("source_properties=device.description=") + pluggedName},
                                 &index, 10000) == 0)
                pluggedModule = index.trimmed().toInt();
        };
        const auto unplug = qScopeGuard([&] {
            if (pluggedModule >= 0)
                TestSupport::run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(pluggedModule)});
        });
        {
            std::optional<TestSupport::HeldThread> heldInItsWait;
            std::optional<CallbackHold> heldInACallback;
            if (afterAMicrophonePluggedIn)
                heldInACallback.emplace(app.process().processId(), plugIn);
            else if (insideACallback)
                heldInACallback.emplace(app.process().processId());
            else
                heldInItsWait.emplace(TestSupport::threadNamed(app.process().processId(), "threaded-ml"), TestSupport::HeldThread::Where::InItsWait);
            const auto isHeld = [&] { return insideACallback ? heldInACallback->isHeld() : heldInItsWait->isHeld(); };
            QVERIFY2(isHeld(), insideACallback ? heldInACallback->said().right(2500).constData() : "the audio client's thread of quilm was not found or could not be held");
            micBefore = writtenSamples("mic.wav");
            speakerBefore = writtenSamples("speaker.wav");
            QElapsedTimer holding;
            holding.start();
            QTest::qWait(500);
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            // Answered while the thread is held: the pause shown, and a later question answered too.
            QVERIFY2(buttonShows(app, QStringLiteral("paused")), app.output().mid(seen).constData());
            QVERIFY(app.find(QStringLiteral("controlPanel/saveButton")).has_value());
            QVERIFY(isHeld());
            // The pause was shown before the flush gave up on the held thread, not after it.
            const QByteArray log = app.output().mid(seen);
            const qsizetype shown = log.indexOf("Recording paused at");
            const qsizetype gaveUp = log.indexOf("went on after");
            QVERIFY2(shown >= 0 && (gaveUp < 0 || shown < gaveUp), log.constData());
            QTest::qWait(int(std::max<qint64>(heldMs - holding.elapsed(), 0)));
        }
        if (afterAMicrophonePluggedIn) {
            QVERIFY2(pluggedModule >= 0, "no microphone could be plugged in");
            // the settings' picker offers it, and the recording is saved from where it stands
            QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
            QVERIFY(app.scrollIntoView(QStringLiteral("microphoneSelector/microphonePicker"), QStringLiteral("settingsScroll")));
            QVERIFY(app.click(QStringLiteral("microphoneSelector/microphonePicker")));
            const auto offered = [&] {
                const QJsonArray items = app.items();
                return std::any_of(items.begin(), items.end(), [&](const QJsonValue &item) { return item[QStringLiteral("text")].toString() == pluggedName; });
            };
            QVERIFY2(QTest::qWaitFor(offered, 15000), app.describe(QStringLiteral("microphone")).left(3000).constData());
            QVERIFY(app.key(QStringLiteral("Escape")));
            QVERIFY(app.click(QStringLiteral("settingsScreen/screenHeader/backButton")));
            QVERIFY(buttonShows(app, QStringLiteral("paused")));
        }
        TestSupport::WavHeader mic, speaker;
        saveBothSides(app, folder, &mic, &speaker);
        if (QTest::currentTestFailed())
            return;
        // what was written before the hold is kept, and the two files end together
        QVERIFY2(mic.samples >= micBefore && speaker.samples >= speakerBefore,
                 qPrintable(QStringLiteral("mic.wav %1 s (%2 s before the hold), speaker.wav %3 s (%4 s)")
                                .arg(double(mic.samples) / fileRate)
                                .arg(double(micBefore) / fileRate)
                                .arg(double(speaker.samples) / fileRate)
                                .arg(double(speakerBefore) / fileRate)));
        QVERIFY2(std::abs(mic.samples - speaker.samples) <= fileRate * 3 / 4,
                 qPrintable(QStringLiteral("mic.wav %1 s, speaker.wav %2 s").arg(double(mic.samples) / fileRate).arg(double(speaker.samples) / fileRate)));
    }

    void missingSystemAudioIsShown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("Microphone only: system audio is not being recorded");
        QTest::newRow("Russian") << QStringLiteral("ru") << QStringLiteral("Только микрофон: системный звук не записывается");
    }
    void missingSystemAudioIsShown()
    {
        QFETCH(QString, language);
        QFETCH(QString, notice);
        // A microphone, but no output whose sound could be taken: the recording runs on the
        // microphone alone and the panel says so.
        PermissionsTest::PrivatePulseServer pulse;
        QVERIFY(pulse.isRunning());
        QVERIFY(pulse.loadModule({QStringLiteral("module-null-source"), QStringLiteral("source_name=only_mic")}) >= 0);
        AppDriver app;
        app.environment().insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        prepareHome(app, {{QStringLiteral("selectedInterfaceLanguage"), language}});
        startReady(app);
        // the guidance sheet opens at start for the missing system audio; the user closes it
        if (app.waitFor(QStringLiteral("microphoneCard"), {}, 10000)) {
            QVERIFY(app.click(QStringLiteral("doneButton")));
            QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("microphoneCard")), 5000);
        }
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(buttonShows(app, QStringLiteral("recording")), app.output().constData());
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/statusNotice"), notice),
                 qPrintable(app.find(QStringLiteral("controlPanel/statusNotice")).value_or(QJsonObject())[QStringLiteral("text")].toString()));
        QVERIFY(app.screenshot(QStringLiteral("microphone-only-%1.png").arg(language)));
        // the recording goes on with what it has, and saves
        QTest::qWait(1500);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(buttonShows(app, QStringLiteral("paused")));
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        // saved on disk, the window back to a fresh start
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray().size(),
                                  1, 60000);
        QVERIFY(buttonShows(app, QStringLiteral("idle"), 30000));
        QCOMPARE(app.stop(), 0);
        checkSavedRecord(app, false);
    }
};

QTEST_MAIN(TstAppRecording)
#include "tst_app_recording.moc"
