/*
 * Exercises KeychainManager against the session's keyring and checks the outcome from two sides:
 * through the class, and through helpers that look into the keyring directly. The tests share one
 * key, which init() removes under both service names beforehand, so no test depends on what an
 * earlier one left. The failure case needs a process of its own: one slot starts this same program
 * again with a dead bus address, and a second slot, skipped in a normal run, does the store there.
 */
#include "TestSupport.h"
#include "KeychainManager.h"
#include "PermissionsTestSupport.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using PermissionsTest::keyringItemCount;
using PermissionsTest::keyringSecret;
using PermissionsTest::waitFor;

namespace {

const QString kKeychainService = QStringLiteral("com.quilm.app");
const QString kKey = QStringLiteral("test.keychain.item");

template<class T>
T result(const QFuture<T> &future)
{
    // Ends the whole run, because QVERIFY cannot be used in a function that returns a value. Going
    // on to result() would block for as long as the future has no result.
    if (!waitFor(future))
        qFatal("keyring did not answer");
    return future.result();
}

} // namespace

class TestKeychainManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Outside the throw-away session it writes into the keyring: the user's own.
        // (The child run of storeWithoutSecretServiceFails reaches no keyring at all.)
        QVERIFY2(TestSupport::insideTestSession() || qEnvironmentVariableIsSet("QUILM_TEST_NO_SECRET_SERVICE"),
                 "run inside scripts/session, never on a desktop of its own");
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.Keychain.debug=true"));
    }

    void init()
    {
        // Both managers use the same key under different services, so both items have to go. The
        // outcome is not checked, as there is often nothing to remove.
        waitFor(m_keychain.remove(kKey));
        waitFor(m_other.remove(kKey));
    }

    void storeReplacesTheItem()
    {
        // store() yields an optional failure, so an empty optional means the value was written.
        QVERIFY(!result(m_keychain.store(QStringLiteral("first-secret"), kKey)).has_value());
        QVERIFY(!result(m_keychain.store(QStringLiteral("second-secret"), kKey)).has_value());

        QCOMPARE(result(m_keychain.retrieve(kKey)).value_or(QStringLiteral("<none>")), QStringLiteral("second-secret"));
        QVERIFY(result(m_keychain.exists(kKey)));
        // Seen from outside QtKeychain: one item under the service, holding the newer value.
        QCOMPARE(keyringSecret(kKeychainService, kKey).value_or(QStringLiteral("<none>")), QStringLiteral("second-secret"));
        // Catches a store that adds a second item beside the old one, which reading back a single
        // value might not show.
        QCOMPARE(keyringItemCount(kKeychainService, kKey), 1);
    }

    void removeDeletesTheItem()
    {
        QVERIFY(!result(m_keychain.store(QStringLiteral("short-lived"), kKey)).has_value());
        // The wait only shows that the removal finished. That the item is gone is shown by the two
        // checks after it.
        QVERIFY(waitFor(m_keychain.remove(kKey)));

        QVERIFY(!result(m_keychain.exists(kKey)));
        QVERIFY(!keyringSecret(kKeychainService, kKey).has_value());
    }

    void missingItemIsNoErrorAndLogsNothing()
    {
        // The pattern matches any warning, so one logged from here to the end of this test fails
        // it. The removals in init() ran earlier and are not covered.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!result(m_keychain.retrieve(kKey)).has_value());
        QVERIFY(waitFor(m_keychain.remove(kKey)));
        QVERIFY(!result(m_keychain.exists(kKey)));
    }

    void itemsOfAnotherServiceAreNotSeen()
    {
        QVERIFY(!result(m_other.store(QStringLiteral("other-app-secret"), kKey)).has_value());

        QVERIFY(!result(m_keychain.retrieve(kKey)).has_value());
        // Reading the value back through its own service shows that the store took effect, so the
        // empty answer above comes from the separation of services and not from a missing item.
        QCOMPARE(result(m_other.retrieve(kKey)).value_or(QStringLiteral("<none>")), QStringLiteral("other-app-secret"));
    }

    void valuesNeverReachTheLog()
    {
        PermissionsTest::LogCapture log;
        const QString secret = QStringLiteral("ya29.secret-token-value");
        const auto stored = result(m_keychain.store(secret, kKey));
        const auto read = result(m_keychain.retrieve(kKey));
        log.stop();

        QVERIFY(!stored.has_value());
        QCOMPARE(read.value_or(QStringLiteral("<none>")), secret);
        // Needs the debug category switched on in initTestCase(). It also shows that the capture
        // works: with no messages captured, the loop below would pass without checking anything.
        QVERIFY(log.messages().contains(QStringLiteral("Stored value for key '%1' in Keychain").arg(kKey)));
        for (const QString &message : log.messages())
            QVERIFY2(!message.contains(secret), qPrintable(message));
    }

    void storeWithoutSecretServiceFails()
    {
        // Run in a child process: the Secret Service connection is made once per process.
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Does two jobs in the child: it lets initTestCase() pass outside a test session, and it
        // keeps storeWithoutSecretServiceChild() from skipping itself.
        env.insert(QStringLiteral("QUILM_TEST_NO_SECRET_SERVICE"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quilm-test-bus"));
        // HOME and both XDG directories point into the temporary directory, so a file written to
        // one of these usual places would land where the search below finds it.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Given a slot name as argument, Qt Test runs just that test, with initTestCase() and
        // cleanupTestCase() around it.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("storeWithoutSecretServiceChild")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitCode() == 0, output.constData());
        // A skipped test also exits with 0, so the PASS line is required as proof that the child
        // really tried the store.
        QVERIFY2(output.contains("PASS   : TestKeychainManager::storeWithoutSecretServiceChild()"), output.constData());

        // Nothing fell back to a plain file.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The text must stay the same as the secret stored by
            // storeWithoutSecretServiceChild(), or this search finds nothing whatever happens.
            QVERIFY2(!file.readAll().contains("never-in-a-file"), qPrintable(file.fileName()));
        }
    }

    void storeWithoutSecretServiceChild()
    {
        if (!qEnvironmentVariableIsSet("QUILM_TEST_NO_SECRET_SERVICE"))
            QSKIP("runs as the child of storeWithoutSecretServiceFails");
        // Has to be registered before the store. The test also fails if the warning never comes,
        // and [1-9] demands a status that does not start with 0.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Keychain store failed for 'test.keychain.item': [1-9]")));
        const auto failure = result(m_keychain.store(QStringLiteral("never-in-a-file"), kKey));
        QVERIFY(failure.has_value());
        QVERIFY(failure->description().startsWith(QLatin1String("Failed to store in Keychain: ")));
        // The prefix checked above is 29 characters long, so mid(29) is the number after it.
        // toInt() gives 0 for text that is no number, which the check for a non-zero status then
        // rules out.
        QCOMPARE(failure->description().mid(29).toInt(), failure->status);
        QVERIFY(failure->status != 0);
    }

    void cleanupTestCase()
    {
        waitFor(m_keychain.remove(kKey));
        waitFor(m_other.remove(kKey));
    }

private:
    // Uses the same service name that the keyring helpers are asked about, so both views concern
    // the same item.
    KeychainManager m_keychain {kKeychainService};
    KeychainManager m_other {QStringLiteral("com.quilm.other")};
};

QTEST_GUILESS_MAIN(TestKeychainManager)
#include "tst_keychainmanager.moc"
