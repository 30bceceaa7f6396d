#include "AppDriver.h"
#include "ContrastCheck.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

// The recordings browser through the real window: saved recordings listed, searched, and one
// deleted after the confirmation, with what lands on disk.
class TstBrowserWindow : public QObject
{
    Q_OBJECT

private:
    static void seed(const QString &dataFolder)
    {
        FileStorageManager storage(dataFolder);
        RecordsRepository store(&storage);
        const QStringList titles{QStringLiteral("Budget review"), QStringLiteral("Standup"), QStringLiteral("Hiring sync")};
        for (int i = 0; i < titles.size(); ++i) {
            VoiceRecord r;
            r.id = QStringLiteral("rec_170000000%1_0000000%1").arg(i + 1);
            r.title = titles.at(i);
            r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600 * i);
            r.durationMs = 61'000 * (i + 1);
            r.fileSizeBytes = 480'000;
            r.language = QStringLiteral("en");
            TranscriptionBubble b;
            b.source = QStringLiteral("microphone");
            b.text = i == 2 ? QStringLiteral("we need two more engineers by spring") : QStringLiteral("numbers look fine");
            r.transcriptionBubbles << b;
            QVERIFY(!storage.createRecordingDirectory(r.id).isEmpty());
            QString error;
            QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
        }
    }

    /**
     * The contrast of the marked text in @p item of @p image, measured inside the mark alone: the
     * mark is the colour (other than the row's) that fills the rectangle it spans; 0 when no mark
     * is drawn there.
     */
    static double markedTextContrast(const QImage &image, const QJsonObject &item)
    {
        const QRect region = QRect(item[QStringLiteral("x")].toInt(), item[QStringLiteral("y")].toInt(), item[QStringLiteral("width")].toInt(),
                                   item[QStringLiteral("height")].toInt()).intersected(image.rect());
        QHash<QRgb, int> counts;
        QHash<QRgb, QRect> spans;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                const QRgb c = image.pixel(x, y) & 0xffffff;
                ++counts[c];
                spans[c] |= QRect(x, y, 1, 1);
            }
        if (counts.isEmpty())
            return 0;
        QRgb row = counts.cbegin().key();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(row))
                row = it.key();
        std::optional<QRgb> mark;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const QRect span = spans.value(it.key());
            // a solid box at least a few pixels high, a third or more of its own colour (the letters
            // cover the rest); the letters' own colour is spread thinner over a longer span
            if (it.key() == row || span.height() < 6 || span.width() < 6 || it.value() * 3 < span.width() * span.height())
                continue;
            if (!mark || it.value() > counts.value(*mark))
                mark = it.key();
        }
        return mark ? ContrastCheck::regionContrast(image, spans.value(*mark)) : 0;
    }

    /** @p count recordings of varied titles and transcripts from @p seed. */
    static void seedLibrary(const QString &dataFolder, int count, quint32 seed)
    {
        static const QStringList words = QStringLiteral("budget review release plan hiring design customer contract server outage "
                                                        "roadmap deadline feature sprint demo pricing partner launch support report "
                                                        "бюджет отчёт релиз клиент договор сроки команда встреча решение задача")
                                             .split(QLatin1Char(' '));
        QRandomGenerator random(seed);
        const auto phrase = [&](int n) {
            QStringList said;
            for (int w = 0; w < n; ++w)
                said << words.at(random.bounded(words.size()));
            return said.join(QLatin1Char(' '));
        };
        FileStorageManager storage(dataFolder);
        RecordsRepository store(&storage);
        for (int i = 0; i < count; ++i) {
            VoiceRecord r;
            r.id = QStringLiteral("rec_%1_%2").arg(1700000000 - i * 3600).arg(QString::number(i, 16).rightJustified(8, u'0'));
            r.title = phrase(2 + random.bounded(3));
            r.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 - i * 3600, Qt::UTC);
            r.durationMs = 60'000 + random.bounded(3'600'000);
            r.fileSizeBytes = r.durationMs * 96;
            r.language = random.bounded(2) ? QStringLiteral("en") : QStringLiteral("ru");
            for (int b = 0, n = 3 + random.bounded(20); b < n; ++b)
                r.transcriptionBubbles << TranscriptionBubble(random.bounded(2) ? AudioSource::Speaker : AudioSource::Microphone,
                                                              phrase(5 + random.bounded(20)), b * 5000, b * 5000 + 4000, 0, 0);
            QVERIFY(!storage.createRecordingDirectory(r.id).isEmpty());
            QString error;
            QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
        }
    }

    /** What one thread of quilm had spent when looked at: processor time and the times it went to sleep. */
    struct ThreadTime
    {
        QString name;
        qint64 ns = 0;
        qint64 sleeps = 0;
    };

    /** quilm's threads by their id, from /proc (exact to the nanosecond, unlike the ticks of its stat). */
    static QHash<qint64, ThreadTime> threadTimes(qint64 pid)
    {
        QHash<qint64, ThreadTime> threads;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            ThreadTime thread;
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
            QFile status(tasks.filePath(tid + QStringLiteral("/status")));
            if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
                continue; // (ended meanwhile)
            thread.name = QString::fromUtf8(comm.readAll().trimmed());
            thread.ns = schedstat.readAll().split(' ').value(0).toLongLong();
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    thread.sleeps = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            threads.insert(tid.toLongLong(), thread);
        }
        return threads;
    }

    /**
     * What quilm's threads spent over @p ms: the share of one core, how often they woke (went to
     * sleep again), and each busy thread's part.
     */
    struct IdleCost
    {
        double share = -1;
        qint64 wakeups = 0;
        QString threads;
        double seconds = 0;
    };

    static IdleCost idleCost(qint64 pid, int ms)
    {
        const QHash<qint64, ThreadTime> before = threadTimes(pid);
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(ms);
        const QHash<qint64, ThreadTime> after = threadTimes(pid);
        const double seconds = double(wall.elapsed()) / 1000.0;
        if (before.isEmpty() || after.isEmpty())
            return {};
        qint64 total = 0;
        qint64 wakeups = 0;
        QList<std::pair<qint64, QString>> spent;
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const ThreadTime was = before.value(it.key(), ThreadTime{it->name, 0, 0});
            const qint64 ns = it->ns - was.ns;
            total += ns;
            wakeups += it->sleeps - was.sleeps;
            if (ns >= 1'000'000)
                spent.append({ns, QStringLiteral("%1 %2 ms, %3 sleeps").arg(it->name).arg(ns / 1'000'000).arg(it->sleeps - was.sleeps)});
        }
        std::sort(spent.rbegin(), spent.rend());
        QStringList threads;
        for (const auto &[ns, text] : spent)
            threads << text;
        return {double(total) / 1e9 / seconds, wakeups, threads.join(QStringLiteral("; ")), seconds};
    }

private slots:
    // After searches the list has nothing to do: within a second the window goes back to what it
    // took before the first key (as often woken, no thread kept busy), whatever was searched (found,
    // not found, cleared), the search field keeping the focus.
    void idleAfterSearchesCostsWhatItDidBefore()
    {
        AppDriver app;
        seedLibrary(app.dataFolder(), 100, 53);
        if (QTest::currentTestFailed())
            return;
        // (no knowledge base: its start-up work would be measured with the list's)
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("ragEnabled"), false}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("100 recordings")),
                 app.describe(QStringLiteral("filterBar")).constData());
        // Measured first with the list as it stands at the end (the same search shown, the field
        // with the keyboard): what the window shows costs the same in both measures, also on a
        // loaded machine, and only work left running by the searches tells them apart.
        QVERIFY(app.click(QStringLiteral("filterBar/searchField")));
        QVERIFY(app.type(QStringLiteral("review")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_0/title")));
        QTest::qWait(1000);
        const qint64 pid = app.process().processId();
        const IdleCost before = idleCost(pid, 5000);
        QVERIFY(before.share >= 0);
        QVERIFY(app.key(QStringLiteral("ctrl+a")));
        QVERIFY(app.key(QStringLiteral("BackSpace")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("100 recordings")));

        // (phrases a part of the library holds, and none; typed in ASCII, which xdotool types reliably)
        for (const QString &search : {QStringLiteral("roadmap deadline"), QStringLiteral("zzz"), QStringLiteral("launch support")}) {
            QVERIFY(app.type(search));
            QVERIFY2(app.waitFor(QStringLiteral("filterBar/recordingsCount"),
                                 [](const QJsonObject &item) { return item[QStringLiteral("text")].toString() != QStringLiteral("100 recordings"); }),
                     app.describe(QStringLiteral("filterBar")).constData());
            QVERIFY(app.key(QStringLiteral("ctrl+a")));
            QVERIFY(app.key(QStringLiteral("BackSpace")));
            QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("100 recordings")));
        }
        QVERIFY(app.type(QStringLiteral("review")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_0/title")));
        QTest::qWait(1000);
        const IdleCost after = idleCost(pid, 5000);
        // Work left running after the searches (a timer, an animation, a blinking cursor) wakes quilm's
        // threads more often than before. Counted so, the cost does not grow with the machine's load,
        // which changes what each wake-up takes (and the window's snapshot for this driver costs more
        // with the rows the list keeps beyond its edge after searches); a loaded machine may wake
        // them less often, by as much as the snapshot's wake-ups (five a second) that it merges, so
        // those are allowed. A thread kept busy without sleeping shows in the processor time.
        const qint64 idle = std::max(before.wakeups, qint64(5 * after.seconds));
        const QString measured = QStringLiteral("idle after the searches: %1 wake-ups, %2% of a core (%3); before: %4 wake-ups, %5% (%6)")
                                     .arg(after.wakeups).arg(after.share * 100, 0, 'f', 1).arg(after.threads)
                                     .arg(before.wakeups).arg(before.share * 100, 0, 'f', 1).arg(before.threads);
        qInfo().noquote() << measured;
        QVERIFY2(after.share >= 0 && after.wakeups <= idle + idle / 5 + 2 && after.share <= 3 * before.share + 0.02, qPrintable(measured));
        QCOMPARE(app.stop(), 0);
    }

    void recordingRecoveredAfterACrashIsAnnouncedOnce()
    {
        // What a crash during a recording leaves: the microphone file with sizes never written, no record.
        AppDriver app;
        const QString id = QStringLiteral("rec_%1_C0FFEE00").arg(QDateTime::currentSecsSinceEpoch() - 600);
        const QString folder = app.dataFolder() + QStringLiteral("/recordings/") + id;
        QVERIFY(QDir().mkpath(folder));
        {
            QByteArray wav("RIFF");
            const auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
            const auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
            u32(36);
            wav.append("WAVEfmt ");
            u32(16); u16(1); u16(1); u32(48000); u32(96000); u16(2); u16(16);
            wav.append("data");
            u32(0);
            wav.append(QByteArray(96000 * 2, '\x10'));
            QFile mic(folder + QStringLiteral("/mic.wav"));
            QVERIFY(mic.open(QIODevice::WriteOnly));
            QCOMPARE(mic.write(wav), wav.size());
        }
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());

        // The main window says so and leads to it.
        QVERIFY2(app.waitForText(QStringLiteral("recoveredNotice/recoveredNoticeText"),
                                 QStringLiteral("A recording cut short by a crash was recovered. Its audio is kept: open it and "
                                                "transcribe it again to fill its transcript.")),
                 app.describe(QStringLiteral("mainScreen")).left(3000).constData());
        const auto notice = app.find(QStringLiteral("recoveredNotice/recoveredNoticeText"));
        const double ratio = TestSupport::textContrast(app.grab(), *notice);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("recovered notice contrast %1:1").arg(ratio, 0, 'f', 2)));
        QVERIFY(app.screenshot(QStringLiteral("recovered-recording-notice.png")));
        QVERIFY(app.click(QStringLiteral("recoveredNotice/openRecoveredButton")));
        QVERIFY2(app.waitFor(QStringLiteral("transcriptHeader/retranscribeButton")),
                 app.describe(QStringLiteral("transcriptSection")).left(3000).constData());
        // its one span waits for a transcription, and says so instead of an empty bubble
        QVERIFY2(app.waitForText(QStringLiteral("transcriptLine_0/bubbleText"), QStringLiteral("Not transcribed yet")),
                 app.describe(QStringLiteral("transcriptLine_0")).constData());
        QVERIFY(app.waitFor(QStringLiteral("screenHeader/titleText"), [](const QJsonObject &item) {
            return item.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Recovered recording "));
        }));
        QVERIFY(app.screenshot(QStringLiteral("recovered-recording-opened.png")));
        QVERIFY(!app.find(QStringLiteral("recoveredNotice")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/metadata.json")));
        QCOMPARE(app.stop(), 0);

        // Once: the next start has nothing to announce.
        AppDriver again(app);
        QVERIFY(again.start());
        QVERIFY2(again.waitForWindow() != 0, again.output().constData());
        QVERIFY(again.waitFor(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(again.waitFor(QStringLiteral("transcriptPanel")));
        QVERIFY(!again.find(QStringLiteral("recoveredNotice")));
        QCOMPARE(again.stop(), 0);
    }

    // A search term marked in a row, in its bold title or in the transcript passage shown under
    // it, stays readable on the mark: 4.5:1 for the marked letters, in each interface language.
    void searchMarksStayReadable_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("marked");
        QTest::newRow("title, English") << QStringLiteral("en") << QStringLiteral("Quarterly budget review") << QStringLiteral("numbers look fine")
                                        << QStringLiteral("BUDGET") << QStringLiteral("title");
        QTest::newRow("passage, English") << QStringLiteral("en") << QStringLiteral("Hiring sync") << QStringLiteral("we need two more engineers by spring")
                                          << QStringLiteral("engineers") << QStringLiteral("detail");
        // (xdotool types Latin letters reliably, Cyrillic ones not: the Russian texts carry a Latin name)
        QTest::newRow("title, Russian") << QStringLiteral("ru") << QStringLiteral("Обзор бюджета Atlas за квартал") << QStringLiteral("цифры в порядке")
                                        << QStringLiteral("ATLAS") << QStringLiteral("title");
        QTest::newRow("passage, Russian") << QStringLiteral("ru") << QStringLiteral("Найм") << QStringLiteral("нужно ещё два инженера в Atlas к весне")
                                          << QStringLiteral("atlas") << QStringLiteral("detail");
    }

    void searchMarksStayReadable()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, said);
        QFETCH(QString, term);
        QFETCH(QString, marked);
        AppDriver app;
        {
            FileStorageManager storage(app.dataFolder());
            RecordsRepository store(&storage);
            VoiceRecord r;
            r.id = QStringLiteral("rec_1700000001_00000001");
            r.title = title;
            r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
            r.durationMs = 61'000;
            r.language = language;
            TranscriptionBubble b;
            b.source = QStringLiteral("microphone");
            b.text = said;
            r.transcriptionBubbles << b;
            QVERIFY(!storage.createRecordingDirectory(r.id).isEmpty());
            QString error;
            QVERIFY2(store.saveRecord(r, &error), qPrintable(error));
        }
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), language}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY(app.waitFor(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.click(QStringLiteral("filterBar/searchField")));
        QVERIFY(app.type(term));
        const QString path = QStringLiteral("recordRow_0/") + marked;
        QVERIFY2(app.waitFor(path), app.describe(QStringLiteral("recordRow_0")).constData());
        double ratio = 0;
        const bool readable = QTest::qWaitFor([&] {
            const auto item = app.find(path);
            ratio = item ? markedTextContrast(app.grab(), *item) : 0;
            return ratio >= 4.5;
        }, 10000);
        QVERIFY(app.screenshot(QStringLiteral("search-mark-%1-%2.png").arg(marked, language)));
        qInfo().noquote() << QStringLiteral("marked %1 in %2: %3:1").arg(marked, language).arg(ratio, 0, 'f', 2);
        QVERIFY2(readable, qPrintable(QStringLiteral("the marked %1 reads at %2:1").arg(marked).arg(ratio, 0, 'f', 2)));
        QCOMPARE(app.stop(), 0);
    }

    void searchAndDelete()
    {
        AppDriver app;
        seed(app.dataFolder());
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("3 recordings")),
                 app.describe(QStringLiteral("Screen")).left(2000).constData());
        QVERIFY(app.waitFor(QStringLiteral("recordRow_0/title")));
        QVERIFY(app.screenshot(QStringLiteral("recordings-list.png")));

        // a word only the transcript holds finds its recording and shows the passage
        QVERIFY(app.click(QStringLiteral("filterBar/searchField")));
        QVERIFY(app.type(QStringLiteral("ENGINEERS")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("1 recording")));
        const auto detail = app.waitFor(QStringLiteral("recordRow_0/detail"));
        QVERIFY(detail);
        QVERIFY(app.screenshot(QStringLiteral("recordings-search.png")));
        QVERIFY(app.click(QStringLiteral("filterBar/clearSearch")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("3 recordings")));

        // select one row, delete: the confirmation comes first, then the record is gone from disk
        QVERIFY(app.click(QStringLiteral("recordRow_1/selectionBox")));
        QVERIFY(app.waitForText(QStringLiteral("selectionToolbar/selectedCount"), QStringLiteral("1 selected")));
        QVERIFY(app.click(QStringLiteral("selectionToolbar/deleteSelection")));
        QVERIFY(app.waitForText(QStringLiteral("deleteMessage"), QStringLiteral("1 recording will be deleted permanently.")));
        QVERIFY(QDir(app.dataFolder() + QStringLiteral("/recordings")).exists(QStringLiteral("rec_1700000002_00000002")));
        QVERIFY(app.screenshot(QStringLiteral("recordings-delete-confirm.png")));
        QVERIFY(app.click(QStringLiteral("confirmDelete")));
        QVERIFY(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("2 recordings")));
        QVERIFY(!QDir(app.dataFolder() + QStringLiteral("/recordings")).exists(QStringLiteral("rec_1700000002_00000002")));
        FileStorageManager storage(app.dataFolder());
        RecordsRepository reread(&storage);
        QCOMPARE(reread.records().size(), 2);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstBrowserWindow)
#include "tst_browser_window.moc"
