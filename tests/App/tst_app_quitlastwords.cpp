// A quit that comes while the last speech of a recording is still waiting for the recognizer,
// through the real window: the quilm executable runs in the headless session with the generated
// tiny speech model, speech is played into the virtual microphone, and the test holds quilm's
// recognition thread stopped (as a recognizer slower than the meeting would keep it busy) while
// the last phrase is said and the user quits (or a library calls exit() on a thread of its own).
// The thread is let go once the quit has begun; the record saved on disk must hold the last phrase,
// recognised within the quit's bound (unless its text held nothing new to show), or say that its
// transcript is incomplete. Either way the phrase is in the saved audio, whole: also when quilm
// read the audio server late (its reading thread held through the phrase and the pause), as a
// loaded machine may keep it waiting.
#include "AppDriver.h"
#include "TestSupport.h"
#include "WindowTestModel.h"

#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <numeric>
#include <optional>
#include <utility>

class TstAppQuitLastWords : public QObject
{
    Q_OBJECT

    /** How alike the phrase's loudness and the file's must be where the phrase was recorded. */
    static constexpr double minimumLikeness = 0.8;

    QTemporaryDir m_dir;
    QString m_firstPhrase;
    QString m_lastPhrase;

    static QStringList recordFolders(const AppDriver &app)
    {
        return QDir(QDir(app.dataFolder()).filePath(QStringLiteral("recordings")))
            .entryList({QStringLiteral("rec_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    /** The time stamp of the first line of @p output that holds @p needle (invalid if none). */
    static QDateTime logTime(const QByteArray &output, const char *needle)
    {
        const qsizetype at = output.indexOf(needle);
        if (at < 0)
            return {};
        const qsizetype lineStart = output.lastIndexOf('\n', at) + 1;
        return QDateTime::fromString(QString::fromUtf8(output.mid(lineStart, 23)), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    }

    /**
     * The log line that ended the recognition of the last microphone chunk queued after offset
     * @p from of @p output, if it came before the recording's files were finalised: "🔗 BUBBLE mic"
     * when its text went into the transcript, or the line that says why it showed nothing. Empty
     * when no chunk was queued after @p from, or its end came too late for the record.
     */
    static QByteArray lastChunkEnd(const QByteArray &output, qsizetype from)
    {
        const QByteArray queued = "📥 ENQUEUED mic #";
        const qsizetype at = output.lastIndexOf(queued);
        if (at < from)
            return {};
        const qsizetype numberAt = at + queued.size();
        const QByteArray number = output.mid(numberAt, output.indexOf(':', numberAt) - numberAt);
        const qsizetype taken = output.indexOf("📤 DEQUEUED mic #" + number + ':', at);
        const qsizetype finalised = output.indexOf("AudioRecordingBuffer: Finalized", at);
        if (taken < 0 || finalised < 0)
            return {};
        const auto firstOf = [&output](const QList<QByteArray> &needles, qsizetype after) {
            qsizetype first = -1;
            for (const QByteArray &needle : needles) {
                const qsizetype found = output.indexOf(needle, after);
                if (found >= 0 && (first < 0 || found < first))
                    first = found;
            }
            return first;
        };
        const auto line = [&output](qsizetype start) { return output.mid(start, output.indexOf('\n', start) - start); };
        // The recognition thread takes one chunk at a time: its next end after taking this one is
        // this chunk's. A text it hands on is shown (or dropped) on the window's thread, in the
        // order the texts were recognised, and may be logged after the thread took the next chunk.
        QList<QByteArray> micEnds;
        for (const QByteArray &end : TestSupport::recognitionEnds())
            micEnds << end + "mic";
        const QByteArray recognised = micEnds.constFirst(); // "✅ TRANSCRIBED mic"
        const qsizetype ended = firstOf(micEnds, taken);
        if (ended < 0 || ended > finalised)
            return {};
        if (!output.mid(ended).startsWith(recognised))
            return line(ended);
        // (this chunk's text is the last counted)
        const qsizetype texts = output.left(ended).count(recognised) + 1;
        qsizetype shown = -1;
        for (qsizetype n = 0; n < texts; ++n) {
            shown = firstOf({"🔗 BUBBLE mic", "⚠️ DEDUP_EMPTY mic", "⚠️ CLEANED_EMPTY mic"}, shown + 1);
            if (shown < 0)
                return {};
        }
        return shown > finalised ? QByteArray() : line(shown);
    }

    /**
     * Why a last phrase found whole with a likeness of only @p found is the audio server's doing
     * alone, so that the meeting is played again: the server names cycles it missed between @p from
     * and @p to (its log's clock) of nodes other than quilm's own, and quilm's log from the phrase
     * on, @p output, names no loss of its own (its own node's missed cycles, a flush that went on
     * without what the server held: quilm's capture may have broken the phrase). Empty when not.
     */
    static QString serverAloneBroke(double found, double from, double to, const QByteArray &output)
    {
        const QStringList missed = TestSupport::othersMissedCycles(from, to);
        if (missed.isEmpty() || !TestSupport::ownAudioLosses(output).isEmpty())
            return {};
        return QStringLiteral("the last phrase found with a likeness of %1; the audio server missed cycles as it played: %2")
            .arg(found, 0, 'f', 3)
            .arg(missed.join(QStringLiteral("; ")));
    }

    /** The loudness of @p samples from @p from on, one RMS level per 10 ms. */
    static QVector<double> levels(const QVector<float> &samples, qsizetype from = 0)
    {
        constexpr qsizetype frame = fileRate / 100;
        QVector<double> result;
        for (qsizetype at = std::max<qsizetype>(from, 0); at + frame <= samples.size(); at += frame) {
            double sum = 0;
            for (qsizetype i = at; i < at + frame; ++i)
                sum += double(samples[i]) * double(samples[i]);
            result << std::sqrt(sum / double(frame));
        }
        return result;
    }

    /**
     * How well the spoken @p phrase (from its first to its last loud 10 ms) is found whole in
     * @p file after sample @p from: the best correlation of their loudness over every place where
     * the whole phrase lies inside the file (1: the same course; -1 when it fits nowhere).
     */
    static double phraseFoundWhole(const QVector<float> &file, qint64 from, const QVector<float> &phrase)
    {
        QVector<double> spoken = levels(phrase);
        if (spoken.isEmpty())
            return -1;
        const double loud = *std::max_element(spoken.cbegin(), spoken.cend()) / 20;
        while (!spoken.isEmpty() && spoken.constLast() < loud)
            spoken.removeLast();
        while (!spoken.isEmpty() && spoken.constFirst() < loud)
            spoken.removeFirst();
        const QVector<double> heard = levels(file, from);
        const auto centred = [](QVector<double> values) {
            const double mean = std::accumulate(values.cbegin(), values.cend(), 0.0) / double(values.size());
            double norm = 0;
            for (double &value : values) {
                value -= mean;
                norm += value * value;
            }
            return std::pair{values, std::sqrt(norm)};
        };
        const auto [shape, shapeNorm] = centred(spoken);
        double best = -1;
        for (qsizetype at = 0; at + shape.size() <= heard.size(); ++at) {
            const auto [window, windowNorm] = centred(heard.mid(at, shape.size()));
            if (windowNorm <= 0 || shapeNorm <= 0)
                continue;
            best = std::max(best, std::inner_product(shape.cbegin(), shape.cend(), window.cbegin(), 0.0) / (shapeNorm * windowNorm));
        }
        return best;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        m_firstPhrase = m_dir.filePath(QStringLiteral("first.wav"));
        m_lastPhrase = m_dir.filePath(QStringLiteral("last.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter"),
                                        m_firstPhrase, fileRate, QStringLiteral("en")));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Thank you all, we meet again on Friday"), m_lastPhrase, fileRate,
                                        QStringLiteral("en")));
    }

    void quitKeepsTheSpeechStillInRecognition_data()
    {
        QTest::addColumn<bool>("pauseFirst");
        QTest::addColumn<QString>("quit");
        // The thread that reads the audio server is held while the last phrase is said and let go
        // half a second after the pause click: the phrase is still with the server, or unread.
        QTest::addColumn<bool>("audioReadLate");
        // The recognition thread is held until the quit's save has begun, or (as a loaded machine
        // may hold it in an encoder pass) until the process has ended.
        QTest::addColumn<bool>("recognitionHeldPastSave");
        QTest::newRow("Ctrl+Q while recording") << false << QStringLiteral("ctrl+q") << false << false;
        QTest::newRow("Ctrl+Q right after a pause") << true << QStringLiteral("ctrl+q") << false << false;
        QTest::newRow("Ctrl+Q right after a pause, the audio read late") << true << QStringLiteral("ctrl+q") << true << false;
        QTest::newRow("SIGTERM while recording") << false << QStringLiteral("SIGTERM") << false << false;
        QTest::newRow("SIGTERM while recording, recognition held past the save") << false << QStringLiteral("SIGTERM") << false << true;
        QTest::newRow("exit() on a library's thread while recording") << false << QStringLiteral("exit") << false << false;
    }
    void quitKeepsTheSpeechStillInRecognition()
    {
        QFETCH(bool, pauseFirst);
        QFETCH(QString, quit);
        QFETCH(bool, audioReadLate);
        QFETCH(bool, recognitionHeldPastSave);
        // A phrase the audio server itself broke (PipeWire names the cycles it missed on a loaded
        // machine) says nothing of the quit: the meeting is played again, and the replay listed.
        for (int attempt = 1;; ++attempt) {
            QString serverBrokeThePhrase;
            quitOnce(pauseFirst, quit, audioReadLate, recognitionHeldPastSave, &serverBrokeThePhrase);
            if (QTest::currentTestFailed() || serverBrokeThePhrase.isEmpty())
                return;
            QVERIFY2(attempt < 3, qPrintable(serverBrokeThePhrase));
            TestSupport::reportReplay(QStringLiteral("%1 (%2): played again after attempt %3: %4")
                                          .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()))
                                          .arg(attempt)
                                          .arg(serverBrokeThePhrase));
        }
    }

    // The meeting is played again only when the audio server alone broke the last phrase: the
    // server names cycles other nodes than quilm's missed, and quilm's log names no loss of its own.
    // A cycle quilm's own stream missed, or a flush quilm logs as gone on without what the server
    // held, is a run that fails. Read from a server log written here.
    void replayedOnlyWhenTheServerAloneBrokeThePhrase()
    {
        const TestSupport::WrittenServerLog log(
            "[W][200.100000] pw.node      | [       impl-node.c: 1185 node_ready()] (Quilm-64) client too slow! rate:1024/48000 "
            "pos:9600000 status:triggered\n"
            "[W][205.000000] pw.node      | [       impl-node.c: 1185 node_ready()] (paplay-70) client too slow! rate:1024/48000 "
            "pos:9835200 status:triggered\n");
        QVERIFY(log.isWritten());
        const QByteArray quiet = "2026-12-18T05:00:00.000 I audio: 📥 ENQUEUED mic #3: samples=48000, duration=1.00s, queue_depth=1\n";
        const QByteArray flushLost = quiet
            + "2026-12-18T05:00:01.000 I audio: AudioServer: a flush of \"Quilm microphone\" went on after 10003 ms without what the "
              "server held: it did not answer\n";
        // only quilm's own node missed a cycle: no replay
        QCOMPARE(serverAloneBroke(0.5, 199.0, 202.0, quiet), QString());
        // another node's, and quilm says nothing of its own: played again
        QVERIFY(serverAloneBroke(0.5, 199.0, 206.0, quiet).contains(QLatin1String("(paplay-70) client too slow!")));
        // another node's, but quilm's flush went on without what the server held: no replay
        QCOMPARE(serverAloneBroke(0.5, 199.0, 206.0, flushLost), QString());
    }

private:
    /**
     * One recording whose last phrase is still in recognition (or still with the audio server) when
     * the quit comes. When the phrase is not whole in mic.wav and the audio server reported missed
     * cycles while it played, @p serverBrokeThePhrase says so and nothing is judged of the audio.
     */
    void quitOnce(bool pauseFirst, const QString &quit, bool audioReadLate, bool recognitionHeldPastSave, QString *serverBrokeThePhrase)
    {
        AppDriver app;
        // A library loaded into quilm ends the process from a thread of its own once this file appears.
        const QString exitTrigger = m_dir.filePath(QStringLiteral("exit-now"));
        QFile::remove(exitTrigger);
        if (quit == QLatin1String("exit")) {
            app.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILM_EXIT_FROM_WORKER));
            app.environment().insert(QStringLiteral("QUILM_TEST_EXIT_FILE"), exitTrigger);
        }
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedWhisperModel"), modelId}, {QStringLiteral("ragAutoIndex"), false}}));
        QVERIFY2(app.startReadyToRecord(), app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000),
                 app.output().right(4000).constData());
        QTRY_COMPARE_WITH_TIMEOUT(recordFolders(app).size(), 1, 10000);
        const QString micFile = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/mic.wav").arg(recordFolders(app).first()));

        // The first phrase is recognised and shown as usual.
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_firstPhrase);
        const auto hasText = [](const QJsonObject &item) { return !item[QStringLiteral("text")].toString().trimmed().isEmpty(); };
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), hasText, 60000), app.output().right(4000).constData());

        // The recognition thread is held from now on: the last phrase waits for it.
        const qint64 pid = app.process().processId();
        const pid_t workerThread = TestSupport::threadNamed(pid, "TranscriptionWo");
        TestSupport::HeldThread worker(workerThread);
        QVERIFY2(worker.isHeld(), "the recognition thread of quilm was not found or could not be held");

        // Where the last phrase starts in the microphone's file (16-bit samples after the header).
        const qint64 lastPhraseStart = (QFileInfo(micFile).size() - 44) / 2;
        std::optional<TestSupport::HeldThread> audioReader;
        if (audioReadLate) {
            audioReader.emplace(TestSupport::threadNamed(pid, "threaded-ml"), TestSupport::HeldThread::Where::InItsWait);
            QVERIFY2(audioReader->isHeld(), "the audio server's thread of quilm was not found or could not be held");
        }
        const qsizetype beforeLastPhrase = app.output().size();
        const double phrasePlayed = TestSupport::serverLogClock();
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_lastPhrase);
        if (pauseFirst) {
            // The audio thread is let go half a second after the click, whether or not the window
            // has said it received the press by then: the pause that press starts flushes through
            // that very thread, and the window's answer waits for the flush.
            QObject releasing; // (the timer goes with it, should the click fail first)
            if (audioReader)
                QTimer::singleShot(500, &releasing, [&audioReader] { audioReader->release(); });
            QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
            if (audioReader)
                QTRY_VERIFY_WITH_TIMEOUT(!audioReader->isHeld(), 5000);
            QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused")));
        }

        const double phraseHeard = TestSupport::serverLogClock();

        // The quit, and once its save has begun the recognizer goes on: the save must wait for it.
        const qsizetype seen = app.output().size();
        if (quit == QLatin1String("SIGTERM")) {
            QVERIFY(app.sendSignal(SIGTERM));
        } else if (quit == QLatin1String("exit")) {
            QFile file(exitTrigger);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("0\n");
        } else {
            QVERIFY(app.key(quit));
        }
        QDeadlineTimer saving(15000);
        while (!app.output().mid(seen).contains("Saving the recording before quitting") && !saving.hasExpired())
            QTest::qWait(20);
        QVERIFY2(!saving.hasExpired(), app.output().right(4000).constData());
        if (recognitionHeldPastSave) {
            // The save waits out its limit and completes; the quit then ends at its bound without
            // waiting for a thread that has yet to see its stop.
            QVERIFY2(worker.waitForEndOf(app.process(), 15000), app.output().right(4000).constData());
            QVERIFY2(app.output().contains("the recognition thread is still inside a decode; leaving without waiting for it"),
                     app.output().right(4000).constData());
        }
        worker.release();
        QDeadlineTimer quitting(30000);
        while (app.process().state() != QProcess::NotRunning && !quitting.hasExpired())
            app.process().waitForFinished(50);
        // Ended by now: stop() only collects the exit code (or ends a quit that hangs, and fails).
        const int exitCode = app.stop();
        const QByteArray output = app.output();
        QVERIFY2(exitCode == 0, output.right(6000).constData());
        // The save waits for the recognizer within the quit's bound (4 s). On a loaded machine the
        // held phrase may still take longer: the save must then have waited the bound out, and
        // the record says its transcript is incomplete.
        const bool late = output.contains("Saving before the last speech was recognised");
        QVERIFY2(late || !recognitionHeldPastSave, "the save did not wait for a recognition held past its bound");
        if (late) {
            const qint64 waited = logTime(output, "Saving the recording before quitting")
                                      .msecsTo(logTime(output, "Saving before the last speech was recognised"));
            QVERIFY2(waited >= 3500, qPrintable(QStringLiteral("the save gave recognition %1 ms, not the quit's bound").arg(waited)));
        }

        // On disk: the record holds the last phrase (its transcript whole), or says it is incomplete.
        const QJsonArray rows = TestSupport::readJsonObject(QDir(app.dataFolder()).filePath(QStringLiteral("records.json")))[QStringLiteral("records")].toArray();
        QCOMPARE(rows.size(), 1);
        const QJsonObject metadata = TestSupport::readJsonObject(
            QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(rows.first()[QStringLiteral("id")].toString())));
        QCOMPARE(metadata[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        QCOMPARE(metadata[QStringLiteral("transcriptIncomplete")].toBool(), late);
        // Whatever the recognizer managed, the last phrase is in the saved audio, to its end: the
        // record's re-transcription has it.
        const double found = phraseFoundWhole(TestSupport::readWav(micFile), lastPhraseStart, TestSupport::readWav(m_lastPhrase));
        qInfo("the last phrase's loudness found in mic.wav with a correlation of %.3f", found);
        const QString artifacts = qEnvironmentVariable("QUILM_ARTIFACTS_DIR");
        if (found < minimumLikeness && !artifacts.isEmpty()) {
            // Kept for a look at what the file holds where the phrase was said.
            const QString copy = QDir(artifacts).filePath(QStringLiteral("quitlastwords-%1-mic.wav").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
            QFile::remove(copy);
            QFile::copy(micFile, copy);
        }
        // (Not when this test held quilm's audio thread itself: the cycles it missed then are the
        // very case judged.)
        if (found < minimumLikeness && !audioReadLate) {
            *serverBrokeThePhrase = serverAloneBroke(found, phrasePlayed, phraseHeard + 1.0, output.mid(beforeLastPhrase));
            if (!serverBrokeThePhrase->isEmpty())
                return;
        }
        const QByteArrayList losses = TestSupport::ownAudioLosses(output.mid(beforeLastPhrase));
        QVERIFY2(found >= minimumLikeness,
                 qPrintable(QStringLiteral("the last phrase is not whole in mic.wav after sample %1 (best likeness %2)%3")
                                .arg(lastPhraseStart)
                                .arg(found)
                                .arg(losses.isEmpty() ? QString() : QStringLiteral("; quilm's log: ") + QString::fromUtf8(losses.join("; ")))));
        if (late) {
            if (!recognitionHeldPastSave)
                qWarning("recognition outlasted the quit's bound on this machine; the save waited it out");
            return;
        }
        // The save waited for the recognition of the last phrase (its last chunk, cut at the
        // pause or flushed by the quit). The tiny test model's text for it may hold nothing new:
        // removed as a repeat of the text before it, or dropped as a hallucination. Then there is
        // nothing more to look for in the record.
        const QByteArray lastEnd = lastChunkEnd(output, beforeLastPhrase);
        QVERIFY2(!lastEnd.isEmpty(), qPrintable(QStringLiteral("the last phrase's chunk was not recognised before the record was finalised\n%1")
                                                    .arg(QString::fromUtf8(output.right(6000)))));
        if (!lastEnd.startsWith("🔗 BUBBLE")) {
            qInfo("the recognizer's text for the last phrase was not shown (%s); the save waited for it", lastEnd.constData());
            return;
        }
        QStringList spans;
        bool lastWordsSaved = false;
        for (const QJsonValue &value : metadata[QStringLiteral("transcriptionBubbles")].toArray()) {
            const QJsonObject bubble = value.toObject();
            const qint64 end = bubble[QStringLiteral("endSampleIndex")].toInteger();
            spans << QStringLiteral("%1 %2..%3 \"%4\"")
                         .arg(bubble[QStringLiteral("source")].toString())
                         .arg(bubble[QStringLiteral("startSampleIndex")].toInteger())
                         .arg(end)
                         .arg(bubble[QStringLiteral("text")].toString());
            if (bubble[QStringLiteral("source")].toString() != QLatin1String("speaker") && end > lastPhraseStart + fileRate / 2
                && !bubble[QStringLiteral("text")].toString().trimmed().isEmpty())
                lastWordsSaved = true;
        }
        QVERIFY2(lastWordsSaved, qPrintable(QStringLiteral("no saved bubble reaches into the last phrase (from sample %1): %2\n%3")
                                                .arg(lastPhraseStart)
                                                .arg(spans.join(QStringLiteral(" | ")), QString::fromUtf8(output.right(6000)))));
    }
};

QTEST_MAIN(TstAppQuitLastWords)
#include "tst_app_quitlastwords.moc"
