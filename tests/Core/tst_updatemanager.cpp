/*
 * Tests UpdateManager, which passes update checks on to a SoftwareUpdater and listens for the
 * outcome as its delegate. A fake updater counts the requests and never answers by itself; the
 * test plays the answer by calling the delegate. That makes the time between starting and ending a
 * check visible without a network. One test uses the default updater instead, which cannot check
 * at all.
 */
#include "UpdateManager.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

/** An updater whose answers the test sets and whose callbacks the test fires. */
class FakeUpdater : public SoftwareUpdater
{
public:
    // The fields are public so that a test can change the updater's state directly, without any
    // signal reaching the manager.
    bool canCheck = true;
    int userChecks = 0;
    int backgroundChecks = 0;
    bool autoCheck = true;
    double interval = 3600;

    // Gives the test access to the inherited pointer. It is called without a null check, so
    // constructing the manager must already have set it.
    SoftwareUpdaterDelegate *delegate() const { return m_delegate; }
    // Stores the value before emitting, so a receiver that asks canCheckForUpdates gets the new
    // answer.
    void setCanCheck(bool value)
    {
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }

    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++userChecks; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    bool automaticallyChecksForUpdates() const override { return autoCheck; }
    void setAutomaticallyChecksForUpdates(bool on) override { autoCheck = on; }
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    double updateCheckInterval() const override { return interval; }
    void setUpdateCheckInterval(double seconds) override { interval = seconds; }
};

} // namespace

class TestUpdateManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A refused check only logs a warning: it neither enters the checking state nor sets a date.
    // The interval can still be changed, here to 7200 seconds, or two hours.
    void packageManagerUpdaterCannotCheck()
    {
        UpdateManager manager;
        QVERIFY(!manager.canCheckForUpdates());
        QTest::ignoreMessage(QtWarningMsg, "Cannot check for updates right now");
        manager.checkForUpdates();
        QVERIFY(!manager.isCheckingForUpdates());
        QVERIFY(!manager.lastUpdateCheckDate());
        manager.setUpdateCheckInterval(7200);
        QCOMPARE(manager.updateCheckInterval(), 7200.0);
    }

    // The answer number selects the delegate call in the test below, and line is the exact log
    // text that call must produce.
    void checkEndsWithTheUpdatersAnswer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("line");
        QTest::newRow("feed loaded") << 0 << "Appcast loaded: 3 items";
        QTest::newRow("no update") << 1 << "No update available";
        QTest::newRow("update found") << 2 << "Update found: 1.4.0";
    }

    void checkEndsWithTheUpdatersAnswer()
    {
        QFETCH(int, answer);
        QFETCH(QString, line);
        auto owned = std::make_unique<FakeUpdater>();
        // The raw pointer is taken before ownership moves to the manager, and is valid only as
        // long as the manager lives.
        FakeUpdater *updater = owned.get();
        UpdateManager manager(std::move(owned));
        QVERIFY(manager.canCheckForUpdates()); // the updater's value, read at once

        const QDateTime before = QDateTime::currentDateTime();
        manager.checkForUpdates();
        QCOMPARE(updater->userChecks, 1);
        QVERIFY(manager.isCheckingForUpdates());
        QVERIFY(manager.lastUpdateCheckDate() && *manager.lastUpdateCheckDate() >= before);

        QLoggingCategory::setFilterRules("com.quilm.app.*.debug=true");
        // A found update is logged at info level, the other two answers at debug level, which is
        // why the filter is opened first.
        QTest::ignoreMessage(answer == 2 ? QtInfoMsg : QtDebugMsg, qPrintable(line));
        if (answer == 0)
            updater->delegate()->didFinishLoadingFeed(3);
        else if (answer == 1)
            updater->delegate()->didNotFindUpdate();
        else
            updater->delegate()->didFindValidUpdate("1.4.0");
        QVERIFY(!manager.isCheckingForUpdates());

        QTest::ignoreMessage(QtWarningMsg, "Failed to download update: connection reset");
        // A download can fail after the check has ended; this must not put the manager back into
        // the checking state.
        updater->delegate()->didFailToDownloadUpdate("1.4.0", "connection reset");
        QVERIFY(!manager.isCheckingForUpdates());
        // Resets the filter rules so that debug output does not stay on for the tests that follow.
        QLoggingCategory::setFilterRules(QString());
    }

    void followsTheUpdaterWithoutCopies()
    {
        auto owned = std::make_unique<FakeUpdater>();
        FakeUpdater *updater = owned.get();
        UpdateManager manager(std::move(owned));
        QSignalSpy spy(&manager, &UpdateManager::canCheckForUpdatesChanged);
        updater->setCanCheck(false);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!manager.canCheckForUpdates());

        manager.checkForUpdatesInBackground(); // not gated by canCheck, changes nothing
        QCOMPARE(updater->backgroundChecks, 1);
        QVERIFY(!manager.isCheckingForUpdates());

        // These changes send no signal, so the manager can only report them by asking the updater
        // each time: the interval goes from 3600 to 60.
        updater->autoCheck = false;
        updater->interval = 60;
        QVERIFY(!manager.automaticallyChecksForUpdates());
        QCOMPARE(manager.updateCheckInterval(), 60.0);
    }
};

QTEST_GUILESS_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
