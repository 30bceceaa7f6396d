/*
 * Drives the real window over recordings written to a scratch data folder, then checks both what
 * the page shows and what is left on disk. The tests write records through FileStorageManager and
 * RecordsRepository, add models or settings where needed, and only then start the application.
 * From there AppDriver finds items by path, clicks and waits, while xdotool and xclip cover the
 * pointer and the clipboard. Two tests share the four recordings of seed(), and their row numbers
 * depend on its order; the other two write one record of their own. Each ends by stopping the
 * application and expecting exit code 0.
 */
#include "AppDriver.h"
#include "FileStorageManager.h"
#include "LlamaStandIn.h"
#include "RecordsRepository.h"
#include "TestSupport.h"
#include "WavEncoder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtTest>

// A recording's page through the real window: opened from a search of the list, its transcript
// copied as Markdown (read back from the X clipboard), the list's state kept on the way back, and
// the recording deleted after the confirmation, with what lands on disk. Deleting from a row's
// menu asks first as well.
class TstDetailWindow : public QObject
{
    Q_OBJECT

    static constexpr const char *budgetId = "rec_1700000001_00000001";
    // Both ids have to match what seed() builds, which puts i + 1 at the end of each half: "Hiring
    // sync" sits at i = 2 and so gets 3. The folder checks use these constants directly, so
    // reordering the titles in seed() would point them at another recording.
    static constexpr const char *hiringId = "rec_1700000003_00000003";

    // The same lines are stored by seed() and turned into the expected Markdown by
    // openCopyAndDelete(), so the two can't drift apart. There are five because the folded page
    // shows four, which leaves exactly one behind the "more" item.
    static QList<TranscriptionBubble> budgetLines()
    {
        QList<TranscriptionBubble> lines;
        const QStringList texts{QStringLiteral("Shall we look at the budget?"), QStringLiteral("Yes, the numbers are in."),
                                QStringLiteral("Travel is over by ten percent."), QStringLiteral("We can cut the offsite."),
                                QStringLiteral("Agreed, let us do that.")};
        for (int i = 0; i < texts.size(); ++i) {
            TranscriptionBubble b;
            // Even lines come from the microphone and odd ones from the speaker, so the copied
            // text has to switch between "You" and "They" at every line.
            b.source = i % 2 ? QStringLiteral("speaker") : QStringLiteral("microphone");
            b.text = texts.at(i);
            // Starts are 65 s apart, so each line falls in a minute of its own even when the time
            // is printed without seconds: 0, 65, 130, 195 and 260 s after 10:00 read 10:00, 10:01,
            // 10:02, 10:03 and 10:04.
            b.startMs = 65'000 * i;
            b.endMs = b.startMs + 4'000;
            lines << b;
        }
        return lines;
    }

    // Writes four recordings that differ in what their pages must show: a two-sided conversation,
    // one tied to a calendar event, a plain one, and one with no transcript at all.
    static void seed(const QString &dataFolder, const QDateTime &created)
    {
        // The repository works through a pointer to this storage, so the storage is declared first
        // and is destroyed last.
        FileStorageManager storage(dataFolder);
        RecordsRepository store(&storage);
        const QStringList titles{QStringLiteral("Budget review"), QStringLiteral("Standup"), QStringLiteral("Hiring sync"),
                                QStringLiteral("Silent call")};
        for (int i = 0; i < titles.size(); ++i) {
            VoiceRecord r;
            r.id = QStringLiteral("rec_170000000%1_0000000%1").arg(i + 1);
            r.title = titles.at(i);
            // Each recording is an hour older than the one before. The list shows the newest
            // first, so the rows follow the titles: row 0 is "Budget review" and row 3 is "Silent
            // call".
            r.createdAt = created.addSecs(-3600 * i);
            // 3,723 s is 62 minutes and 3 seconds. The page is expected to show "62:03", so a
            // length over an hour stays in minutes.
            r.durationMs = 3'723'000;
            r.fileSizeBytes = 480'000;
            r.language = QStringLiteral("en");
            // Only the first recording has speaker audio, which its page must show as the
            // dualAudio fact.
            r.hasSpeakerAudio = i == 0;
            // Only "Standup" carries an event, so the calendar chip has to be missing on the
            // "Budget review" page and present on this one.
            if (i == 1) {
                r.eventId = QStringLiteral("evt-standup-1");
                r.meetingType = MeetingType::Standup;
            }
            // The last recording falls through both branches and keeps an empty transcript. The
            // middle two get a line without the word "offsite", so that search can match the first
            // recording alone.
            if (i == 0) {
                r.transcriptionBubbles = budgetLines();
            } else if (i < 3) {
                TranscriptionBubble b;
                b.source = QStringLiteral("microphone");
                b.text = QStringLiteral("numbers look fine");
                r.transcriptionBubbles << b;
            }
            QVERIFY(!storage.createRecordingDirectory(r.id).isEmpty());
            QString error;
            QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
        }
    }

    // Gives an empty string when xclip fails, which the polling caller treats like a clipboard
    // that doesn't hold the text yet.
    static QString clipboardText()
    {
        QByteArray out;
        if (TestSupport::run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                             &out, 10000)
            != 0)
            return {};
        return QString::fromUtf8(out);
    }

    /** Moves the pointer over the item at @p pathSuffix; with @p button 3, a right click there. */
    static bool pointAt(AppDriver &app, const QString &pathSuffix, int button = 0)
    {
        // Waits for the item, since it may not be laid out yet, and gives up with false when it
        // doesn't appear.
        const auto item = app.waitFor(pathSuffix);
        if (!item)
            return false;
        const int x = item->value(QStringLiteral("x")).toInt() + item->value(QStringLiteral("width")).toInt() / 2;
        // Aims at the middle, but at most 40 px below the top edge, because the middle of a tall
        // item can lie outside what the window shows. A 24 px title is hit 12 px down, a 600 px
        // section 40 px down instead of 300.
        const int y = item->value(QStringLiteral("y")).toInt() + std::min(item->value(QStringLiteral("height")).toInt() / 2, 40);
        // The coordinates count from the corner of the item's own window, which is why xdotool is
        // given that window as well.
        QStringList arguments{QStringLiteral("mousemove"), QStringLiteral("--window"), item->value(QStringLiteral("window")).toString(),
                              QString::number(x), QString::number(y)};
        // The click joins the same xdotool command, so it happens where the move has just ended.
        // Any button other than 3 only moves the pointer.
        if (button == 3)
            arguments << QStringLiteral("click") << QStringLiteral("3");
        return TestSupport::run(QStringLiteral("xdotool"), arguments) == 0;
    }

    /** The application's own log, for failure messages. */
    static QByteArray appLog(AppDriver &app)
    {
        // Only the last 6000 bytes are kept, so the first line may be cut. A log that can't be
        // opened gives a placeholder, so a failure message still says something.
        QFile log(QDir(app.dataFolder()).filePath(QStringLiteral("logs/quilm.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(6000) : QByteArray("(no log)");
    }

private slots:
    // QtTest runs this before the tests, and a skip or failure raised here holds back all of them,
    // not just the one that reads the clipboard.
    void initTestCase()
    {
        if (!TestSupport::hasProgram(QStringLiteral("xclip")))
            QUILM_SKIP_OUTSIDE_SESSION("xclip is not installed (scripts/setup installs it)");
    }

    // One scenario on one running window: every step starts from what the last one left, so steps
    // can't be moved freely. Rows shift up with each deletion. Row 1 is "Standup" at first,
    // "Hiring sync" once "Budget review" is gone, and "Silent call" after the second deletion.
    void openCopyAndDelete()
    {
        AppDriver app;
        // Yesterday at ten gives a known clock time for the copied text and lies in the past at
        // whatever hour the test runs; today at ten would be in the future before then.
        const QDateTime created = QDateTime(QDate::currentDate().addDays(-1), QTime(10, 0));
        seed(app.dataFolder(), created);
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("4 recordings")));

        // search, then open the one recording found
        QVERIFY(app.click(QStringLiteral("filterBar/searchField")));
        // The word stands in one budget line and in no title, so the single hit shows that
        // transcripts are searched too.
        QVERIFY(app.type(QStringLiteral("offsite")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("1 recording")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        // The log goes out before QFAIL, which leaves the test function at once.
        if (!app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Budget review"))) {
            for (const QByteArray &line : appLog(app).split('\n'))
                qWarning().noquote() << line;
            QFAIL("the recording did not open");
        }
        QVERIFY(app.waitForText(QStringLiteral("metadataRow/duration/factText"), QStringLiteral("62:03")));
        QVERIFY(app.find(QStringLiteral("metadataRow/dualAudio")));
        // Absence is checked only after the waits above have shown that the page is up; before
        // that, it would hold for any item.
        QVERIFY(!app.find(QStringLiteral("metadataRow/calendarChip")));
        QVERIFY(!app.find(QStringLiteral("filterBar/searchField")));
        // four lines of five, and the rest behind "1 more"
        QVERIFY(app.find(QStringLiteral("transcriptSection/transcriptLine_3")));
        QVERIFY(!app.find(QStringLiteral("transcriptSection/transcriptLine_4")));
        QVERIFY(app.waitForText(QStringLiteral("transcriptHeader/expandToggle/expandText"), QStringLiteral("Show all")));
        QVERIFY(app.screenshot(QStringLiteral("record-detail.png")));
        QVERIFY(app.click(QStringLiteral("transcriptSection/moreItems")));
        QVERIFY(app.waitFor(QStringLiteral("transcriptSection/transcriptLine_4")));
        QVERIFY(!app.find(QStringLiteral("transcriptSection/moreItems")));
        QVERIFY(app.screenshot(QStringLiteral("record-detail-expanded.png")));

        // copy as Markdown: title, creation time, then one entry per line, as the clipboard holds it
        QVERIFY(app.click(QStringLiteral("transcriptHeader/copyTranscript")));
        // The application's locale for English: the system's when it speaks English, else the US one.
        const QLocale locale = QLocale::system().language() == QLocale::English ? QLocale::system() : QLocale(QLocale::English, QLocale::UnitedStates);
        // The expected text is put together here from the seeded data. Dates and times go through
        // the locale chosen above, so the comparison doesn't depend on the regional settings of
        // the machine.
        QString expected = QStringLiteral("# Budget review\n\n**Created** ") + locale.toString(created.date(), QLocale::LongFormat)
            + QLatin1Char(' ') + locale.toString(created.time(), QLocale::ShortFormat) + QStringLiteral("\n\n");
        // A line's time is the creation time plus its start: the third line is 10:00 plus 130 s,
        // so it reads 10:02. Just the source "speaker" becomes "They"; anything else would read
        // "You".
        for (const TranscriptionBubble &line : budgetLines())
            expected += QStringLiteral("**%1** [%2]\n%3\n\n")
                            .arg(line.source == QLatin1String("speaker") ? QStringLiteral("They") : QStringLiteral("You"),
                                 locale.toString(created.addMSecs(line.startMs).time(), QLocale::ShortFormat), line.text);
        QString copied;
        // The copy reaches the X clipboard some time after the click, so it is read up to 20 times
        // with 250 ms before each, about 5 s plus the time xclip takes. The loop ends early on a
        // match, and the comparison after it prints both texts when none came.
        for (int attempt = 0; attempt < 20 && copied != expected; ++attempt) {
            QTest::qWait(250);
            copied = clipboardText();
        }
        QCOMPARE(copied, expected);
        // Checks the offset against a literal time instead of one computed here: the second line
        // starts 65 s after ten. The bracket is left open because a 12-hour locale puts AM or PM
        // after the minutes.
        QVERIFY(copied.contains(QStringLiteral("[10:01")));

        // the toggle folds it again to four lines (its slide is measured by tst_transcriptslide)
        QVERIFY(app.waitForText(QStringLiteral("transcriptHeader/expandToggle/expandText"), QStringLiteral("Show less")));
        QVERIFY(app.click(QStringLiteral("transcriptHeader/expandToggle")));
        QVERIFY(app.waitForText(QStringLiteral("transcriptHeader/expandToggle/expandText"), QStringLiteral("Show all")));
        // The fifth line stays until the fold has finished, so its absence is polled for. Once it
        // is gone the two checks below need no wait.
        QTRY_VERIFY(!app.find(QStringLiteral("transcriptSection/transcriptLine_4")));
        QVERIFY(app.find(QStringLiteral("transcriptSection/transcriptLine_3")));
        QVERIFY(app.find(QStringLiteral("transcriptSection/moreItems")));

        // back to the list: the search is as it was
        QVERIFY(app.click(QStringLiteral("screenHeader/backButton")));
        // Still one recording and not four: the count shows that the search survived the visit to
        // the page.
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("1 recording")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Knowledge Base")));

        // delete from the page: cancelling keeps it, confirming removes its folder and returns to the list
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.click(QStringLiteral("metadataRow/deleteRecording")));
        QVERIFY(app.waitForText(QStringLiteral("deleteRecordMessage"), QStringLiteral("This recording will be deleted permanently.")));
        QVERIFY(app.screenshot(QStringLiteral("record-delete-confirm.png")));
        QVERIFY(app.click(QStringLiteral("cancelDeleteRecord")));
        // The folder is looked at only after the dialog has closed, when the cancel has taken
        // effect.
        QTRY_VERIFY(!app.find(QStringLiteral("deleteRecordMessage")));
        const QDir recordings(app.dataFolder() + QStringLiteral("/recordings"));
        QVERIFY(recordings.exists(QString::fromLatin1(budgetId)));
        QVERIFY(app.click(QStringLiteral("metadataRow/deleteRecording")));
        QVERIFY(app.click(QStringLiteral("confirmDeleteRecord")));
        // The search for "offsite" is still active and its only hit has just been deleted, so the
        // list is empty although three recordings remain on disk.
        QVERIFY(app.waitFor(QStringLiteral("emptyState/emptyTitle")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("0 recordings")));
        QVERIFY(!recordings.exists(QString::fromLatin1(budgetId)));
        QVERIFY(app.screenshot(QStringLiteral("record-deleted.png")));

        // a row's menu asks before it deletes as well
        QVERIFY(app.click(QStringLiteral("filterBar/clearSearch")));
        // With the search cleared, the count of three shows that the deletion took one recording
        // and left the others.
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("3 recordings")));
        // Row 1 is "Hiring sync" now that "Budget review" is gone; button 3 makes this a right
        // click.
        QVERIFY(pointAt(app, QStringLiteral("recordRow_1/title"), 3));
        QVERIFY(app.waitForText(QStringLiteral("deleteFromMenu"), QStringLiteral("Delete (1)")));
        QVERIFY(app.screenshot(QStringLiteral("record-row-menu.png")));
        QVERIFY(app.click(QStringLiteral("deleteFromMenu")));
        QVERIFY(app.waitForText(QStringLiteral("deleteMessage"), QStringLiteral("1 recording will be deleted permanently.")));
        // The folder must still be there while the question is open; it may go only after the
        // confirmation below.
        QVERIFY(recordings.exists(QString::fromLatin1(hiringId)));
        QVERIFY(app.screenshot(QStringLiteral("record-row-delete-confirm.png")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("2 recordings")),
                 app.describe(QStringLiteral("elete")).constData());
        QVERIFY(!recordings.exists(QString::fromLatin1(hiringId)));

        // a recording without a transcript: no copy, no re-transcription, no analyses
        QVERIFY(app.click(QStringLiteral("recordRow_1/title")));
        // Two deletions have moved "Silent call" from row 3 to row 1. Waiting for its title and
        // its "No transcription" text makes the absence checks that follow meaningful.
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Silent call")));
        QVERIFY(app.waitForText(QStringLiteral("transcriptSection/noTranscription"), QStringLiteral("No transcription")));
        QVERIFY(!app.find(QStringLiteral("transcriptHeader/copyTranscript")));
        QVERIFY(!app.find(QStringLiteral("transcriptHeader/retranscribeButton")));
        QVERIFY(!app.find(QStringLiteral("recordDetail/analysisSection")));
        QVERIFY(app.screenshot(QStringLiteral("record-without-transcript.png")));

        // a recording of a calendar event: its chip opens the calendar
        QVERIFY(app.click(QStringLiteral("screenHeader/backButton")));
        // Row 0 is "Standup", the one recording seeded with an event and a meeting type.
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("metadataRow/calendarChip/meetingTypeName"), QStringLiteral("Stand-up")));
        QVERIFY(app.click(QStringLiteral("metadataRow/calendarChip")));
        QVERIFY(app.waitFor(QStringLiteral("calendarScreen")));

        // A second repository on the same folder reads what is on disk, not what the running
        // application holds in memory: four seeded less two deleted, the newest first.
        FileStorageManager storage(app.dataFolder());
        RecordsRepository reread(&storage);
        QCOMPARE(reread.records().size(), 2);
        QCOMPARE(reread.records().first().title, QStringLiteral("Standup"));
        QCOMPARE(app.stop(), 0);
    }

    // One analysis through the page with the real llama-server on the tiny generated model: the
    // pending item and then its outcome land in the record's "metadata.json".
    // A recording saved before its last speech was recognised: its page says the transcript is
    // incomplete, and completing it runs whisper.cpp over the saved audio: the transcript then
    // covers the missing speech, the notice goes, and the record on disk is no longer marked.
    void incompleteTranscriptIsCompleted()
    {
        AppDriver app;
        const QString modelId = QStringLiteral("openai_whisper-tiny");
        // The model is installed under the same id that the settings select below, and both are
        // done before the application starts.
        QVERIFY(app.installSpeechModel(modelId, QStringLiteral(QUILM_TINY_WHISPER_MULTI)));
        QVERIFY(app.writeSettings({{QStringLiteral("selectedWhisperModel"), modelId},
                                   {QStringLiteral("ragAutoIndex"), false},
                                   {QStringLiteral("suggestionsEnabled"), false}}));
        // The speech at 48 kHz, as the recording wrote it.
        int rate = 0;
        const QVector<float> speech16k = TestSupport::readWav(QStringLiteral(QUILM_JFK_WAV), &rate);
        // Tripling gives 48 kHz only from a 16 kHz source, so the rate is checked before it is
        // relied on.
        QCOMPARE(rate, 16000);
        const QVector<float> speech48k = TestSupport::tripled(speech16k);
        const QString id = QStringLiteral("rec_1700000009_00000009");
        {
            FileStorageManager storage(app.dataFolder());
            RecordsRepository store(&storage);
            VoiceRecord r;
            r.id = id;
            r.title = QStringLiteral("Inaugural");
            r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-600);
            // At 48 kHz one millisecond is 48 samples, so 480,000 samples would give 10,000 ms.
            // The length follows the audio file, while the saved transcript covers only its first
            // 3 s.
            r.durationMs = speech48k.size() / 48;
            r.language = QStringLiteral("en");
            // The text serves as a marker: "fellow" must be on the page no longer once the
            // recognizer's text has replaced it. The last argument is the same 3 s as the end
            // time, counted in samples: 144,000.
            r.transcriptionBubbles << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("And so my fellow Americans"), 0, 3000,
                                                          1, 3 * 48000);
            // This mark brings up the notice on the page, and its key must be missing from the
            // stored record at the end.
            r.transcriptIncomplete = true;
            const QString folder = storage.createRecordingDirectory(r.id);
            QVERIFY(!folder.isEmpty());
            QFile wav(QDir(folder).filePath(QStringLiteral("mic.wav")));
            QVERIFY(wav.open(QIODevice::WriteOnly));
            wav.write(WavEncoder::encode(speech48k, 48000));
            wav.close();
            QString error;
            QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
        }
        QVERIFY2(app.startReadyToRecord(), app.output().right(3000).constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Inaugural")));
        QVERIFY(app.waitFor(QStringLiteral("incompleteTranscriptBar/incompleteTranscriptText"), [](const QJsonObject &item) {
            return item[QStringLiteral("text")].toString().contains(QStringLiteral("the transcript is incomplete"));
        }));
        QVERIFY(app.screenshot(QStringLiteral("record-transcript-incomplete.png")));

        QVERIFY(app.click(QStringLiteral("incompleteTranscriptBar/completeTranscript")));
        const auto heard = [&app] {
            // Joins the texts of all items inside transcript lines, read anew on each call, and
            // lowers the case so that a search for "fellow" doesn't depend on capitals.
            QString all;
            for (const QJsonValue &value : app.items()) {
                const QJsonObject item = value.toObject();
                if (item[QStringLiteral("path")].toString().contains(QStringLiteral("transcriptLine_")))
                    all += item[QStringLiteral("text")].toString() + QLatin1Char(' ');
            }
            return all.toLower();
        };
        // The test model's words mean nothing: the saved placeholder gives way to the recognizer's text.
        QVERIFY2(QTest::qWaitFor([&] { return !app.find(QStringLiteral("incompleteTranscriptBar")) && !heard().contains(QStringLiteral("fellow")); },
                                 240000),
                 qPrintable(heard()));
        QVERIFY(app.screenshot(QStringLiteral("record-transcript-completed.png")));
        QCOMPARE(app.stop(), 0);
        // Read after the application has stopped, so nothing can still be writing to the file.
        QFile metadata(QDir(app.dataFolder()).filePath(QStringLiteral("recordings/") + id + QStringLiteral("/metadata.json")));
        QVERIFY(metadata.open(QIODevice::ReadOnly));
        // Unreadable JSON would give an empty object, which lacks the mark as well. The check
        // below for a transcript that isn't empty rules that out.
        const QJsonObject stored = QJsonDocument::fromJson(metadata.readAll()).object();
        QVERIFY(!stored.contains(QStringLiteral("transcriptIncomplete")));
        // The stored transcript is the recognizer's, no longer the saved placeholder.
        const QJsonArray bubbles = stored[QStringLiteral("transcriptionBubbles")].toArray();
        QVERIFY(!bubbles.isEmpty());
        for (const QJsonValue &bubble : bubbles)
            QVERIFY(!bubble.toObject()[QStringLiteral("text")].toString().contains(QStringLiteral("fellow")));
    }

    // On a long page scrolled just far enough to show the chips, the card a chip makes lies below
    // what shows: the page scrolls until the card is wholly in view, waiting, and again once its
    // text has come (the card grows then).
    void newAnalysisCardIsScrolledIntoView()
    {
        AppDriver app;
        // A summary of a dozen lines, a few seconds after the request (the tiny generated model
        // answers a few words, which leave the card as tall as its waiting line): the stand-in
        // server answers so.
        LlamaStandIn standIn;
        // A heading and twelve points make 13 lines, enough for the finished card to be clearly
        // taller than the waiting one.
        QStringList summary{QStringLiteral("## Plan")};
        for (int point = 1; point <= 12; ++point)
            summary << QStringLiteral("- Point %1 of the plan is settled.").arg(point);
        // The answer takes 3 s, which leaves time to see the card in view while it still waits.
        standIn.setBehaviour({{QStringLiteral("answerMs"), 3000}, {QStringLiteral("content"), summary.join(QLatin1Char('\n'))}});
        standIn.addTo(app.environment());
        const QString models = QDir(app.dataFolder()).filePath(QStringLiteral("Models"));
        QVERIFY(QDir().mkpath(models));
        QVERIFY(QFile::copy(standIn.modelFile(), QDir(models).filePath(QStringLiteral("standin.gguf"))));
        {
            FileStorageManager storage(app.dataFolder());
            RecordsRepository store(&storage);
            VoiceRecord r;
            r.id = QStringLiteral("rec_1700000011_00000011");
            r.title = QStringLiteral("Long planning");
            r.createdAt = QDateTime::currentDateTime().addSecs(-3600);
            r.durationMs = 40 * 30'000;
            r.language = QStringLiteral("en");
            for (int i = 0; i < 40; ++i) {
                TranscriptionBubble b;
                b.source = i % 2 ? QStringLiteral("speaker") : QStringLiteral("microphone");
                b.text = QStringLiteral("Point %1 of the plan is settled.").arg(i + 1);
                b.startMs = 30'000 * i;
                b.endMs = b.startMs + 4'000;
                r.transcriptionBubbles << b;
            }
            QVERIFY(!storage.createRecordingDirectory(r.id).isEmpty());
            QString error;
            QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
        }
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Long planning")));
        // Unfolds all forty lines, the last being number 39, so that the page is far longer than
        // the window and the chips have to be scrolled to.
        QVERIFY(app.click(QStringLiteral("transcriptSection/moreItems")));
        QVERIFY(app.waitFor(QStringLiteral("transcriptSection/transcriptLine_39")));
        QVERIFY(app.scrollIntoView(QStringLiteral("analysisChip_summary"), QStringLiteral("recordDetail")));
        const auto page = app.find(QStringLiteral("recordDetail"));
        QVERIFY(page);
        // The part of the window that the page fills, against which the room left under the chip
        // is measured.
        const QRect shown(page->value(QStringLiteral("x")).toInt(), page->value(QStringLiteral("y")).toInt(),
                          page->value(QStringLiteral("width")).toInt(), page->value(QStringLiteral("height")).toInt());
        const auto chip = app.settled(QStringLiteral("analysisChip_summary"));
        QVERIFY(chip);
        // what lies under the chips before the card comes: less than a card's height
        QVERIFY2(shown.bottom() - (chip->value(QStringLiteral("y")).toInt() + chip->value(QStringLiteral("height")).toInt()) < 120,
                 app.describe(QStringLiteral("analysisSection")).constData());

        QVERIFY(app.click(QStringLiteral("analysisChip_summary")));
        // The card, once there: wholly in view when the page clips none of it.
        const auto card = [&app]() -> std::optional<QJsonObject> {
            // Matches the start of the object name and takes the first hit, which is enough
            // because this record begins without analyses and a single one is requested. It looks
            // anew on each call, since the card moves and grows.
            for (const QJsonValue &value : app.items()) {
                if (value[QStringLiteral("objectName")].toString().startsWith(QLatin1String("analysisCard_")))
                    return value.toObject();
            }
            return std::nullopt;
        };
        QVERIFY2(QTest::qWaitFor([&] { return card().has_value(); }, 10000), app.describe(QStringLiteral("analysisSection")).constData());
        const auto inView = [&] {
            const auto item = card();
            // A "shown" entry means the page clips the item, so a card wholly in view has none. A
            // card that isn't there counts as not in view.
            return item && !item->contains(QStringLiteral("shown"));
        };
        // Both must hold in the same look: the card in view and still waiting. The result is kept
        // so that the screenshot is taken before a failure ends the test.
        const bool waitingInView = QTest::qWaitFor([&] { return inView() && app.find(QStringLiteral("loadingBody")); }, 10000);
        QVERIFY(app.screenshot(QStringLiteral("record-analysis-card-in-view.png")));
        QVERIFY2(waitingInView, app.describe(QStringLiteral("analysisCard_")).constData());
        // Kept to show later that the card really grew.
        const int waitingHeight = card()->value(QStringLiteral("height")).toInt();
        // The analysis comes: the card shows its text, taller than its waiting line.
        QVERIFY2(app.waitFor(QStringLiteral("analysisText"), {}, 120000), app.describe(QStringLiteral("analysisCard_")).constData());
        const auto done = app.settled(card()->value(QStringLiteral("path")).toString());
        QVERIFY(done);
        // Without real growth the last check would only repeat the first one, so more than 20 px
        // are asked for.
        QVERIFY2(done->value(QStringLiteral("height")).toInt() > waitingHeight + 20, app.describe(QStringLiteral("analysisCard_")).constData());
        const bool grownInView = QTest::qWaitFor(inView, 5000);
        QVERIFY(app.screenshot(QStringLiteral("record-analysis-card-done-in-view.png")));
        QVERIFY2(grownInView, qPrintable(QStringLiteral("the card grew from %1 px, and now shows %2")
                                             .arg(waitingHeight)
                                             .arg(QString::fromUtf8(app.describe(QStringLiteral("analysisCard_")).left(400)))));
        QCOMPARE(app.stop(), 0);
    }

    // Checks how an analysis is requested and stored, not what it says: the tiny model may answer
    // or fail, and either outcome must end up in the record.
    void generateAnalysis()
    {
        AppDriver app;
        seed(app.dataFolder(), QDateTime::currentDateTime().addSecs(-600));
        const QString models = QDir(app.dataFolder()).filePath(QStringLiteral("Models"));
        QVERIFY(QDir().mkpath(models));
        QVERIFY(QFile::copy(QStringLiteral(QUILM_TEST_GGUF), QDir(models).filePath(QStringLiteral("tiny.gguf"))));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.waitForText(QStringLiteral("screenHeader/titleText"), QStringLiteral("Budget review")));
        // the analyses sit under the transcript: scroll the page down to them
        QVERIFY(pointAt(app, QStringLiteral("transcriptSection")));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("5")}), 0);
        QVERIFY2(app.click(QStringLiteral("analysisChip_summary")), app.describe(QStringLiteral("analysis")).constData());
        // the pending item is written before the generator runs, then its outcome
        const QString metadataPath =
            QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(QString::fromLatin1(budgetId)));
        // Opens the file anew on each call. A file that can't be opened or parsed gives an empty
        // array, which the polling below sees as no analysis yet.
        auto storedItems = [&metadataPath]() {
            QFile metadata(metadataPath);
            if (!metadata.open(QIODevice::ReadOnly))
                return QJsonArray();
            return QJsonDocument::fromJson(metadata.readAll()).object().value(QStringLiteral("analyses")).toArray();
        };
        auto status = [&storedItems]() {
            // Gives a status only when exactly one analysis is stored, so a request saved twice
            // would not pass as "loading".
            const QJsonArray items = storedItems();
            return items.size() == 1 ? items.first().toObject().value(QStringLiteral("status")).toString() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("loading"), 10000);
        QVERIFY(app.screenshot(QStringLiteral("record-analysis-requested.png")));
        QTRY_VERIFY_WITH_TIMEOUT(status() != QLatin1String("loading"), 240000);
        const QJsonObject item = storedItems().first().toObject();
        QCOMPARE(item.value(QStringLiteral("type")).toString(), QStringLiteral("summary"));
        if (item.value(QStringLiteral("status")).toString() == QLatin1String("success")) {
            QVERIFY(!item.value(QStringLiteral("content")).toString().isEmpty());
        } else {
            // the generator's failure is kept with the item, ready for a retry
            QCOMPARE(item.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
            QVERIFY(!item.value(QStringLiteral("errorMessage")).toString().isEmpty());
            qWarning().noquote() << "analysis failed:" << item.value(QStringLiteral("errorMessage")).toString();
        }
        // one analysis of a kind: its chip is gone
        QTRY_VERIFY(!app.find(QStringLiteral("analysisChip_summary")));
        // Another kind can still be requested: only the chip that was used has gone.
        QVERIFY(app.find(QStringLiteral("analysisChip_decisions")));
        QVERIFY(app.screenshot(QStringLiteral("record-analysis.png")));
        QCOMPARE(app.stop(), 0);
    }
};

// QtTest finds the tests through the class's meta-object and runs its private slots. The class is
// declared in this source file, so the code moc generates for it is included after it.
QTEST_MAIN(TstDetailWindow)
#include "tst_detail_window.moc"
