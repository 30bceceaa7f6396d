// The live-suggestions panel through the real window: the quilm executable runs in the headless
// session with the tiny speech model and the tiny random language model installed. A recording
// with speech on both sides leads to real generations through llama-server; the switch and the
// category chips work as a user flips and taps them, and their settings land on disk. Without a
// language model the panel points the way to the settings screen. A knowledge base holding a huge
// text without sentence ends still leaves each round within the small model's context.
#include "AppDriver.h"
#include "FakeFileChooserPortal.h"
#include "KnowledgeApp.h"
#include "LlamaStandIn.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

namespace {

const QString modelId = QStringLiteral("openai_whisper-tiny");

/**
 * The longest the application's GUI thread went without a look at its windows while the watch
 * ran: that thread writes (or, unchanged, touches) the snapshot of what they show every 200 ms, so
 * the snapshot file's age tells how long the thread has been busy with something else.
 */
class GuiWatch
{
public:
    explicit GuiWatch(AppDriver &app) : m_snapshot(app.environment().value(QStringLiteral("QUILM_UI_SNAPSHOT")))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const QDateTime written = QFileInfo(m_snapshot).fileTime(QFileDevice::FileModificationTime);
            const QDateTime now = QDateTime::currentDateTime();
            if (written.isValid() && written.msecsTo(now) > m_worstMs) {
                m_worstMs = written.msecsTo(now);
                m_worstFrom = written;
                m_worstTo = now;
            }
        });
        m_timer.start(100);
    }
    [[nodiscard]] qint64 worstMs() const { return m_worstMs; }
    /** When the longest gap was, and what @p output (time-stamped lines) says from 2 s before it to 2 s after it. */
    [[nodiscard]] QByteArray duringWorst(const QByteArray &output) const
    {
        const QByteArray from = m_worstFrom.addSecs(-2).toString(Qt::ISODateWithMs).left(23).toUtf8();
        const QByteArray to = m_worstTo.addSecs(2).toString(Qt::ISODateWithMs).left(23).toUtf8();
        QByteArray lines = m_worstFrom.toString(Qt::ISODateWithMs).toUtf8() + " to " + m_worstTo.toString(Qt::ISODateWithMs).toUtf8() + ":\n";
        for (const QByteArray &line : output.split('\n')) {
            const QByteArray stamp = line.left(23);
            if (stamp >= from && stamp <= to)
                lines += line.left(300) + '\n';
        }
        return lines;
    }

private:
    QString m_snapshot;
    QTimer m_timer;
    qint64 m_worstMs = 0;
    QDateTime m_worstFrom;
    QDateTime m_worstTo;
};

} // namespace

class TstAppSuggestions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_micSpeech;
    QString m_speakerSpeech;

    static void prepareHome(const AppDriver &app, bool withLanguageModel, bool withKnowledgeBase = false)
    {
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        if (withLanguageModel) {
            QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
            QVERIFY(QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(app.dataFolder()).filePath(QStringLiteral("Models/tiny.gguf"))));
        }
        const QJsonObject settings {{QStringLiteral("selectedWhisperModel"), modelId},
                                    {QStringLiteral("ragAutoIndex"), false},
                                    {QStringLiteral("ragEnabled"), withKnowledgeBase},
                                    {QStringLiteral("suggestionsEnabled"), true},
                                    {QStringLiteral("selectedSuggestionTypes"), QJsonArray {QStringLiteral("info")}}};
        QVERIFY(QDir().mkpath(app.configFolder()));
        QFile file(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
    }

    static QJsonObject settings(const AppDriver &app)
    {
        return TestSupport::readJsonObject(QDir(app.configFolder()).filePath(QStringLiteral("settings.json")));
    }

    static void startReady(AppDriver &app) { QVERIFY2(app.startReadyToRecord(), app.output().constData()); }

    static int height(AppDriver &app, const QString &path) { return app.find(path).value_or(QJsonObject())[QStringLiteral("height")].toInt(); }

    /** Clicks until the item at @p path shows @p checked (the first click may only move the pointer). */
    static bool clickUntilChecked(AppDriver &app, const QString &path, bool checked)
    {
        return app.clickUntil(path, [&] { return app.find(path).value_or(QJsonObject())[QStringLiteral("checked")].toBool() == checked; }, 3000);
    }

    /**
     * Whether the recognizer has had every chunk sent to it (the log's count of chunks queued
     * against those it finished with, with text or without, or dropped from the full queue), and
     * at least @p atLeast were sent.
     */
    static bool recognitionCaughtUp(const QByteArray &output, qsizetype atLeast)
    {
        const qsizetype sent = output.count("📥 ENQUEUED ");
        qsizetype ended = output.count("Queue full - dropped oldest buffer");
        for (const QByteArray &end : TestSupport::recognitionEnds())
            ended += output.count(end);
        return sent >= atLeast && ended >= sent;
    }

    /**
     * Speech on both sides, then Refresh, until a refresh starts a round ("Generating suggestions"):
     * each refresh either finds too little context at once or starts one. Each refresh waits until
     * the speech before it is recognised: one made while it is still queued finds the transcript
     * as it was, and more speech on top of it fills the queue, which then drops some: the speech
     * goes at the pace of recognition, however slow the machine makes it. False when no refresh
     * started a round.
     */
    bool refreshUntilARoundStarts(AppDriver &app)
    {
        const auto enabled = [](const QJsonObject &item) { return item[QStringLiteral("enabled")].toBool(); };
        const QByteArray started = "Generating suggestions (lang: ";
        const QByteArray tooLittle = "Suggestions: refresh with too little context";
        const qsizetype tooLittleBefore = app.output().count(tooLittle);
        // The test's speech model says a few random characters per phrase, and fewer of them come
        // through as text when recognition runs behind on a loaded machine: rounds go on until the
        // transcript holds enough, up to 16 of them.
        constexpr int rounds = 16;
        for (int round = 0; round < rounds && !app.output().contains(started); ++round) {
            // A round of the generator's own may begin meanwhile: the button is then busy with it.
            const auto pressable = [&] {
                const auto button = app.find(QStringLiteral("suggestionsHeader/refreshButton"));
                return button && enabled(*button);
            };
            if (!QTest::qWaitFor([&] { return app.output().contains(started) || pressable(); }, 120000)) {
                qWarning().noquote() << "round" << round << ": the refresh button stayed busy and no round started";
                return false;
            }
            if (app.output().contains(started))
                break;
            if (!app.click(QStringLiteral("suggestionsHeader/refreshButton"))) {
                if (QTest::qWaitFor([&] { return app.output().contains(started); }, 5000))
                    break;
                qWarning().noquote() << "round" << round << ": the refresh button could not be pressed";
                return false;
            }
            if (!QTest::qWaitFor([&] {
                    return app.output().contains(started) || app.output().count(tooLittle) > tooLittleBefore + round;
                }, 60000)) {
                qWarning().noquote() << "round" << round << ": the refresh neither started a round nor found too little context";
                return false;
            }
            if (app.output().contains(started))
                break;
            // Each side's phrase ends in silence, which sends it to recognition: two chunks more.
            const qsizetype sent = app.output().count("📥 ENQUEUED ");
            TestSupport::playInto(QStringLiteral("virt_speaker"), m_speakerSpeech);
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
            // More of the transcript may start a round of the generator's own before recognition
            // has caught up: that round is the one looked at, while it is young (the application
            // gives up on an answer after a minute, and catching up can take longer than that on a
            // loaded machine).
            if (!QTest::qWaitFor([&] { return app.output().contains(started) || recognitionCaughtUp(app.output(), sent + 2); }, 180000)) {
                qWarning().noquote() << "the speech was not recognised within 3 minutes";
                return false;
            }
        }
        if (!app.output().contains(started))
            qWarning().noquote() << "no round started after" << rounds << "refreshes with too little context";
        return app.output().contains(started);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("paplay")));
        m_micSpeech = m_dir.filePath(QStringLiteral("mine.wav"));
        m_speakerSpeech = m_dir.filePath(QStringLiteral("theirs.wav"));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("Good morning, let us go through the budget for the next quarter and the hiring plan"),
                                        m_micSpeech, 48000, QStringLiteral("en")));
        QVERIFY(TestSupport::speakToWav(QStringLiteral("The other side agrees with the plan for Friday afternoon, but the costs worry us"),
                                        m_speakerSpeech, 48000, QStringLiteral("en+f3")));
    }

    void panelWhileRecording()
    {
        AppDriver app;
        prepareHome(app, true);
        startReady(app);

        // Suggestions on with a model installed: header, chips, refresh, switch and the placeholder.
        QVERIFY2(app.waitFor(QStringLiteral("suggestionsPanel/suggestionsHeader")), app.describe(QStringLiteral("suggestionsPanel")).constData());
        QVERIFY(app.waitFor(QStringLiteral("suggestionsContent/emptySuggestionsView")));
        QVERIFY(app.waitForText(QStringLiteral("suggestionsHeader/title/titleText"), QStringLiteral("AI Suggestions")));
        QVERIFY(app.find(QStringLiteral("suggestionsHeader/refreshButton")));
        QCOMPARE(height(app, QStringLiteral("QuilmBackground/suggestionsPanel")), 360);
        QVERIFY(app.find(QStringLiteral("typeChips/typeChip_info"))->value(QStringLiteral("checked")).toBool());
        QVERIFY(app.screenshot(QStringLiteral("suggestions-1-ready.png")));

        // A chip tap is stored at once.
        QVERIFY(clickUntilChecked(app, QStringLiteral("typeChips/typeChip_question"), true));
        QTRY_COMPARE_WITH_TIMEOUT(settings(app)[QStringLiteral("selectedSuggestionTypes")].toArray().size(), 2, 5000);

        // Speech on both sides while recording: the live transcript fills and is offered to the generator.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000), app.output().constData());
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        TestSupport::playInto(QStringLiteral("virt_speaker"), m_speakerSpeech);
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), {}, 90000), "no live transcript");
        QVERIFY(app.find(QStringLiteral("suggestionsContent/emptySuggestionsView")));

        // The refresh button generates at once through the real server; the random model's answer
        // is parsed (and most likely rejected) without failing the round. The tiny speech model
        // writes little text: more speech until the last two minutes hold enough for a round.
        QVERIFY2(refreshUntilARoundStarts(app), app.output().right(6000).constData());
        // (What the refresh button shows while the server works is checked against a server that
        // takes its time: refreshIsBusyWhileTheServerWorks.)
        QVERIFY2(!app.output().contains("Generation failed"), app.output().right(3000).constData());
        QVERIFY(app.screenshot(QStringLiteral("suggestions-2-recording.png")));

        // Switched off: the panel shrinks to its header, the transcript grows, the setting is stored.
        QVERIFY(clickUntilChecked(app, QStringLiteral("suggestionsHeader/enableSwitch"), false));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("suggestionsPanel/suggestionsContent")), 5000);
        // The panel keeps its whole header, inside the window.
        const int header = height(app, QStringLiteral("suggestionsPanel/suggestionsHeader"));
        QVERIFY(header >= 30);
        QTRY_COMPARE_WITH_TIMEOUT(height(app, QStringLiteral("QuilmBackground/suggestionsPanel")), header, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(height(app, QStringLiteral("QuilmBackground/transcriptPanel")), 600 - 60 - header, 5000);
        const auto bar = app.find(QStringLiteral("suggestionsPanel/suggestionsHeader"));
        QVERIFY(bar && !bar->contains(QStringLiteral("shown")));
        QVERIFY(!app.find(QStringLiteral("suggestionsHeader/refreshButton")));
        QCOMPARE(settings(app)[QStringLiteral("suggestionsEnabled")].toBool(), false);
        QVERIFY(app.screenshot(QStringLiteral("suggestions-3-off.png")));
        QVERIFY(clickUntilChecked(app, QStringLiteral("suggestionsHeader/enableSwitch"), true));
        QTRY_COMPARE_WITH_TIMEOUT(height(app, QStringLiteral("QuilmBackground/suggestionsPanel")), 360, 5000);
        QCOMPARE(settings(app)[QStringLiteral("suggestionsEnabled")].toBool(), true);

        // Discarding ends the session: the panel is back to its placeholder.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("paused"), 30000));
        bool confirming = false;
        for (int attempt = 0; attempt < 3 && !confirming; ++attempt) {
            if (attempt > 0)
                TestSupport::reportReplay(QStringLiteral("controlPanel/discardButton clicked again: no confirmation within 5 s"));
            QVERIFY(app.click(QStringLiteral("controlPanel/discardButton")));
            confirming = app.waitFor(QStringLiteral("discardConfirmButton"), {}, 5000).has_value();
        }
        QVERIFY2(confirming, app.describe(QStringLiteral("controlPanel")).constData());
        QVERIFY(app.click(QStringLiteral("discardConfirmButton")));
        QVERIFY(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("idle"), 30000));
        QVERIFY(app.waitFor(QStringLiteral("suggestionsContent/emptySuggestionsView"), {}, 10000));
        QCOMPARE(app.stop(60000), 0);
    }

    void failedRoundsAndShortRefreshesSayWhy()
    {
        // The stand-in server answers every completion with an error.
        LlamaStandIn server;
        server.setBehaviour({{QStringLiteral("completion"), QStringLiteral("error")}});
        AppDriver app;
        prepareHome(app, false);
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(server.modelFile(), QDir(app.dataFolder()).filePath(QStringLiteral("Models/tiny.gguf"))));
        server.addTo(app.environment());
        startReady(app);
        const auto readable = [&](const QString &path) {
            const auto item = app.find(path);
            QVERIFY2(item, qPrintable(path));
            const double ratio = TestSupport::textContrast(app.grab(), *item);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: contrast %2:1").arg(path).arg(ratio, 0, 'f', 2)));
        };

        const QString hint = QStringLiteral("emptySuggestionsView/placeholderHint");
        QVERIFY(app.waitForText(hint, QStringLiteral("Start a recording to see hints as the conversation goes.")));
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000), app.output().constData());
        // While recording the placeholder never asks for a recording.
        QVERIFY(app.waitForText(hint, QStringLiteral("Listening: hints appear here as the conversation goes on.")));
        readable(hint);

        // Refresh before anything was said: the panel says there is too little yet.
        const QString problem = QStringLiteral("suggestionsContent/roundProblem/roundProblemText");
        QVERIFY(app.click(QStringLiteral("suggestionsHeader/refreshButton")));
        QVERIFY2(app.waitForText(problem, QStringLiteral("Not enough conversation yet for suggestions: keep talking, then refresh.")),
                 app.describe(QStringLiteral("suggestionsContent")).constData());
        readable(problem);
        QVERIFY(app.screenshot(QStringLiteral("suggestions-too-little-context.png")));
        QCOMPARE(server.count(QStringLiteral("completion error")), 0);

        // Speech, then Refresh once recognition has caught up with it, until a round starts: the
        // server fails the round, and the panel says so.
        QVERIFY2(refreshUntilARoundStarts(app), app.output().right(6000).constData());
        QVERIFY2(app.waitForText(problem, QStringLiteral("Suggestions could not be made: the language model failed. The next round tries again."),
                                 120000),
                 (app.describe(QStringLiteral("roundProblem")) + '\n' + app.output().right(6000)).constData());
        QVERIFY(app.find(QStringLiteral("suggestionsContent/emptySuggestionsView")));
        QCOMPARE(app.find(hint)->value(QStringLiteral("text")).toString(), QStringLiteral("Listening: hints appear here as the conversation goes on."));
        readable(problem);
        QVERIFY(app.screenshot(QStringLiteral("suggestions-round-failed.png")));
        QVERIFY(server.count(QStringLiteral("completion error")) >= 1);

        // The server answers again: the next refresh brings a card, its copy symbol in the
        // caption's size.
        const auto enabled = [](const QJsonObject &item) { return item[QStringLiteral("enabled")].toBool(); };
        server.setBehaviour({{QStringLiteral("content"),
                              QStringLiteral("INFO: Ask which quarter the budget review covers before the dates are agreed.")}});
        QVERIFY(app.waitFor(QStringLiteral("suggestionsHeader/refreshButton"), enabled, 120000));
        QVERIFY(app.click(QStringLiteral("suggestionsHeader/refreshButton")));
        const auto copySymbol = app.waitFor(QStringLiteral("copyButton/symbol"), {}, 120000);
        QVERIFY2(copySymbol, (app.describe(QStringLiteral("suggestionsContent")) + '\n' + app.output().right(4000)).constData());
        QCOMPARE(QSize((*copySymbol)[QStringLiteral("width")].toInt(), (*copySymbol)[QStringLiteral("height")].toInt()), QSize(10, 10));
        QVERIFY(app.screenshot(QStringLiteral("suggestions-card.png")));
        QCOMPARE(app.stop(60000), 0);
    }

    void refreshIsBusyWhileTheServerWorks()
    {
        // A server that takes minutes over each answer: while it works on the round the refresh
        // button shows the progress and cannot be pressed.
        LlamaStandIn server;
        server.setBehaviour({{QStringLiteral("answerMs"), 600000}});
        AppDriver app;
        prepareHome(app, false);
        QVERIFY(QDir().mkpath(QDir(app.dataFolder()).filePath(QStringLiteral("Models"))));
        QVERIFY(QFile::copy(server.modelFile(), QDir(app.dataFolder()).filePath(QStringLiteral("Models/tiny.gguf"))));
        server.addTo(app.environment());
        startReady(app);
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000), app.output().constData());
        TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        TestSupport::playInto(QStringLiteral("virt_speaker"), m_speakerSpeech);
        QVERIFY2(app.waitFor(QStringLiteral("transcriptPanel/bubbleText"), {}, 90000), "no live transcript");
        QVERIFY2(refreshUntilARoundStarts(app), app.output().right(3000).constData());
        QTRY_VERIFY_WITH_TIMEOUT(server.count(QStringLiteral("completion answer")) >= 1, 30000);
        const auto busy = app.waitFor(QStringLiteral("suggestionsHeader/refreshButton"),
                                      [](const QJsonObject &item) { return !item[QStringLiteral("enabled")].toBool(); });
        if (!busy)
            qWarning().noquote() << app.output().right(8000);
        QVERIFY2(busy, app.describe(QStringLiteral("refreshButton")).constData());
        QVERIFY2(app.find(QStringLiteral("refreshButton/progress")), app.describe(QStringLiteral("refreshButton")).constData());
        QVERIFY(app.screenshot(QStringLiteral("suggestions-generating.png")));
        // a click on it starts nothing more
        QVERIFY(!app.click(QStringLiteral("suggestionsHeader/refreshButton"), 1000));
        QCOMPARE(app.output().count("Generating suggestions (lang: "), 1);
        // The quit saves the recording once recognition has caught up (a loaded machine's backlog
        // would spend the quit's bound, a case with a test of its own).
        QVERIFY2(QTest::qWaitFor([&] { return recognitionCaughtUp(app.output(), 0); }, 180000), "the speech was not recognised within 3 minutes");
        const int status = app.stop(60000);
        if (status != 0)
            qWarning().noquote() << app.output().right(8000);
        QCOMPARE(status, 0);
    }

    // A text of several megabytes without one sentence end, imported into the knowledge base
    // through the desktop's file chooser: it is indexed while the window goes on answering, and
    // the rounds of a recording that retrieve its passages still fit the context of the tiny
    // model's server (a few hundred tokens): the server answers them and the panel shows no
    // problem. Its passages used to take every prompt past the context, and the server refused
    // each round (HTTP 400).
    void textWithoutSentenceEndsStillGetsAnswers()
    {
        const QString notes = m_dir.filePath(QStringLiteral("Planning notes.txt"));
        {
            QByteArray words;
            for (int i = 0; words.size() < 3'000'000; ++i) // no full stop, no line break
                words += QStringLiteral("budget%1 hiring%2 quarter%3 plan ").arg(i % 991).arg(i % 97).arg(i % 4).toUtf8();
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(words) == words.size());
        }
        FakeFileChooserPortal portal(QStringLiteral("org.freedesktop.portal.Desktop"));
        QVERIFY2(portal.registered(), "the test session's bus has a portal of its own");
        portal.answer(0, {QUrl::fromLocalFile(notes).toString()});
        AppDriver app;
        prepareKnowledgeApp(app, false);
        if (QTest::currentTestFailed())
            return;
        prepareHome(app, true, true);
        startReady(app);
        GuiWatch watch(app);
        QElapsedTimer phase;
        phase.start();

        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("tab_documents")));
        QVERIFY(app.click(QStringLiteral("documentsTab/importButton")));
        const auto titled = [](const QJsonObject &item) { return item[QStringLiteral("text")].toString() == QLatin1String("Planning notes"); };
        QVERIFY2(app.waitFor(QStringLiteral("documentRow/row_indexed/documentTitle"), titled, 600000),
                 (app.describe(QStringLiteral("documentRow")) + '\n' + app.output().right(3000)).constData());
        QCOMPARE(portal.calls().size(), 1);
        // On disk the text was cut into passages of at most 1500 characters, not kept whole.
        const QDir library(app.dataFolder() + QStringLiteral("/documents"));
        const QStringList ids = library.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(ids.size(), 1);
        const int chunks = TestSupport::readJsonObject(library.filePath(ids.first() + QStringLiteral("/metadata.json")))
                               .value(QStringLiteral("chunkCount"))
                               .toInt();
        QVERIFY2(chunks >= 3'000'000 / 1500, qPrintable(QString::number(chunks)));
        const qint64 whileIndexing = watch.worstMs();
        const qint64 indexingMs = phase.restart();
        QVERIFY(app.click(QStringLiteral("knowledgeBaseScreen/screenHeader/backButton")));

        // Speech on both sides until a round has retrieved passages (it needs a longer stretch of
        // the conversation than a round does) and has ended.
        QVERIFY(app.click(QStringLiteral("controlPanel/recordButton")));
        QVERIFY2(app.waitForText(QStringLiteral("controlPanel/recordButton"), QStringLiteral("recording"), 30000), app.output().constData());
        const QByteArray retrieved = "🔍 RAG: Complete - ";
        const auto roundEnded = [&] {
            const QByteArray output = app.output();
            const qsizetype at = output.indexOf(retrieved);
            return at >= 0 && (output.indexOf("Response in ", at) >= 0 || output.indexOf("Generation failed", at) >= 0);
        };
        for (int phrase = 0; phrase < 60 && !roundEnded(); ++phrase) {
            TestSupport::playInto(QStringLiteral("virt_speaker"), m_speakerSpeech);
            TestSupport::playInto(QStringLiteral("virt_mic_sink"), m_micSpeech);
        }
        QVERIFY2(QTest::qWaitFor(roundEnded, 120000), app.output().right(6000).constData());
        const QByteArray output = app.output();
        const QByteArray round = output.mid(output.indexOf(retrieved));
        qInfo("imported and indexed in %lld s, a round with its passages after %lld s of speech; the GUI thread %lld ms "
              "at most without a look at the window while indexing, %lld ms in all",
              qlonglong(indexingMs / 1000), qlonglong(phase.elapsed() / 1000), qlonglong(whileIndexing), qlonglong(watch.worstMs()));
        // passages of the document were found for the round
        QVERIFY2(!round.startsWith(retrieved + "0 contexts"), round.left(200).constData());
        // the server holds far less than one passage of the document
        const QRegularExpressionMatch told =
            QRegularExpression(QStringLiteral("LlamaServer: (\\d+) tokens of context a request")).match(QString::fromUtf8(output));
        QVERIFY2(told.hasMatch(), output.right(6000).constData());
        QVERIFY2(told.captured(1).toInt() < 1500, qPrintable(told.captured(0)));
        // and answered the request (HTTP 200), which the panel shows no problem with
        QVERIFY2(!round.contains("Generation failed"), round.left(4000).constData());
        QVERIFY2(round.contains("Generation complete in "), round.left(4000).constData());
        QVERIFY2(!app.find(QStringLiteral("suggestionsContent/roundProblem")),
                 app.describe(QStringLiteral("suggestionsContent")).constData());
        QVERIFY(app.find(QStringLiteral("suggestionsPanel/suggestionsContent")));
        QVERIFY(app.screenshot(QStringLiteral("suggestions-huge-document.png")));

        // The GUI thread went on looking at the window all along: the cutting, the embedding and
        // the retrieval of the text ran elsewhere.
        if (watch.worstMs() >= 1000)
            qInfo().noquote() << "the window's longest wait for its GUI thread, with what the application said around it:\n"
                                     + watch.duringWorst(app.output());
        QVERIFY2(watch.worstMs() < 5000, qPrintable(QString::number(watch.worstMs())));
        QCOMPARE(app.stop(60000), 0);
    }

    void withoutALanguageModelThePanelLeadsToSettings()
    {
        AppDriver app;
        prepareHome(app, false);
        startReady(app);
        QVERIFY2(app.waitFor(QStringLiteral("suggestionsContent/aiNotReadyView")), app.describe(QStringLiteral("suggestionsPanel")).constData());
        QVERIFY(app.waitForText(QStringLiteral("aiNotReadyView/notReadyTitle"), QStringLiteral("No model installed")));
        QVERIFY(app.screenshot(QStringLiteral("suggestions-4-no-model.png")));
        bool onSettings = false;
        for (int attempt = 0; attempt < 5 && !onSettings; ++attempt) {
            if (attempt > 0)
                TestSupport::reportReplay(QStringLiteral("aiNotReadyView/downloadModelButton clicked again: no settings screen within 3 s"));
            QVERIFY(app.click(QStringLiteral("aiNotReadyView/downloadModelButton")));
            onSettings = app.waitFor(QStringLiteral("settingsScreen"), {}, 3000).has_value();
        }
        QVERIFY(onSettings);
        QCOMPARE(settings(app)[QStringLiteral("suggestionsEnabled")].toBool(), true);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppSuggestions)
#include "tst_app_suggestions.moc"
