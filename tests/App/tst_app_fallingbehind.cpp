// A meeting the speech recognizer cannot keep up with, through the real window: quilm runs on one
// processor core of the machine with a generated speech model whose every chunk costs seconds of
// that core, while both sides speak short phrases into the session's virtual devices. The
// recognition queue fills and drops chunks; the window says the transcript is falling behind, and
// the saved record keeps all of the audio and says its transcript is incomplete, so that it can be
// transcribed again from the audio. Screenshots go to the artifacts folder.
#include "AppDriver.h"
#include "TestSupport.h"
#include "WindowTestModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sched.h>

namespace {

const QString fallingBehind = QStringLiteral("Transcript falling behind: some speech was skipped and has no text");

/** The first processor core this process may run on, for quilm to have it alone among its threads. */
int firstAllowedCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    }
    return 0;
}

} // namespace

class TstAppFallingBehind : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_model;
    QString m_mine;
    QString m_theirs;

    /**
     * Phrases of about a second and a half, each followed by a second of silence: every pause
     * sends a chunk to recognition, so each side sends one every two and a half seconds.
     */
    bool makePhrases(const QStringList &phrases, const QString &voice, const QString &path)
    {
        QStringList parts;
        for (int i = 0; i < phrases.size(); ++i) {
            const QString part = m_dir.filePath(QStringLiteral("%1-%2.wav").arg(voice).arg(i));
            if (!TestSupport::speakToWav(phrases.at(i), part, fileRate, voice))
                return false;
            parts << part;
        }
        const QString silence = m_dir.filePath(QStringLiteral("silence.wav"));
        if (TestSupport::run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(fileRate), QStringLiteral("-c"),
                                                      QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), silence,
                                                      QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("1")})
            != 0)
            return false;
        QStringList arguments;
        for (const QString &part : std::as_const(parts))
            arguments << part << silence;
        arguments << path;
        return TestSupport::run(QStringLiteral("sox"), arguments) == 0;
    }

    // Writing the model's tens of megabytes of weights takes a few seconds of a processor, and
    // more than half a minute when the test shares a loaded one: the bound is for a writer that hangs.
    static constexpr int modelWritingBoundMs = 300000;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("taskset")));
        // A model of whisper's real file format whose encoder is as wide as the base model's and
        // deeper: a chunk costs seconds of one core (every chunk, however short, is a full 30 s
        // window). The decoder says a short word, so the chunks that are recognised get text.
        m_model = m_dir.filePath(QStringLiteral("slow-whisper.bin"));
        QCOMPARE(TestSupport::run(QStringLiteral(QUILM_GEN_TINY_WHISPER),
                                  {m_model, QStringLiteral("--multilingual"), QStringLiteral("--state"), QStringLiteral("512"),
                                   QStringLiteral("--head"), QStringLiteral("8"), QStringLiteral("--audio-layer"), QStringLiteral("12"),
                                   QStringLiteral("--text-layer"), QStringLiteral("1"), QStringLiteral("--text-ctx"), QStringLiteral("16"),
                                   QStringLiteral("--bias-token"), QStringLiteral("256"), QStringLiteral("--seed"), QStringLiteral("31")},
                                  nullptr, modelWritingBoundMs),
                 0);
        m_mine = m_dir.filePath(QStringLiteral("mine.wav"));
        m_theirs = m_dir.filePath(QStringLiteral("theirs.wav"));
        QVERIFY(makePhrases({QStringLiteral("Good morning everyone"), QStringLiteral("The budget is ready"),
                             QStringLiteral("Let us look at March"), QStringLiteral("Sales went up"),
                             QStringLiteral("Costs went down"), QStringLiteral("We hire two people"),
                             QStringLiteral("The office moves"), QStringLiteral("Any questions")},
                            QStringLiteral("en"), m_mine));
        QVERIFY(makePhrases({QStringLiteral("Thank you for that"), QStringLiteral("I have a question"),
                             QStringLiteral("What about April"), QStringLiteral("That sounds fine"),
                             QStringLiteral("We agree with it"), QStringLiteral("Send the slides"),
                             QStringLiteral("See you on Friday"), QStringLiteral("Goodbye for now")},
                            QStringLiteral("en+f3"), m_theirs));
    }

    void droppedSpeechIsShownAndTheRecordSaysSo()
    {
        AppDriver app;
        QVERIFY(app.installSpeechModel(modelId, m_model));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}}));
        // One core for all of quilm: recognition gets at most that core, shared with the window
        // and the audio, and every chunk takes longer than the speech that makes the next ones.
        app.setProgram(QStringLiteral("taskset"), {QStringLiteral("-c"), QString::number(firstAllowedCore()),
                                                   QStringLiteral(QUILM_EXECUTABLE_PATH)});
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                 app.output().constData());
        // Both sides deliver (each is said missing until its first audio): nothing to report.
        const auto noNotice = [](const QJsonObject &item) { return item[QStringLiteral("text")].toString().isEmpty(); };
        QVERIFY2(app.waitFor(QStringLiteral("controlPanel/statusNotice"), noNotice, 30000), app.describe(QStringLiteral("statusNotice")).constData());

        // Both sides talk until the window says the transcript falls behind: the queue holds five
        // chunks, so a dozen chunks sent while the first ones are recognised drop some. Each
        // round is 20 s of phrases from each side; a recognizer that kept up through four rounds
        // never drops, and the test fails.
        QProcess mine;
        QProcess theirs;
        const auto noticeShown = [](const QJsonObject &item) { return item[QStringLiteral("text")].toString() == fallingBehind; };
        bool shown = false;
        QElapsedTimer talking;
        talking.start();
        for (int round = 0; round < 4 && !shown; ++round) {
            mine.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_mic_sink"), m_mine});
            theirs.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("virt_speaker"), m_theirs});
            QVERIFY(mine.waitForStarted(5000) && theirs.waitForStarted(5000));
            while (!shown && (mine.state() != QProcess::NotRunning || theirs.state() != QProcess::NotRunning))
                shown = app.waitFor(QStringLiteral("controlPanel/statusNotice"), noticeShown, 1000).has_value();
            mine.kill();
            theirs.kill();
            mine.waitForFinished(5000);
            theirs.waitForFinished(5000);
        }
        const qint64 talkedMs = talking.elapsed();
        QVERIFY2(shown, "no chunk was dropped, or the window did not say so");
        QVERIFY(app.screenshot(QStringLiteral("falling-behind-1-recording.png")));
        // The log says which side lost a chunk.
        QFile log(QDir(app.dataFolder()).filePath(QStringLiteral("logs/quilm.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Transcript gap: a "));

        // Paused, the notice stays: the gap is in this recording's transcript.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused"), 30000));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/statusNotice"), fallingBehind));
        QVERIFY(app.screenshot(QStringLiteral("falling-behind-2-paused.png")));
        QVERIFY(app.click(QStringLiteral("controlPanel/saveButton")));
        // The save waits a while for the recognizer, then goes on without the rest.
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("idle"), 120000), app.output().constData());
        // A fresh start has no gap to speak of.
        QCOMPARE(app.find(QStringLiteral("controlPanel/statusNotice")).value_or(QJsonObject())[QStringLiteral("text")].toString(), QString());
        QVERIFY(app.screenshot(QStringLiteral("falling-behind-3-saved.png")));
        // The save ended the recording's recognition, the chunk the recognizer was on included:
        // the quit has nothing of it to wait for, and ends well within its bound.
        const int quitCode = app.stop(60000);
        const QByteArray quitOutput = app.output();
        if (quitCode != 0) {
            // (QtTest cuts a long failure message: the quit's own lines, one by one)
            const QList<QByteArray> lines = quitOutput.split('\n');
            for (qsizetype i = std::max<qsizetype>(0, lines.size() - 30); i < lines.size(); ++i)
                qWarning().noquote() << lines.at(i);
        }
        // 3: the quit's bound ran out. The save stopped the decode in progress, yet this model is
        // slow on purpose and a loaded processor may not bring its decode to a stop within the
        // bound: allowed only where the application names the recognition as what it waited for.
        const qsizetype unfinished = quitOutput.lastIndexOf("Unfinished:");
        const bool cutShortByRecognition = quitCode == 3 && unfinished >= 0
            && quitOutput.mid(unfinished, quitOutput.indexOf('\n', unfinished) - unfinished).contains("recognition");
        QVERIFY2(quitCode == 0 || cutShortByRecognition, qPrintable(QStringLiteral("exit status %1").arg(quitCode)));

        // On disk: the record with all of both sides' audio, its transcript marked incomplete.
        const QJsonArray rows = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        const QDir folder(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + rows.first()[QStringLiteral("id")].toString()));
        const QJsonObject metadata = TestSupport::readJsonObject(folder.filePath(QStringLiteral("metadata.json")));
        QCOMPARE(metadata[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        QVERIFY2(metadata[QStringLiteral("transcriptIncomplete")].toBool(), "the record does not say its transcript has gaps");
        const TestSupport::WavHeader mic = TestSupport::readWavHeader(folder.filePath(QStringLiteral("mic.wav")));
        const TestSupport::WavHeader speaker = TestSupport::readWavHeader(folder.filePath(QStringLiteral("speaker.wav")));
        QVERIFY(mic.canonical && speaker.canonical);
        // Audio of all the time both sides talked (and more: the recording ran before and after),
        // though some of it has no text: the recognizer's core was busy, the capture never lost.
        const qint64 talked = talkedMs * fileRate / 1000;
        QVERIFY2(mic.samples >= talked && speaker.samples >= talked,
                 qPrintable(QStringLiteral("%1 and %2 samples saved of %3 talked").arg(mic.samples).arg(speaker.samples).arg(talked)));
        // the duration is the longer file's length
        QVERIFY(std::abs(metadata[QStringLiteral("durationMs")].toInteger() - std::max(mic.samples, speaker.samples) * 1000 / fileRate) <= 1);
    }
};

QTEST_MAIN(TstAppFallingBehind)
#include "tst_app_fallingbehind.moc"
