// Outside text in the real window: a recording whose title, transcript and AI analysis name
// remote images, and a dictation holding one, are opened as a user opens them. Every text shows
// literally (the Markdown image as a link), and a beacon on 127.0.0.1 that each of them points at
// receives nothing.
#include "AppDriver.h"
#include "BeaconServer.h"
#include "DictationRecord.h"
#include "DictationRepository.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "TestSupport.h"

#include <QDir>
#include <QtTest>

// Seeds the application's data folder through the repository classes, then starts the program on
// it and walks from the history list into the record and on to the dictations tab, comparing what
// each item shows with the strings that were stored. The beacon is a member, so the listener
// opened in initTestCase serves every URL built later, and its hit count covers the whole run. The
// count is read last, after the application has stopped.
class TstAppOutsideText : public QObject
{
    Q_OBJECT

    BeaconServer m_beacon;

    /** Quoted, as Qt's styled text wants it, and unquoted, as a browser also takes it. */
    QString img(const QString &name) const
    {
        // Both arguments go into one arg() call, so a percent sequence inside the first URL is not
        // taken as a placeholder for the second. The "?bare" suffix tells the two tags apart in
        // the beacon's request lines: title.gif is the quoted form, title.gif?bare the unquoted
        // one.
        return QStringLiteral("<img src=\"%1\" width=\"8\" height=\"8\"> <img src=%2>").arg(m_beacon.url(name), m_beacon.url(name + QStringLiteral("?bare")));
    }

private slots:
    // Qt Test runs this first and skips the test function if it fails. Without a listening beacon,
    // a count of zero hits would prove nothing.
    void initTestCase() { QVERIFY(m_beacon.listen()); }

    void remoteImagesInOutsideTextAreNeverFetched()
    {
        AppDriver app;
        const QString title = QStringLiteral("Budget ") + img(QStringLiteral("title.gif")) + QStringLiteral(" review");
        const QString line = QStringLiteral("See <img src=\"%1\" width=1 height=1> here").arg(m_beacon.url(QStringLiteral("transcript.gif")));
        const QString dictation = QStringLiteral("Call back ") + img(QStringLiteral("dictation.gif"));
        {
            // The storage and both repositories live only in this block, so they are destroyed
            // before app.start() opens the same folder.
            FileStorageManager storage(app.dataFolder());
            RecordsRepository store(&storage);
            VoiceRecord record;
            record.id = QStringLiteral("rec_1700000001_00000001");
            record.title = title;
            record.createdAt = QDateTime::currentDateTime().addSecs(-3600);
            record.durationMs = 60'000;
            record.language = QStringLiteral("en");
            TranscriptionBubble bubble;
            bubble.source = QStringLiteral("microphone");
            bubble.text = line;
            bubble.endMs = 4'000;
            record.transcriptionBubbles << bubble;
            AnalysisItem analysis = AnalysisItem::pending(AnalysisType::summary);
            analysis.status = AnalysisStatus::success;
            // Three ways to name an image: Markdown without alternative text, Markdown with it,
            // and a raw tag. Each has its own file name, so a request line shows which form was
            // fetched.
            analysis.content = QStringLiteral("## Summary\n\n![](%1) and ![the chart](%2)\n\n<img src=\"%3\">")
                                   .arg(m_beacon.url(QStringLiteral("analysis.gif")), m_beacon.url(QStringLiteral("chart.gif")),
                                        m_beacon.url(QStringLiteral("raw.gif")));
            record.analyses << analysis;
            QVERIFY(!storage.createRecordingDirectory(record.id).isEmpty());
            QString error;
            QVERIFY2(store.saveRecord(record, &error), qPrintable(error));
            DictationRepository dictations(app.dataFolder());
            QVERIFY(dictations.saveDictation(DictationRecord(dictation)).ok());
        }

        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        QVERIFY2(app.waitForText(QStringLiteral("recordRow_0/title"), title), app.describe(QStringLiteral("recordRow_0")).constData());
        QVERIFY(app.click(QStringLiteral("recordRow_0/title")));
        QVERIFY2(app.waitForText(QStringLiteral("screenHeader/titleText"), title), app.describe(QStringLiteral("screenHeader")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("transcriptLine_0/bubbleText"), line), app.describe(QStringLiteral("transcriptLine_0")).constData());
        const auto analysis = app.waitFor(QStringLiteral("analysisText"));
        QVERIFY2(analysis, app.describe(QStringLiteral("analysis")).constData());
        const QString html = analysis->value(QStringLiteral("text")).toString();
        // The item's text is HTML here, so a raw tag that was escaped reads "&lt;img" and passes,
        // while a live one fails in any letter case.
        QVERIFY2(!html.contains(QLatin1String("<img"), Qt::CaseInsensitive), qPrintable(html));
        // Keeps the check above from passing on an empty or truncated analysis: the alternative
        // text has to survive.
        QVERIFY2(html.contains(QStringLiteral("the chart")), qPrintable(html));
        QVERIFY(app.screenshot(QStringLiteral("outside-text-record.png")));

        QVERIFY(app.click(QStringLiteral("screenHeader/backButton")));
        QVERIFY(app.click(QStringLiteral("tab_dictations")));
        QVERIFY2(app.waitForText(QStringLiteral("contentInfo/dictationText"), dictation), app.describe(QStringLiteral("dictation")).constData());
        QVERIFY(app.screenshot(QStringLiteral("outside-text-dictation.png")));
        QCOMPARE(app.stop(), 0);

        // Whatever the window asked for has connected by the time it has quit.
        QVERIFY2(m_beacon.hits() == 0, m_beacon.requestLines().join('\n').constData());
    }
};

QTEST_MAIN(TstAppOutsideText)
#include "tst_app_outsidetext.moc"
