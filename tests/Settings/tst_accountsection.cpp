#include "AnalyticsManager.h"
#include "CalendarService.h"
#include "SystemCalendarProvider.h"
#include "QuickFind.h"
#include "QuickWindow.h"
#include "AuthenticationManager.h"
#include "FakeOAuthServer.h"
#include "GoogleSignInClient.h"
#include "KeychainManager.h"
#include "LanguageManager.h"
#include "PermissionsTestSupport.h"
#include "SettingsManager.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using PermissionsTest::waitFor;

namespace {

const QString changedToTrue = QStringLiteral("[UI] authManager.isAuthenticated changed to: 1");
const QString changedToFalse = QStringLiteral("[UI] authManager.isAuthenticated changed to: 0");

} // namespace

// The account row of the settings page offscreen, against Google's sign-in faked on 127.0.0.1
// (the "browser" follows the provider's redirect to the application's loopback listener) and the
// session's real keyring.
class TstAccountSection : public QObject
{
    Q_OBJECT

private:
    FakeOAuthServer m_provider;
    QNetworkAccessManager m_browser;
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<GoogleSignInClient> m_client;
    std::unique_ptr<AuthenticationManager> m_manager;
    /** Providers are not needed: the sections only read and change the connected set. */
    CalendarService *m_calendars = nullptr;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<QQuickWindow> m_window;

    static QQuickItem *find(QQuickItem *under, const QString &name) { return QuickFind::visibleDescendant(under, name); }
    /** Visible items of the window and of its overlay (the confirmation lives there). */
    QQuickItem *find(const QString &name) const { return find(m_window->contentItem(), name); }

    bool click(const QString &name) { return QuickWindow::click(m_window.get(), find(name)); }

    static QString text(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }

    void showSection(bool withCalendars = false)
    {
        m_window.reset();
        QuickWindow::open(m_window, m_engine, withCalendars ? QByteArrayLiteral(R"(
            import QtQuick
            import QtQuick.Controls
            import Quilm.Settings
            import Quilm.Calendar
            ApplicationWindow {
                width: 420; height: 400; visible: true
                Column {
                    x: 16; y: 16; width: 380; spacing: 16
                    AccountSection { width: 200 }
                    CalendarConnectionsSection { width: 380 }
                }
            })")
                                        : QByteArrayLiteral(R"(
            import QtQuick
            import QtQuick.Controls
            import QtQuick.Layouts
            import Quilm.Settings
            ApplicationWindow {
                width: 420; height: 400; visible: true
                // As the settings page lays it out: a row of a column as wide as the page.
                ColumnLayout {
                    x: 16; y: 16; width: 388
                    AccountSection { Layout.fillWidth: true }
                }
            })"), QUrl(QStringLiteral("qrc:/tst_accountsection.qml")));
    }

    void signInDirectly()
    {
        const auto result = m_manager->signInWithGoogle();
        QVERIFY(waitFor(result));
        QVERIFY2(result.result().ok(), qPrintable(result.result().error.message));
    }

    static int count(const QStringList &messages, const QString &line)
    {
        return int(std::count(messages.cbegin(), messages.cend(), line));
    }

    /** A sign-in client whose browser is a plain HTTP client, and the shared account manager over it. */
    void makeManager()
    {
        m_client = std::make_unique<GoogleSignInClient>();
        m_client->setUrlOpener([this](const QUrl &url) {
            QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
        m_manager = std::make_unique<AuthenticationManager>(*m_client, KeychainManager::shared());
        AuthenticationManager::setShared(m_manager.get());
    }

    /**
     * A start of the application as far as Google is concerned: a new sign-in client and account
     * manager over the stored settings and the keyring, wired to the calendar service as the
     * composition root wires them, and the start-up renewal awaited. (The calendar service, which
     * QML holds as a singleton, stays; it keeps its connections in the settings in any case.)
     */
    void restart()
    {
        m_window.reset();
        AuthenticationManager::setShared(nullptr);
        m_manager.reset();
        makeManager();
        m_manager->setCalendarConnected([this] { return m_calendars->isProviderConnected(QStringLiteral("google")); });
        QVERIFY(waitFor(m_manager->restoreGoogleSignIn()));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.*.debug=true"));
        QVERIFY(m_provider.listen());
        m_provider.exportEndpoints();
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        SettingsManager::setShared(m_settings.get());
        m_engine = QuickWindow::newEngine(this);
        // Made after the engine, so it outlives it: QML keeps it as its calendar singleton.
        m_calendars = new CalendarService(nullptr, nullptr, nullptr, this);
        CalendarService::setShared(m_calendars);
    }

    void init()
    {
        AnalyticsManager::shared().logout();
        m_provider.redirect = FakeOAuthServer::Redirect::Normal;
        m_provider.email = QStringLiteral("ada.lovelace.analytical.engine@example.com");
        makeManager();
    }

    void cleanup()
    {
        m_window.reset();
        if (m_manager && m_manager->isAuthenticated())
            waitFor(m_manager->signOut());
        AuthenticationManager::setShared(nullptr);
        m_manager.reset();
        m_client.reset();
    }

    void cleanupTestCase() { SettingsManager::setShared(nullptr); }

    void signInAndOutThroughTheRow()
    {
        showSection();
        QVERIFY(find(QStringLiteral("signInButton")));
        QVERIFY(!find(QStringLiteral("authenticatedBadge")));
        QCOMPARE(text(find(QStringLiteral("signInText"))), QStringLiteral("Sign In"));

        PermissionsTest::LogCapture log;
        QVERIFY(click(QStringLiteral("signInButton")));
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("authenticatedBadge")), 15000);
        QVERIFY(!find(QStringLiteral("signInButton")));
        QVERIFY(m_manager->isAuthenticated());
        // the whole address on one line
        QQuickItem *email = find(QStringLiteral("accountEmail"));
        QCOMPARE(text(email), m_provider.email);
        QCOMPARE(email->property("lineCount").toInt(), 1);
        QVERIFY2(!email->property("truncated").toBool(), qPrintable(QString::number(email->width())));
        QVERIFY(email->width() >= email->implicitWidth());
        QTRY_VERIFY(log.messages().contains(QStringLiteral("[UI] Sign in completed successfully")));
        QVERIFY(log.messages().contains(QStringLiteral("[UI] Sign In button tapped")));
        QCOMPARE(count(log.messages(), changedToTrue), 1);

        // the badge only asks; cancelling keeps the user signed in and logs nothing
        QVERIFY(click(QStringLiteral("authenticatedBadge")));
        QTRY_VERIFY(find(QStringLiteral("cancelSignOutButton")));
        QVERIFY(m_manager->isAuthenticated());
        QCOMPARE(text(find(QStringLiteral("signOutMessage"))), QStringLiteral("Do you want to sign out?"));
        const qsizetype linesBefore = log.messages().size();
        QVERIFY(click(QStringLiteral("cancelSignOutButton")));
        QTRY_VERIFY(!find(QStringLiteral("cancelSignOutButton")));
        QVERIFY(m_manager->isAuthenticated());
        QVERIFY(find(QStringLiteral("authenticatedBadge")));
        QCOMPARE(log.messages().size(), linesBefore);

        // confirming signs out: the row goes back to the button and the stored session is gone
        QVERIFY(click(QStringLiteral("authenticatedBadge")));
        QTRY_VERIFY(find(QStringLiteral("confirmSignOutButton")));
        QVERIFY(click(QStringLiteral("confirmSignOutButton")));
        QTRY_VERIFY(find(QStringLiteral("signInButton")));
        QVERIFY(!m_manager->isAuthenticated());
        QVERIFY(!m_settings->value(QStringLiteral("quilm.auth.email")).isValid());
        QCOMPARE(count(log.messages(), changedToFalse), 1);
        // no address in the log
        for (const QString &line : log.messages())
            QVERIFY2(!line.contains(m_provider.email), qPrintable(line));
    }

    void aFailedSignInSaysWhyAndIsLogged()
    {
        m_provider.redirect = FakeOAuthServer::Redirect::AccessDenied;
        showSection();
        PermissionsTest::LogCapture log;
        QVERIFY(click(QStringLiteral("signInButton")));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(log.messages().cbegin(), log.messages().cend(),
                                             [](const QString &line) { return line.startsWith(QStringLiteral("❌ [UI] Sign in failed: ")); }),
                                 15000);
        QTRY_VERIFY(find(QStringLiteral("signInProblem")));
        QCOMPARE(text(find(QStringLiteral("signInProblem"))),
                 QStringLiteral("The sign-in was declined in the browser. Try again when you are ready."));
        QVERIFY(find(QStringLiteral("signInButton")));
        QVERIFY(!find(QStringLiteral("authenticatedBadge")));
        QVERIFY(!find(QStringLiteral("signOutConfirmation")));
        QCOMPARE(count(log.messages(), changedToTrue), 0);
    }

    void alreadySignedInShowsTheBadgeAtOnce_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with an address") << QStringLiteral("ada@example.com") << QStringLiteral("ada@example.com");
        QTest::newRow("no address known") << QString() << QStringLiteral("User");
    }

    void alreadySignedInShowsTheBadgeAtOnce()
    {
        QFETCH(QString, email);
        QFETCH(QString, shown);
        m_provider.email = email;
        signInDirectly();
        PermissionsTest::LogCapture log;
        showSection();
        QVERIFY(find(QStringLiteral("authenticatedBadge")));
        QCOMPARE(text(find(QStringLiteral("accountEmail"))), shown);
        QCOMPARE(count(log.messages(), changedToTrue), 0);

        // a sign-out made elsewhere switches the row and is logged
        QVERIFY(waitFor(m_manager->signOut()));
        QTRY_VERIFY(find(QStringLiteral("signInButton")));
        QCOMPARE(count(log.messages(), changedToFalse), 1);
    }

    void aCalendarOnlyGrantLeavesWithTheCalendar()
    {
        using PermissionsTest::keyringSecret;
        const QString service = QStringLiteral("com.quilm.app");
        const QString refreshKey = QLatin1String(AuthenticationManager::refreshTokenKey);
        const QString accessKey = QLatin1String(AuthenticationManager::accessTokenKey);
        m_calendars->disconnectProvider(QStringLiteral("google"));
        QVERIFY(waitFor(KeychainManager::shared().remove(refreshKey)));
        QVERIFY(waitFor(KeychainManager::shared().remove(accessKey)));
        restart();
        if (QTest::currentTestFailed())
            return;

        // Connected from the Calendars section while nobody is signed in: the grant is stored,
        // the account row still offers the sign-in.
        showSection(true);
        QVERIFY(click(QStringLiteral("rowConnect_google")));
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("rowDisconnect_google")), 15000);
        QVERIFY(find(QStringLiteral("signInButton")));
        QTRY_COMPARE(keyringSecret(service, refreshKey).value_or(QString()), m_provider.issuedRefreshTokens.last());

        // The next start renews the calendar's grant with Google.
        qsizetype tokenRequests = m_provider.tokenRequests.size();
        restart();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_provider.tokenRequests.size(), tokenRequests + 1);
        QVERIFY(m_manager->hasGoogleCalendarAccess());
        QVERIFY(!m_manager->isAuthenticated());

        // Disconnected from the section: both tokens leave the keyring and the calendar's user is gone.
        showSection(true);
        QVERIFY(click(QStringLiteral("rowDisconnect_google")));
        QTRY_VERIFY(find(QStringLiteral("rowConnect_google")));
        QTRY_VERIFY(!keyringSecret(service, refreshKey));
        QTRY_VERIFY(!keyringSecret(service, accessKey));
        QVERIFY(!m_client->currentUser());
        QVERIFY(!m_manager->hasGoogleCalendarAccess());

        // Nothing goes to Google at the next start, and tokens an earlier version left behind
        // without a user are removed.
        QVERIFY(waitFor(KeychainManager::shared().store(QStringLiteral("left-behind"), refreshKey)));
        tokenRequests = m_provider.tokenRequests.size();
        restart();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_provider.tokenRequests.size(), tokenRequests);
        QVERIFY(!m_manager->googleUser());
        QVERIFY(!keyringSecret(service, refreshKey));

        // Signed in through the Account section and the calendar connected: disconnecting the
        // calendar keeps the tokens the account renews itself with.
        showSection(true);
        QVERIFY(click(QStringLiteral("signInButton")));
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("authenticatedBadge")), 15000);
        QVERIFY(click(QStringLiteral("rowConnect_google")));
        QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("rowDisconnect_google")), 15000);
        QVERIFY(click(QStringLiteral("rowDisconnect_google")));
        QTRY_VERIFY(find(QStringLiteral("rowConnect_google")));
        QVERIFY(find(QStringLiteral("authenticatedBadge")));
        QTRY_COMPARE(keyringSecret(service, refreshKey).value_or(QString()), m_provider.issuedRefreshTokens.last());
        tokenRequests = m_provider.tokenRequests.size();
        restart();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_provider.tokenRequests.size(), tokenRequests + 1);
        QVERIFY(m_manager->isAuthenticated());
    }

    void russianTexts()
    {
        LanguageManager::shared().setCurrentLanguage(LanguageManager::Language::russian);
        showSection();
        QCOMPARE(text(find(QStringLiteral("signInText"))), QStringLiteral("Войти"));
        QCOMPARE(text(find(QStringLiteral("accountTitle"))), QStringLiteral("Аккаунт"));
        LanguageManager::shared().setCurrentLanguage(LanguageManager::Language::english);
        QTRY_COMPARE(text(find(QStringLiteral("signInText"))), QStringLiteral("Sign In"));
    }
};

QTEST_MAIN(TstAccountSection)
#include "tst_accountsection.moc"
