/*
 * Checks that one coordinator admits a single holder, dictation or recording, and refuses further
 * acquires until that holder releases. A table of step sequences drives a new coordinator for each
 * row and compares the grants, the final activity and the exact log lines. Those lines arrive
 * through a message handler that fills one list, emptied at the start of each row. Other tests
 * cover the raw string values, the shared instance and sixteen threads competing for one hold.
 */
#include "ActivityCoordinator.h"

#include <QAtomicInt>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <vector>

namespace {

QStringList g_lines;

// Keeps only the application's categories, so that Qt's own messages cannot disturb the exact
// comparison. The prefix is 14 characters long: a message in com.quilm.app.Audio is stored as
// "Audio|" followed by its text.
void captureActivityLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (QByteArray(context.category).startsWith("com.quilm.app."))
        g_lines << QString::fromLatin1(context.category).mid(14) + QLatin1Char('|') + message;
}

} // namespace

using Activity = ActivityCoordinator::Activity;

class TestActivityCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qInstallMessageHandler(captureActivityLog);
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void sequences_data()
    {
        // Each step: d+ acquire dictation, d- release dictation, r+ acquire recording, r- release recording.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("results");   // one char per acquire: 1 granted, 0 refused
        QTest::addColumn<QString>("final");
        // In the order logged, each as category|message; a missing, extra or reordered line fails
        // the row.
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("dictation blocks recording and itself")
            << QStringList{"d+", "r+", "d+"} << "100" << "dictation"
            << QStringList{"General|🔓 ActivityCoordinator: Dictation acquired",
                           "Audio|🔒 ActivityCoordinator: Recording blocked by dictation",
                           "General|🔒 ActivityCoordinator: Dictation blocked by dictation"};
        // The d- changes nothing and logs nothing while recording holds, so the d+ after it is
        // still refused: "1" for r+, then "0" for d+.
        QTest::newRow("recording held; dictation cannot release it")
            << QStringList{"r+", "d-", "d+"} << "10" << "sessionRecording"
            << QStringList{"Audio|🔓 ActivityCoordinator: Recording acquired",
                           "General|🔒 ActivityCoordinator: Dictation blocked by sessionRecording"};
        QTest::newRow("release with nothing held is silent")
            << QStringList{"r-", "d-"} << "" << "none" << QStringList{};
        QTest::newRow("acquire release acquire")
            << QStringList{"r+", "r-", "r+", "r-", "d+", "d-"} << "111" << "none"
            << QStringList{"Audio|🔓 ActivityCoordinator: Recording acquired",
                           "Audio|🔓 ActivityCoordinator: Recording released",
                           "Audio|🔓 ActivityCoordinator: Recording acquired",
                           "Audio|🔓 ActivityCoordinator: Recording released",
                           "General|🔓 ActivityCoordinator: Dictation acquired",
                           "General|🔓 ActivityCoordinator: Dictation released"};
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, results);
        QFETCH(QString, final);
        QFETCH(QStringList, lines);
        ActivityCoordinator coordinator;
        g_lines.clear();
        QString got;
        // Releases add nothing to got. A step other than the three codes compared here is taken as
        // r-, so a mistyped step would release recording.
        for (const QString &step : steps) {
            if (step == "d+")
                got += coordinator.tryAcquireDictation() ? '1' : '0';
            else if (step == "r+")
                got += coordinator.tryAcquireRecording() ? '1' : '0';
            else if (step == "d-")
                coordinator.releaseDictation();
            else
                coordinator.releaseRecording();
        }
        QCOMPARE(got, results);
        QCOMPARE(ActivityCoordinator::rawValue(coordinator.current()), final);
        QCOMPARE(g_lines, lines);
    }

    void rawValues()
    {
        QCOMPARE(ActivityCoordinator::fromRawValue("sessionRecording"), std::optional(Activity::sessionRecording));
        QCOMPARE(ActivityCoordinator::fromRawValue("none"), std::optional(Activity::none));
        QCOMPARE(ActivityCoordinator::fromRawValue("recording"), std::nullopt);
        QCOMPARE(&ActivityCoordinator::shared(), &ActivityCoordinator::shared());
        // Holds because the other tests work on coordinators of their own.
        QCOMPARE(ActivityCoordinator::shared().current(), Activity::none);
    }

    // Odd i tries dictation and even i recording, eight threads each. None of them releases, so
    // the first grant stands and the count must be 1, whichever kind wins.
    void racingAcquiresAdmitExactlyOne()
    {
        ActivityCoordinator coordinator;
        QAtomicInt granted;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back(QThread::create([&coordinator, &granted, i] {
                const bool ok = i % 2 ? coordinator.tryAcquireDictation() : coordinator.tryAcquireRecording();
                if (ok)
                    granted.fetchAndAddRelaxed(1);
            }));
        }
        // Started in a loop of their own, so that creating the threads does not space out the
        // acquires.
        for (auto &t : threads)
            t->start();
        // Joining the threads first makes their relaxed increments visible to the load below.
        for (auto &t : threads)
            QVERIFY(t->wait(10000));
        QCOMPARE(granted.loadRelaxed(), 1);
        QVERIFY(coordinator.current() != Activity::none);
    }
};

QTEST_GUILESS_MAIN(TestActivityCoordinator)
#include "tst_activitycoordinator.moc"
