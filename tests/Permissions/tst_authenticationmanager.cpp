/*
 * Runs sign-in, restore, calendar consent and sign-out, and compares the manager's state with what
 * can be seen around it: requests at the provider, the settings file, the keyring and the log.
 * init() gives each test an empty settings file, a keyring without the two tokens and a new
 * client. An app restart is played by replacing client and manager while settings and keyring
 * stay. Futures and replies complete in the event loop, so tests wait with waitFor or the QTRY
 * macros.
 */
#include "AnalyticsManager.h"
#include "AuthenticationManager.h"
#include "FakeOAuthServer.h"
#include "KeychainManager.h"
#include "PermissionsTestSupport.h"
#include "SettingsManager.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>

#include <memory>

using PermissionsTest::keyringSecret;
using PermissionsTest::waitFor;
using Kind = GoogleSignInError::Kind;

// Lets a Redirect be a column in the data table of foreignAnswersLeaveTheSignInWaiting.
Q_DECLARE_METATYPE(FakeOAuthServer::Redirect)
Q_DECLARE_METATYPE(GoogleSignInError::Kind)

namespace {

// keyringSecret looks items up by these exact names, so they have to equal the ones the app stores
// under.
const QString kService = QStringLiteral("com.quilm.app");
const QString kAccessKey = QStringLiteral("google.accessToken");
const QString kRefreshKey = QStringLiteral("google.refreshToken");
// The settings that make up a stored session; after a refused sign-in or a sign-out none of them
// may exist.
const QStringList kSessionKeys {QStringLiteral("quilm.auth.provider"), QStringLiteral("quilm.auth.userId"),
                                QStringLiteral("quilm.auth.email"), QStringLiteral("quilm.auth.name")};

} // namespace

/**
 * The whole Google sign-in against a fake provider on 127.0.0.1: the "browser" is a network
 * request that follows the provider's redirect to the app's loopback listener. Tokens land in
 * the session's real keyring.
 */
class TestAuthenticationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Redirects the standard paths to test locations, so it comes before anything asks for
        // one.
        QStandardPaths::setTestModeEnabled(true);
        // With debug output on, the search for tokens and addresses in the log covers the debug
        // messages too.
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.*.debug=true"));
        QVERIFY(m_provider.listen());
        m_provider.exportEndpoints();
    }

    void init()
    {
        // The analytics object is shared by the whole process, so the user id of the previous test
        // is dropped first.
        AnalyticsManager::shared().logout();
        // The provider lives as long as the test class, so settings and records changed by a test
        // are put back here. The lists of issued tokens keep growing; tests therefore look at
        // their last entry.
        m_provider.redirect = FakeOAuthServer::Redirect::Normal;
        m_provider.email = QStringLiteral("ada@example.com");
        m_provider.name = QStringLiteral("Ada Lovelace");
        m_provider.authorizeRequests.clear();
        m_provider.tokenRequests.clear();
        m_provider.verifierMismatches = 0;
        m_browserStatuses.clear();
        m_settingsDir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<SettingsManager>(m_settingsDir->filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(m_settings.get());
        // The keyring outlives the test run. A token left by an earlier test would otherwise let a
        // restore succeed, or a check for absence fail.
        QVERIFY(waitFor(KeychainManager::shared().remove(kAccessKey)));
        QVERIFY(waitFor(KeychainManager::shared().remove(kRefreshKey)));
        restartClient();
    }

    void cleanup()
    {
        m_client.reset();
        // The shared pointer must not outlast m_settings, which the next init() replaces.
        SettingsManager::setShared(nullptr);
    }

    void signInBecomesTheSession()
    {
        // Starts before the manager exists, so messages from its constructor are searched as well.
        PermissionsTest::LogCapture log;
        AuthenticationManager manager(*m_client, KeychainManager::shared());
        const auto result = manager.signInWithGoogle();
        const bool finished = waitFor(result);
        // Evaluated only after a finished sign-in: result() on a pending future would block.
        // Waiting for the save makes the keyring checks below valid.
        const bool stored = finished && waitFor(manager.saveGoogleTokens(*result.result().user));
        // messages() refers to the live list, so recording ends before the loop below walks it.
        log.stop();
        QVERIFY(finished && stored);
        QVERIFY2(result.result().ok(), qPrintable(result.result().error.message));

        // The authorisation request: PKCE S256, a state, a loopback redirect, the basic scopes.
        QCOMPARE(m_provider.authorizeRequests.size(), 1);
        const QUrlQuery authorize = m_provider.authorizeRequests.first();
        QCOMPARE(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QCOMPARE(authorize.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("openid email profile"));
        // port() is -1 when the address names none, so this demands an explicit port for the
        // loopback listener.
        QVERIFY(QUrl(authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port() > 0);
        // The code was exchanged with the matching verifier; the browser saw the success page.
        QCOMPARE(m_provider.tokenRequests.size(), 1);
        QCOMPARE(m_provider.verifierMismatches, 0);
        // The sign-in can finish before the browser has received its page, so the status is
        // polled.
        QTRY_COMPARE(m_browserStatuses, QList<int> {200});

        QVERIFY(manager.isAuthenticated());
        QCOMPARE(manager.authProviderText(), QStringLiteral("google"));
        QCOMPARE(manager.userIdentifierText(), QStringLiteral("108234567890"));
        QCOMPARE(manager.userEmailText(), QStringLiteral("ada@example.com"));
        QCOMPARE(manager.userNameText(), QStringLiteral("Ada Lovelace"));
        QVERIFY(!manager.hasGoogleCalendarAccess());
        QCOMPARE(AnalyticsManager::shared().userId().value_or(QString()), QStringLiteral("108234567890"));
        QCOMPARE(m_settings->value(QStringLiteral("quilm.auth.provider")).toString(), QStringLiteral("google"));
        QCOMPARE(m_settings->value(QStringLiteral("quilm.auth.userId")).toString(), QStringLiteral("108234567890"));
        QCOMPARE(m_settings->value(QStringLiteral("quilm.auth.email")).toString(), QStringLiteral("ada@example.com"));
        // Read by a separate program, so this shows what really reached the keyring and not what
        // the manager holds in memory.
        QCOMPARE(keyringSecret(kService, kAccessKey).value_or(QString()), m_provider.issuedAccessTokens.last());
        QCOMPARE(keyringSecret(kService, kRefreshKey).value_or(QString()), m_provider.issuedRefreshTokens.last());

        // The log names the account only masked and never shows a token.
        QVERIFY(log.messages().contains(QStringLiteral("[AUTH] State updated: isAuthenticated=1, email=a***@example.com")));
        for (const QString &message : log.messages()) {
            QVERIFY2(!message.contains(QLatin1String("ada@example.com")), qPrintable(message));
            // Covers the tokens issued to earlier tests too, as the lists are not cleared between
            // tests.
            for (const QString &token : m_provider.issuedAccessTokens + m_provider.issuedRefreshTokens)
                QVERIFY2(!message.contains(token), qPrintable(message));
        }
    }

    void missingProfileRemovesItsKeys()
    {
        // Planted so that the checks below prove a removal; without it the key would be absent
        // anyway.
        m_settings->setValue(QStringLiteral("quilm.auth.email"), QStringLiteral("old@example.com"));
        m_provider.email.clear();
        m_provider.name.clear();
        AuthenticationManager manager(*m_client, KeychainManager::shared());
        // Also an expectation: the test fails if this exact message does not come. It must be
        // registered before the sign-in starts.
        QTest::ignoreMessage(QtInfoMsg, "[AUTH] State updated: isAuthenticated=1, email=nil");
        const auto result = manager.signInWithGoogle();
        QVERIFY(waitFor(result));

        QVERIFY(result.result().ok());
        QVERIFY(!manager.userEmail() && !manager.userName());
        QVERIFY(!m_settings->value(QStringLiteral("quilm.auth.email")).isValid());
        QVERIFY(!m_settings->value(QStringLiteral("quilm.auth.name")).isValid());
    }

    void refusedAnswerEndsTheSignIn()
    {
        m_provider.redirect = FakeOAuthServer::Redirect::AccessDenied;
        AuthenticationManager manager(*m_client, KeychainManager::shared());
        // Connected before the sign-in, so a change at any stage of it would be counted.
        QSignalSpy sessionChanges(&manager, &AuthenticationManager::sessionChanged);
        const auto result = manager.signInWithGoogle();
        QVERIFY(waitFor(result));

        QVERIFY(!result.result().ok());
        QCOMPARE(result.result().error.kind, Kind::Declined);
        // The code was never exchanged, nothing was kept.
        QCOMPARE(m_provider.tokenRequests.size(), 0);
        // The listener answers the browser with a normal page even when the user declined.
        QTRY_COMPARE(m_browserStatuses, QList<int> {200});
        QVERIFY(!manager.isAuthenticated());
        QCOMPARE(sessionChanges.count(), 0);
        for (const QString &key : kSessionKeys)
            QVERIFY2(!m_settings->value(key).isValid(), qPrintable(key));
        // init() emptied the keyring, so a token found here could only come from this refused
        // sign-in.
        QVERIFY(!keyringSecret(kService, kRefreshKey));
    }

    void foreignAnswersLeaveTheSignInWaiting_data()
    {
        QTest::addColumn<FakeOAuthServer::Redirect>("redirect");
        QTest::newRow("state of another sign-in") << FakeOAuthServer::Redirect::ForgedWrongState;
        QTest::newRow("no state") << FakeOAuthServer::Redirect::ForgedNoState;
    }

    // Another local program reaches the receiver's port before the browser: its request, without
    // this sign-in's state, is turned away and changes nothing; the browser's answer then signs in.
    void foreignAnswersLeaveTheSignInWaiting()
    {
        QFETCH(FakeOAuthServer::Redirect, redirect);
        m_provider.redirect = redirect;
        // Not part of init(), so cleared here: the check below expects exactly one status.
        m_provider.forgedStatuses.clear();
        AuthenticationManager manager(*m_client, KeychainManager::shared());
        QTest::ignoreMessage(QtWarningMsg, "[AUTH] Ignored a request to the sign-in receiver without this sign-in's state");
        const auto result = manager.signInWithGoogle();
        QVERIFY(waitFor(result));

        // One forged request was made and got a 400, while the sign-in future stayed open for the
        // real answer.
        QCOMPARE(m_provider.forgedStatuses, QList<int> {400});
        QVERIFY2(result.result().ok(), qPrintable(result.result().error.message));
        QCOMPARE(m_provider.tokenRequests.size(), 1);
        // Together with the count of one, this shows that the forged code was not sent to the
        // token endpoint at all.
        QVERIFY(m_provider.tokenRequests.first().queryItemValue(QStringLiteral("code")) != QLatin1String("forged-code"));
        QTRY_COMPARE(m_browserStatuses, QList<int> {200});
        QVERIFY(manager.isAuthenticated());
    }

    void restoreRenewsTheSessionWithTheRefreshToken()
    {
        signInAndKeep();
        // Taken before the restart, to compare with both the renewal request and the keyring
        // afterwards.
        const QString refresh = m_provider.issuedRefreshTokens.last();
        restartClient();  // a new start: nothing in memory

        AuthenticationManager restarted(*m_client, KeychainManager::shared());
        QVERIFY(restarted.isAuthenticated());  // from the stored session, before the renewal
        // The stored session names the account, but there is no live Google user until a token has
        // been renewed.
        QVERIFY(!restarted.googleUser());
        // The first sign-in already made a token request, so only the increase belongs to the
        // restore.
        const int tokenRequestsBefore = int(m_provider.tokenRequests.size());
        QVERIFY(waitFor(restarted.restoreGoogleSignIn()));

        QCOMPARE(m_provider.tokenRequests.size(), tokenRequestsBefore + 1);
        const QUrlQuery grant = m_provider.tokenRequests.last();
        QCOMPARE(grant.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
        QCOMPARE(grant.queryItemValue(QStringLiteral("refresh_token")), refresh);
        QVERIFY(restarted.googleUser());
        QVERIFY(restarted.isAuthenticated());
        QVERIFY(!restarted.needsRenewal());
        QCOMPARE(restarted.userEmailText(), QStringLiteral("ada@example.com"));
        // The renewed access token replaces the old one; the refresh token stays.
        QTRY_COMPARE(keyringSecret(kService, kAccessKey).value_or(QString()), m_provider.issuedAccessTokens.last());
        QCOMPARE(keyringSecret(kService, kRefreshKey).value_or(QString()), refresh);
    }

    void failedRestoreAsksForANewSignIn_data()
    {
        QTest::addColumn<bool>("revoke");
        QTest::newRow("refresh token revoked") << true;
        QTest::newRow("no token in the keyring") << false;
    }

    void failedRestoreAsksForANewSignIn()
    {
        QFETCH(bool, revoke);
        signInAndKeep();
        // Two ways to lose the session for good: the provider rejects a token that is still
        // stored, or there is no token to send.
        if (revoke)
            m_provider.revokedRefreshTokens << m_provider.issuedRefreshTokens.last();
        else
            QVERIFY(waitFor(KeychainManager::shared().remove(kRefreshKey)));
        restartClient();

        AuthenticationManager restarted(*m_client, KeychainManager::shared());
        // The future finishes for a failed restore too; the outcome is read from the manager's
        // state.
        QVERIFY(waitFor(restarted.restoreGoogleSignIn()));

        QVERIFY(!restarted.isAuthenticated());
        QVERIFY(restarted.needsRenewal());
        // Trying again cannot help here, unlike in offlineRestoreKeepsTheAccountAndRetries, where
        // the same restore stays pending.
        QVERIFY(!restarted.isRestoreRetryPending());
        QVERIFY(!restarted.signedInEmail());
        QVERIFY(!restarted.googleUser());
        // Still shown as whose sign-in needs renewing; the stored session is kept for that.
        QCOMPARE(restarted.userEmailText(), QStringLiteral("ada@example.com"));
        QCOMPARE(m_settings->value(QStringLiteral("quilm.auth.provider")).toString(), QStringLiteral("google"));

        // Signing in again clears the flag.
        const auto again = restarted.signInWithGoogle();
        QVERIFY(waitFor(again));
        QVERIFY(again.result().ok());
        // The same manager recovers, without a restart.
        QVERIFY(restarted.isAuthenticated());
        QVERIFY(!restarted.needsRenewal());
    }

    void signOutRemovesSessionAndBothTokens()
    {
        AuthenticationManager manager(*m_client, KeychainManager::shared());
        // Calendar consent comes first, so the sign-out has to clear that grant as well as the
        // sign-in.
        QVERIFY(waitFor(manager.connectGoogleCalendar()));
        const auto signIn = manager.signInWithGoogle();
        QVERIFY(waitFor(signIn));
        QVERIFY(waitFor(manager.saveGoogleTokens(*signIn.result().user)));
        // Both tokens must be present now, or their absence after the sign-out would prove
        // nothing.
        QVERIFY(keyringSecret(kService, kAccessKey));
        QVERIFY(keyringSecret(kService, kRefreshKey));

        QVERIFY(waitFor(manager.signOut()));

        QVERIFY(!manager.isAuthenticated());
        QVERIFY(!manager.googleUser() && !manager.userIdentifier() && !manager.userEmail() && !manager.authProvider());
        // The client keeps a user of its own, which a later call could pick up if only the manager
        // forgot the account.
        QVERIFY(!m_client->currentUser());
        QVERIFY(!AnalyticsManager::shared().userId());
        for (const QString &key : kSessionKeys)
            QVERIFY2(!m_settings->value(key).isValid(), qPrintable(key));
        QVERIFY(!keyringSecret(kService, kAccessKey));
        QVERIFY(!keyringSecret(kService, kRefreshKey));
    }

    void calendarAccess_data()
    {
        QTest::addColumn<bool>("signedInFirst");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }

    void calendarAccess()
    {
        QFETCH(bool, signedInFirst);
        m_provider.email = QStringLiteral("ada+calendar@example.com");  // a '+' must survive the login hint
        AuthenticationManager manager(*m_client, KeychainManager::shared());
        if (signedInFirst) {
            const auto signIn = manager.signInWithGoogle();
            // The result is read only when the wait succeeded, thanks to the order of the two
            // conditions.
            QVERIFY(waitFor(signIn) && signIn.result().ok());
        }
        // Starts after the optional sign-in, so only messages of the calendar connection are
        // counted.
        PermissionsTest::LogCapture log;
        const auto result = manager.connectGoogleCalendar();
        const bool finished = waitFor(result);
        log.stop();
        QVERIFY(finished);
        QVERIFY(result.result().ok());

        // In the signed-in row the first request is the sign-in's; the last one is the calendar's
        // in both rows.
        const QUrlQuery authorize = m_provider.authorizeRequests.last();
        const QStringList scopes = authorize.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded).split(QLatin1Char(' '));
        // Only containment is checked, so the request may carry other scopes besides these.
        for (const QString &scope : AuthenticationManager::calendarScopes())
            QVERIFY2(scopes.contains(scope), qPrintable(scope));
        // An absent item reads as an empty string, so the signed-out row expects no hint.
        QCOMPARE(authorize.queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded),
                 signedInFirst ? QStringLiteral("ada+calendar@example.com") : QString());
        QVERIFY(manager.hasGoogleCalendarAccess());
        QCOMPARE(log.messages().count(QStringLiteral("Analytics: calendar_connected")), 1);
        // Calendar consent alone does not make a session.
        QCOMPARE(manager.isAuthenticated(), signedInFirst);
        QCOMPARE(m_settings->value(QStringLiteral("quilm.auth.provider")).isValid(), signedInFirst);
        QTRY_COMPARE(keyringSecret(kService, kAccessKey).value_or(QString()), m_provider.issuedAccessTokens.last());
        QTRY_COMPARE(keyringSecret(kService, kRefreshKey).value_or(QString()), m_provider.issuedRefreshTokens.last());
    }

    void offlineRestoreKeepsTheAccountAndRetries_data()
    {
        // 0: a laptop started without network, the token endpoint cannot be reached at all;
        // else what Google's token endpoint answers while it is in trouble.
        QTest::addColumn<int>("status");
        QTest::newRow("endpoint unreachable") << 0;
        QTest::newRow("HTTP 503") << 503;
        QTest::newRow("HTTP 500") << 500;
        QTest::newRow("HTTP 429 too many requests") << 429;
    }

    void offlineRestoreKeepsTheAccountAndRetries()
    {
        QFETCH(int, status);
        signInAndKeep();
        // The first sign-in used the browser once; the final check compares with this count to
        // show that the retry did not.
        const auto browserSignIns = m_provider.authorizeRequests.size();
        restartClient();
        // init() does not reset this status, and a failing check returns early. The guard keeps
        // the failure from reaching later tests.
        const auto healthy = qScopeGuard([this] { m_provider.tokenFailureStatus = 0; });
        if (status) {
            m_provider.tokenFailureStatus = status;
        } else {
            // Listening without a port number picks a free one. Once closed, connections to it are
            // refused, which stands for an endpoint that cannot be reached.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 deadPort = closed.serverPort();
            closed.close();
            qputenv("QUILM_GOOGLETOKENENDPOINT", QStringLiteral("http://127.0.0.1:%1/token").arg(deadPort).toUtf8());
        }

        AuthenticationManager restarted(*m_client, KeychainManager::shared());
        // Short enough for the retry to fall within the 10 second wait below, and set before the
        // restore that schedules it.
        restarted.setRestoreRetryInterval(300);
        // Finishes with the first failed attempt; the retry runs later on its own.
        QVERIFY(waitFor(restarted.restoreGoogleSignIn()));
        QVERIFY(restarted.isAuthenticated());
        QVERIFY(!restarted.needsRenewal());
        QVERIFY(restarted.isRestoreRetryPending());
        // The account counts as signed in although no live Google user exists yet. After a
        // definite refusal this address is absent.
        QCOMPARE(restarted.signedInEmail(), QStringLiteral("ada@example.com"));
        QVERIFY(!restarted.googleUser());

        // The network comes back: the next try renews the session without the browser.
        m_provider.tokenFailureStatus = 0;
        // Replaces the dead token endpoint of the first row with the provider's own again.
        m_provider.exportEndpoints();
        // No call starts this renewal; it has to come from the pending retry.
        QTRY_VERIFY_WITH_TIMEOUT(restarted.googleUser().has_value(), 10000);
        QVERIFY(restarted.isAuthenticated());
        QVERIFY(!restarted.isRestoreRetryPending());
        QCOMPARE(m_provider.authorizeRequests.size(), browserSignIns);
    }

    void storedProviderDecidesTheSession_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QString>("shownProvider");
        QTest::newRow("google with user") << "google" << "108234567890" << true << "google";
        QTest::newRow("google without user id") << "google" << "" << false << "google";
        QTest::newRow("apple (no such sign-in here)") << "apple" << "001234.abc" << false << "";
        QTest::newRow("unknown provider") << "github" << "42" << false << "";
    }

    void storedProviderDecidesTheSession()
    {
        QFETCH(QString, provider);
        QFETCH(QString, userId);
        QFETCH(bool, authenticated);
        QFETCH(QString, shownProvider);
        // Written before the manager is created, as its constructor reads the stored session.
        m_settings->setValue(QStringLiteral("quilm.auth.provider"), provider);
        // An empty userId in the table stands for a missing key, so nothing is stored for it.
        if (!userId.isEmpty())
            m_settings->setValue(QStringLiteral("quilm.auth.userId"), userId);

        AuthenticationManager manager(*m_client, KeychainManager::shared());

        QCOMPARE(manager.isAuthenticated(), authenticated);
        // An unsupported provider is shown as empty, while "google" without a user id is still
        // shown though it is no session.
        QCOMPARE(manager.authProviderText(), shownProvider);
        // Keys the manager does not understand are left where they are.
        QCOMPARE(m_settings->value(QStringLiteral("quilm.auth.provider")).toString(), provider);
        QCOMPARE(m_provider.tokenRequests.size(), 0);  // construction alone reaches no server
    }

private:
    // The new client knows no user, as after an app start. The old one is destroyed here, so no
    // manager may still be using it.
    void restartClient()
    {
        m_client = std::make_unique<GoogleSignInClient>();
        m_client->setUrlOpener([this](const QUrl &url) { return followInBrowser(url); });
    }

    // Returns before the request is answered; the redirect to the listener is followed while the
    // test waits. The recorded status is therefore that of the final page.
    bool followInBrowser(const QUrl &url)
    {
        QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // A request that got no HTTP answer has no status attribute and is recorded as 0.
            m_browserStatuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The reply is still emitting its signal here, so it is deleted later from the event
            // loop.
            reply->deleteLater();
        });
        return true;
    }

    void signInAndKeep()
    {
        // Local on purpose: when it goes, only the settings and the keyring still hold the
        // session.
        AuthenticationManager first(*m_client, KeychainManager::shared());
        const auto result = first.signInWithGoogle();
        QVERIFY(waitFor(result) && result.result().ok());
        // Without this wait the caller could restart the client before the refresh token is in the
        // keyring.
        QVERIFY(waitFor(first.saveGoogleTokens(*result.result().user)));
    }

    FakeOAuthServer m_provider;
    QNetworkAccessManager m_browser;
    QList<int> m_browserStatuses;
    // Members are destroyed in reverse order, so the client goes first, then the settings, then
    // their directory.
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<GoogleSignInClient> m_client;
};

QTEST_GUILESS_MAIN(TestAuthenticationManager)
#include "tst_authenticationmanager.moc"
