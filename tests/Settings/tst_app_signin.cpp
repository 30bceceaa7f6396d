#include "AppDriver.h"
#include "FakeGoogle.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// A Google sign-in that fails, through the real window against Google's sign-in on 127.0.0.1 (the
// "browser" follows the sign-in page with curl): declined in the browser, the network down when
// the code is exchanged, Google answering an error. Each says why where the user acted, in the
// interface language and readable: below the account row's Sign In button, below the settings'
// Google Calendar row, in the calendar's connections popover. Trying again and succeeding takes
// the message away.
class TstAppSignIn : public QObject
{
    Q_OBJECT

    enum class Failure { Declined, NetworkDown, ServerError };

    struct Case
    {
        Failure failure;
        const char *english;
        const char *russian;
    };

    static const QList<Case> &cases()
    {
        static const QList<Case> all{
            {Failure::Declined, "The sign-in was declined in the browser. Try again when you are ready.",
             "Вход отклонён в браузере. Попробуйте снова, когда будете готовы."},
            {Failure::NetworkDown, "Google could not be reached. Check the network connection and try again.",
             "Не удалось связаться с Google. Проверьте подключение к сети и попробуйте снова."},
            {Failure::ServerError, "Google refused the sign-in. Try again.", "Google отклонил вход. Попробуйте снова."},
        };
        return all;
    }

    static void fail(FakeOAuthServer &oauth, std::optional<Failure> failure)
    {
        oauth.redirect = failure == Failure::Declined ? FakeOAuthServer::Redirect::AccessDenied : FakeOAuthServer::Redirect::Normal;
        oauth.dropTokenRequests = failure == Failure::NetworkDown;
        oauth.tokenFailureStatus = failure == Failure::ServerError ? 400 : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("curl")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("secret-tool")));
    }

    void failedSignInSaysWhyWhereTheUserActed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Russian") << QStringLiteral("ru");
    }

    void failedSignInSaysWhyWhereTheUserActed()
    {
        QFETCH(QString, language);
        const bool ru = language == QLatin1String("ru");
        FakeGoogle google;
        QVERIFY(google.listen());
        AppDriver app;
        google.exportTo(app.environment());
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), language}, {QStringLiteral("ragAutoIndex"), false}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());

        // The account row of the settings.
        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        QVERIFY(app.waitFor(QStringLiteral("settingsScreen/screenHeader")));
        const QString problem = QStringLiteral("accountSection/signInProblem");
        for (const Case &c : cases()) {
            fail(google.oauth, c.failure);
            const qsizetype asked = google.oauth.authorizeRequests.size();
            QVERIFY(app.click(QStringLiteral("accountSection/signInButton")));
            QTRY_VERIFY_WITH_TIMEOUT(google.oauth.authorizeRequests.size() > asked, 30000);
            const QString expected = QString::fromUtf8(ru ? c.russian : c.english);
            QVERIFY2(app.waitForText(problem, expected, 30000), (app.describe(QStringLiteral("accountSection")) + app.output().right(2000)).constData());
            QVERIFY(app.readable(problem));
            QVERIFY(app.screenshot(QStringLiteral("signin-%1-account-%2.png").arg(language).arg(int(c.failure))));
            QVERIFY(app.find(QStringLiteral("accountSection/signInButton")));
        }
        // A sign-in that succeeds takes the message away.
        fail(google.oauth, std::nullopt);
        QVERIFY(app.click(QStringLiteral("accountSection/signInButton")));
        QVERIFY2(app.waitForText(QStringLiteral("accountSection/authenticatedBadge/accountEmail"), google.oauth.email, 30000),
                 app.describe(QStringLiteral("accountSection")).constData());
        QVERIFY(!app.find(problem));

        // The settings' calendar section: a failed Google connection says why below its row.
        fail(google.oauth, Failure::ServerError);
        const QString googleRow = QStringLiteral("calendarConnectionsSection/calendarRow_google");
        QVERIFY(app.scrollIntoView(googleRow, QStringLiteral("settingsScroll")));
        QVERIFY(app.click(googleRow + QStringLiteral("/rowConnect_google")));
        const QString rowProblem = QStringLiteral("calendarConnectionsSection/rowProblem_google");
        QVERIFY2(app.waitForText(rowProblem, QString::fromUtf8(ru ? cases().last().russian : cases().last().english), 30000),
                 app.describe(QStringLiteral("calendarConnectionsSection")).constData());
        QVERIFY(app.readable(rowProblem));
        QVERIFY(app.screenshot(QStringLiteral("signin-%1-settings-calendar.png").arg(language)));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("settingsScreen/screenHeader")), 10000);

        // The calendar's connections popover: a failed Google connection says why beside it.
        fail(google.oauth, Failure::NetworkDown);
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY(app.click(QStringLiteral("connectPromptButton")));
        QVERIFY(app.click(QStringLiteral("connectButton_google")));
        const QString popoverProblem = QStringLiteral("connectProblem_google");
        QVERIFY2(app.waitForText(popoverProblem, QString::fromUtf8(ru ? cases().at(1).russian : cases().at(1).english), 30000),
                 app.describe(QStringLiteral("Popover")).constData());
        QVERIFY(app.readable(popoverProblem));
        QVERIFY(app.screenshot(QStringLiteral("signin-%1-calendar-popover.png").arg(language)));
        // trying again and succeeding takes the message away
        fail(google.oauth, std::nullopt);
        QVERIFY(app.click(QStringLiteral("connectButton_google")));
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(popoverProblem), 30000);
        QVERIFY(app.waitFor(QStringLiteral("connectedRow_google"), {}, 30000));
        QCOMPARE(app.stop(), 0);
    }

    // Another local program sends the sign-in receiver a request without this sign-in's state
    // while the user signs in: it is turned away, the window blames nobody, and the browser's
    // answer signs in.
    void aForeignRequestDuringTheSignInIsIgnored()
    {
        FakeGoogle google;
        QVERIFY(google.listen());
        google.oauth.redirect = FakeOAuthServer::Redirect::ForgedWrongState;
        AppDriver app;
        google.exportTo(app.environment());
        QVERIFY(app.writeSettings({{QStringLiteral("selectedInterfaceLanguage"), QStringLiteral("en")}, {QStringLiteral("ragAutoIndex"), false}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/settingsButton")));
        QVERIFY(app.click(QStringLiteral("accountSection/signInButton")));
        QVERIFY2(app.waitForText(QStringLiteral("accountSection/authenticatedBadge/accountEmail"), google.oauth.email, 30000),
                 (app.describe(QStringLiteral("accountSection")) + app.output().right(2000)).constData());
        QCOMPARE(google.oauth.forgedStatuses, QList<int>{400});
        QVERIFY(!app.find(QStringLiteral("accountSection/signInProblem")));
        QVERIFY(app.output().contains("Ignored a request to the sign-in receiver"));
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppSignIn)
#include "tst_app_signin.moc"
