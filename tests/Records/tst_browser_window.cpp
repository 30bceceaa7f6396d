#include "AppDriver.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "TestSupport.h"

#include <QDir>
#include <QtTest>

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

private slots:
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
