/*
 * Checks the status bar's two static functions, which turn an IndexingProgress into a fraction and
 * a caption, with one table row per case. The expected fraction is (record - 1 + chunk / chunks) /
 * records, so chunk 3 of 4 in the first of 2 records gives 0.75 / 2 = 0.375.
 */
#include "RAGStatusBarModel.h"

#include <QTest>

// The status bar's progress figures: each record of a pass takes an equal share of the bar.
class TstRagStatusBar : public QObject
{
    Q_OBJECT

private slots:
    void progress_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // two records of four chunks each, as the pass reports them
        QTest::newRow("first announced") << 1 << 2 << 0 << 4 << 0.0 << "1/2: 0/4";
        QTest::newRow("first, chunk 1") << 1 << 2 << 1 << 4 << 0.125 << "1/2: 1/4";
        QTest::newRow("first, chunk 3") << 1 << 2 << 3 << 4 << 0.375 << "1/2: 3/4";
        QTest::newRow("first, last chunk") << 1 << 2 << 4 << 4 << 0.5 << "1/2: 4/4";
        // Same 0.5 as the row above: finishing one record and announcing the next must not move
        // the bar.
        QTest::newRow("second announced") << 2 << 2 << 0 << 4 << 0.5 << "2/2: 0/4";
        QTest::newRow("second, last chunk") << 2 << 2 << 4 << 4 << 1.0 << "2/2: 4/4";
        // Zero chunks must not lead to a division by zero; the one record before this one counts,
        // 1 / 5 = 0.2.
        QTest::newRow("record without chunks") << 2 << 5 << 0 << 0 << 0.2 << "2/5: 0/0";
        QTest::newRow("no records") << 0 << 0 << 0 << 0 << 0.0 << "0/0: 0/0";
    }

    void progress()
    {
        QFETCH(int, record);
        QFETCH(int, records);
        QFETCH(int, chunk);
        QFETCH(int, chunks);
        QFETCH(double, value);
        QFETCH(QString, text);
        const IndexingProgress p{record, records, chunk, chunks, QStringLiteral("title")};
        QCOMPARE(RAGStatusBarModel::progressValue(p), value);
        QCOMPARE(RAGStatusBarModel::progressText(p), text);
    }
};

QTEST_GUILESS_MAIN(TstRagStatusBar)
#include "tst_ragstatusbar.moc"
