#include "AppDriver.h"
#include "FakeGoogle.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Google Calendar in the real window against Google's sign-in and Calendar API on 127.0.0.1 (the
// "browser" follows the sign-in page with curl): when the calendar cannot be read, the calendar
// screen's header stops showing it as fine and says what is wrong and what to do, and doing it
// (try again, sign in again) brings the events back.
class TstAppGoogleCalendar : public QObject
{
    Q_OBJECT

    enum class Api { Events, ServerError, Malformed, Refused };

    static QByteArray eventsPage()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(3600);
        const QJsonObject event {{QStringLiteral("id"), QStringLiteral("g-review")},
                                 {QStringLiteral("summary"), QStringLiteral("Design review")},
                                 {QStringLiteral("start"), QJsonObject {{QStringLiteral("dateTime"), start.toString(Qt::ISODate)}}},
                                 {QStringLiteral("end"), QJsonObject {{QStringLiteral("dateTime"), start.addSecs(1800).toString(Qt::ISODate)}}}};
        return QJsonDocument(QJsonObject {{QStringLiteral("items"), QJsonArray {event}}}).toJson(QJsonDocument::Compact);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("curl")));
        QVERIFY(TestSupport::hasProgram(QStringLiteral("secret-tool")));
    }

    void failingCalendarSaysWhatIsWrongAndWhatToDo()
    {
        FakeGoogle google;
        QVERIFY(google.listen());
        FakeOAuthServer &oauth = google.oauth;
        HttpFake &api = google.calendarApi;
        Api mode = Api::Events;
        api.setHandler([&](const HttpFake::Request &request) -> std::optional<HttpFake::Reply> {
            const QString token = QString::fromLatin1(request.headers.value("authorization")).section(QLatin1Char(' '), 1);
            if (mode == Api::Refused || !oauth.issuedAccessTokens.contains(token))
                return HttpFake::Reply {401, R"({"error":{"code":401}})"};
            if (mode == Api::ServerError)
                return HttpFake::Reply {500, R"({"error":{"code":500}})"};
            if (mode == Api::Malformed)
                return HttpFake::Reply {200, "{\"items\": [ {"};
            return HttpFake::Reply {200, eventsPage()};
        });

        // The grant lands in the session's keyring: it goes with the fakes when the test ends.
        AppDriver app;
        google.exportTo(app.environment());

        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY2(app.click(QStringLiteral("connectPromptButton")), app.describe(QStringLiteral("calendarScreen")).left(3000).constData());
        QVERIFY2(app.click(QStringLiteral("connectButton_google")), app.describe(QStringLiteral("Popover")).constData());
        const QString header = QStringLiteral("calendarScreen/screenHeader/trailingArea/calendarManagementButton");
        // the header shows each connected calendar's symbol when it is fine, a warning sign when not
        const auto headerShows = [&](const QString &mark) {
            const QString symbol = mark == QStringLiteral("⚠") ? QStringLiteral("exclamationmark.triangle.fill.svg") : QStringLiteral("g.circle.fill.svg");
            return app.waitFor(header + QStringLiteral("/providerIcon_google"), [&symbol](const QJsonObject &item) {
                return item.value(QStringLiteral("icon")).toString() == symbol;
            }, 60000).has_value();
        };
        QVERIFY2(headerShows(QStringLiteral("●")), app.output().right(3000).constData());
        QVERIFY(app.click(QStringLiteral("closePopoverButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!api.requests().isEmpty(), 30000);

        // The API fails (a server error, then an answer that is no JSON): the header no longer
        // shows the calendar as fine, and a line says so and offers another try.
        const QString problem = QStringLiteral("calendarProblem/calendarProblemText");
        const QString action = QStringLiteral("calendarProblem/calendarProblemAction");
        const QString retry = QStringLiteral("Google Calendar could not be read just now, so its events are missing. Try again.");
        for (const Api failure : {Api::ServerError, Api::Malformed}) {
            mode = failure;
            QVERIFY(app.click(QStringLiteral("calendarScreen/screenHeader/backButton")));
            QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
            QVERIFY2(app.waitForText(problem, retry, 30000), app.describe(QStringLiteral("calendarScreen")).left(3000).constData());
            QVERIFY2(headerShows(QStringLiteral("⚠")), app.describe(header).constData());
            QVERIFY(app.waitForText(action, QStringLiteral("Try again")));
            QVERIFY(app.readable(problem));
            QVERIFY(app.screenshot(failure == Api::ServerError ? QStringLiteral("google-calendar-server-error.png")
                                                               : QStringLiteral("google-calendar-malformed.png")));
            // once it answers again, Try again brings it back
            mode = Api::Events;
            QVERIFY(app.click(action));
            QVERIFY2(headerShows(QStringLiteral("●")), app.describe(QStringLiteral("calendarScreen")).left(3000).constData());
            QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("calendarProblem")), 10000);
        }

        // The grant is revoked: the API refuses every token and the refresh token is refused too.
        // The line asks to sign in again, and that sign-in brings the events back; one declined in
        // the browser says so.
        mode = Api::Refused;
        for (const QString &refresh : std::as_const(oauth.issuedRefreshTokens))
            oauth.revokedRefreshTokens.insert(refresh);
        QVERIFY(app.click(QStringLiteral("calendarScreen/screenHeader/backButton")));
        QVERIFY(app.click(QStringLiteral("controlPanel/calendarButton")));
        QVERIFY2(app.waitForText(problem, QStringLiteral("Google Calendar cannot be read: its access has expired or was revoked. "
                                                         "Sign in again to see its events."), 30000),
                 app.describe(QStringLiteral("calendarScreen")).left(3000).constData());
        QVERIFY(headerShows(QStringLiteral("⚠")));
        QVERIFY(app.waitForText(action, QStringLiteral("Sign in again")));
        QVERIFY(app.readable(problem));
        QVERIFY(app.screenshot(QStringLiteral("google-calendar-revoked.png")));
        // A sign-in again declined in the browser says so on the line, which still offers it.
        oauth.redirect = FakeOAuthServer::Redirect::AccessDenied;
        QVERIFY(app.click(action));
        QVERIFY2(app.waitForText(problem, QStringLiteral("The sign-in was declined in the browser. Try again when you are ready."), 30000),
                 app.describe(QStringLiteral("calendarProblem")).constData());
        QVERIFY(app.waitForText(action, QStringLiteral("Sign in again")));
        QVERIFY(app.readable(problem));
        oauth.redirect = FakeOAuthServer::Redirect::Normal;
        const qsizetype authorizations = oauth.authorizeRequests.size();
        mode = Api::Events;
        QVERIFY(app.click(action));
        QTRY_VERIFY_WITH_TIMEOUT(oauth.authorizeRequests.size() > authorizations, 30000);
        QVERIFY2(headerShows(QStringLiteral("●")), app.output().right(3000).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("calendarProblem")), 30000);
        // read again with the new grant
        const QByteArray fresh = "Bearer " + oauth.issuedAccessTokens.last().toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(api.requests().last().headers.value("authorization") == fresh, 30000);
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstAppGoogleCalendar)
#include "tst_app_googlecalendar.moc"
