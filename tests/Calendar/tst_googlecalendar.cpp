/*
 * Runs the Google calendar provider through complete sign-ins and fetches, with two local fake
 * servers in place of the remote ends. Each test signs in through the client, whose URL opener
 * fetches the consent address itself, then starts a fetch and waits for its future. The fake API
 * answers in answer(), which accepts a bearer token only if the OAuth fake has issued it, so both
 * fakes share one record of tokens. Tests steer the answers by setting member fields before the
 * fetch, then check the converted result and the requests that reached each server. The client and
 * provider are built afresh for each test.
 */
#include "AuthenticationManager.h"
#include "CalendarService.h"
#include "FakeOAuthServer.h"
#include "GoogleCalendarProvider.h"
#include "GoogleSignInClient.h"
#include "HttpFake.h"
#include "MeetingTypeClassifier.h"
#include "SettingsManager.h"
#include "SystemCalendarProvider.h"
#include "SystemCalendarStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Waits by running the event loop, so that network replies and timers are handled meanwhile;
// calling result() straight away would block this thread. After 20 seconds qFatal ends the whole
// run, because there is no value of T to return.
template<typename T>
T awaitGoogle(QFuture<T> future)
{
    if (!QTest::qWaitFor([&future] { return future.isFinished(); }, 20000))
        qFatal("a future did not finish");
    return future.result();
}

// Builds an event as the API would send it: timedItem(7, t) has the id "ev7", starts at t and ends
// 1800 seconds later. Both times are written in UTC with whole seconds, so any milliseconds in
// start are lost.
QJsonObject timedItem(int index, const QDateTime &start)
{
    return QJsonObject {{QStringLiteral("id"), QStringLiteral("ev%1").arg(index)},
                        {QStringLiteral("summary"), QStringLiteral("Event %1").arg(index)},
                        {QStringLiteral("start"), QJsonObject {{QStringLiteral("dateTime"), start.toUTC().toString(Qt::ISODate)}}},
                        {QStringLiteral("end"), QJsonObject {{QStringLiteral("dateTime"), start.addSecs(1800).toUTC().toString(Qt::ISODate)}}}};
}

/** A desktop without a calendar server. */
class NoDesktopCalendar : public SystemCalendarStore
{
public:
    // Besides reporting itself unavailable, the store answers both queries with an error and not
    // an empty list, so a missing calendar cannot pass for one without events.
    bool isAvailable() override { return false; }
    Result<QList<SystemCalendarSource>> calendars() override { return CalendarProviderError::notAvailable(); }
    Result<QList<SystemCalendarEntry>> entries(const QDateTime &, const QDateTime &) override { return CalendarProviderError::notAvailable(); }
};

} // namespace

/**
 * The Google Calendar provider against a fake Calendar API and a fake OAuth provider on 127.0.0.1:
 * every page of the events list, renewing an expired token, a 401, a broken answer, a changed account.
 */
class TestGoogleCalendar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode moves the standard paths to separate test locations, which keeps the user's
        // own settings and data out of the run.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_oauth.listen());
        m_oauth.exportEndpoints();
        QVERIFY(m_api.listen());
        // The address is exported only after listen(), when the server is up, and before init()
        // creates the first provider.
        qputenv("QUILM_GOOGLECALENDARAPI", (m_api.baseUrl() + QStringLiteral("/calendar/v3")).toUtf8());
        // The handler reads the fields of this object at each request, so a test can change the
        // answers at any time without installing another handler.
        m_api.setHandler([this](const HttpFake::Request &request) -> std::optional<HttpFake::Reply> { return answer(request); });
    }

    void init()
    {
        // 3599 seconds is long enough that a token stays fresh for a whole test; tests about
        // renewal lower it before they sign in.
        m_oauth.expiresIn = 3599;
        m_oauth.subject = QStringLiteral("108234567890");
        m_api.clear();
        m_rejected.clear();
        m_malformed = false;
        m_paging.clear();
        m_items.clear();
        m_client = std::make_unique<GoogleSignInClient>();
        // Plays the part of the browser: the sign-in address is simply fetched, and true tells the
        // client that it was opened. The reply deletes itself once finished, since nothing here
        // reads it.
        m_client->setUrlOpener([this](const QUrl &url) {
            QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
        // The provider is built on a reference to the client, so the client has to exist first and
        // outlive it.
        m_provider = std::make_unique<GoogleCalendarProvider>(*m_client);
    }

    void cleanup()
    {
        // The provider goes before the client it refers to.
        m_provider.reset();
        m_client.reset();
    }

    void withoutSignInNothingIsAsked()
    {
        QVERIFY(!awaitGoogle(m_provider->isAuthorized()));
        const auto events = awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime(), QDateTime::currentDateTime().addDays(1)));
        QVERIFY(!events.ok());
        QCOMPARE(events.error().code, QStringLiteral("accessDenied"));
        // The refusal has to come from the provider itself: an empty request list shows that the
        // API was not asked at all.
        QVERIFY(m_api.requests().isEmpty());
    }

    void signInWithoutCalendarScopesIsNotEnough()
    {
        // The sign-in itself succeeds with no scopes, so being signed in and being authorized for
        // the calendar are checked as two separate things.
        signIn({});
        QVERIFY(!awaitGoogle(m_provider->isAuthorized()));
        QCOMPARE(awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime(), QDateTime::currentDateTime().addDays(1))).error().code,
                 QStringLiteral("accessDenied"));
        signIn({AuthenticationManager::calendarScopes().at(1)});  // the events scope alone will do
        QVERIFY(awaitGoogle(m_provider->isAuthorized()));
        const QDateTime now = QDateTime::currentDateTime();
        // A range whose start equals its end is refused although access is now granted. The next
        // check covers this fetch and the earlier one: neither may send a request.
        QCOMPARE(awaitGoogle(m_provider->fetchEvents(now, now)).error().code, QStringLiteral("invalidDateRange"));
        QVERIFY(m_api.requests().isEmpty());
    }

    void everyPageIsRead()
    {
        signIn(AuthenticationManager::calendarScopes());
        const QDateTime start = QDateTime::currentDateTime();
        // With 250 items to a page, 600 events take three requests: items 0 to 249, 250 to 499 and
        // 500 to 599. The last request therefore carries the page token "500".
        for (int i = 0; i < 600; ++i)
            m_items.append(timedItem(i, start.addSecs(i * 60)));
        const auto events = awaitGoogle(m_provider->fetchEvents(start, start.addDays(2)));
        QVERIFY2(events.ok(), qPrintable(events.ok() ? QString() : events.error().message));
        QCOMPARE(events->size(), 600);
        QCOMPARE(events->first().id, QStringLiteral("ev0"));
        QCOMPARE(events->last().id, QStringLiteral("ev599"));
        QCOMPARE(m_api.requests().size(), 3);
        const QUrlQuery first(QUrl(QString::fromLatin1(m_api.requests().first().path)));
        QCOMPARE(QUrl(QString::fromLatin1(m_api.requests().first().path)).path(), QStringLiteral("/calendar/v3/calendars/primary/events"));
        QCOMPARE(first.queryItemValue(QStringLiteral("singleEvents")), QStringLiteral("true"));
        QCOMPARE(first.queryItemValue(QStringLiteral("orderBy")), QStringLiteral("startTime"));
        QCOMPARE(first.queryItemValue(QStringLiteral("maxResults")), QStringLiteral("250"));
        // The value is fully decoded because a date in a query may hold percent-encoded
        // characters. Comparing whole seconds leaves out the milliseconds that the text form need
        // not carry.
        QCOMPARE(QDateTime::fromString(first.queryItemValue(QStringLiteral("timeMin"), QUrl::FullyDecoded), Qt::ISODate).toSecsSinceEpoch(),
                 start.toSecsSinceEpoch());
        QVERIFY(!first.hasQueryItem(QStringLiteral("pageToken")));
        QCOMPARE(QUrlQuery(QUrl(QString::fromLatin1(m_api.requests().last().path))).queryItemValue(QStringLiteral("pageToken")),
                 QStringLiteral("500"));
        QCOMPARE(m_api.requests().first().headers.value("authorization"), "Bearer " + m_oauth.issuedAccessTokens.last().toUtf8());
    }

    // A list whose pages never end, or that hands out a page token again, is read no further.
    void pagingEnds_data()
    {
        QTest::addColumn<QString>("paging");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("requests");
        // The first page names "250", and so does the page at 250, so the repeat is seen after two
        // requests.
        QTest::newRow("the first token again") << "repeatFirst" << false << 2;
        // The tokens run "250", "500", then "250" again, so the repeat is seen on the third
        // answer. Comparing only with the token just used would miss it.
        QTest::newRow("an earlier token again") << "cycle" << false << 3;
        // Each token here is new (250, 500, 750 and so on) and the pages past item 600 are empty,
        // so only the page limit ends the reading. That counts as success, unlike a repeated
        // token.
        QTest::newRow("pages without end") << "endless" << true << GoogleCalendarProvider::maxPages;
    }

    void pagingEnds()
    {
        QFETCH(QString, paging);
        QFETCH(bool, ok);
        QFETCH(int, requests);
        signIn(AuthenticationManager::calendarScopes());
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < 600; ++i)
            m_items.append(timedItem(i, start.addSecs(i * 60)));
        m_paging = paging;
        const auto events = awaitGoogle(m_provider->fetchEvents(start, start.addDays(2)));
        QCOMPARE(events.ok(), ok);
        if (ok)
            QCOMPARE(events->size(), 600);  // what was read is kept
        else
            QCOMPARE(events.error().code, QStringLiteral("fetchFailed"));
        // No request goes out after the answer.
        QTest::qWait(200);
        QCOMPARE(m_api.requests().size(), requests);
    }

    void itemsAreConverted()
    {
        signIn(AuthenticationManager::calendarScopes());
        // The four attendees cover the status cases: a known value, "needsAction", which becomes
        // Pending, "Accepted" with a capital, which is not recognized, and no status at all. The
        // last two must both come out as Unknown.
        const QJsonArray attendees {
            QJsonObject {{QStringLiteral("email"), QStringLiteral("me@x.org")}, {QStringLiteral("self"), true},
                         {QStringLiteral("organizer"), true}, {QStringLiteral("responseStatus"), QStringLiteral("accepted")}},
            QJsonObject {{QStringLiteral("displayName"), QStringLiteral("Bo")}, {QStringLiteral("responseStatus"), QStringLiteral("needsAction")}},
            QJsonObject {{QStringLiteral("email"), QStringLiteral("c@y.org")}, {QStringLiteral("responseStatus"), QStringLiteral("Accepted")}},
            QJsonObject {{QStringLiteral("email"), QStringLiteral("d@y.org")}},
        };
        QJsonObject full = timedItem(1, QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC));
        full.insert(QStringLiteral("attendees"), attendees);
        full.insert(QStringLiteral("location"), QStringLiteral("Room 4"));
        full.insert(QStringLiteral("description"), QStringLiteral("Agenda"));
        full.insert(QStringLiteral("htmlLink"), QStringLiteral("https://calendar.example/event?eid=1"));
        // An all-day event has plain dates, and its end date is the first day after it: 4 March to
        // 5 March is one day, checked below as 24 * 60 minutes.
        QJsonObject allDay {{QStringLiteral("id"), QStringLiteral("allday")}, {QStringLiteral("summary"), QStringLiteral("Holiday")},
                            {QStringLiteral("start"), QJsonObject {{QStringLiteral("date"), QStringLiteral("2025-03-04")}}},
                            {QStringLiteral("end"), QJsonObject {{QStringLiteral("date"), QStringLiteral("2025-03-05")}}}};
        QJsonObject untitled = timedItem(2, QDateTime::currentDateTime());
        untitled.remove(QStringLiteral("summary"));
        QJsonObject noStart = timedItem(3, QDateTime::currentDateTime());
        noStart.remove(QStringLiteral("start"));
        m_items = {full, allDay, untitled, noStart};

        const auto events = awaitGoogle(m_provider->fetchEvents(QDateTime(QDate(2025, 3, 1), QTime(0, 0)), QDateTime(QDate(2025, 4, 1), QTime(0, 0))));
        QVERIFY(events.ok());
        // Two of the four items are left out: the one without a summary and the one without a
        // start. They are skipped one by one and do not make the fetch fail.
        QCOMPARE(events->size(), 2);
        const CalendarEvent &event = events->at(0);
        QCOMPARE(event.startDate.toUTC(), QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC));
        QCOMPARE(event.durationMinutes(), 30);
        QVERIFY(!event.isAllDay);
        QCOMPARE(event.location, QStringLiteral("Room 4"));
        QCOMPARE(event.notes, QStringLiteral("Agenda"));
        QCOMPARE(event.url, QUrl(QStringLiteral("https://calendar.example/event?eid=1")));
        QCOMPARE(event.calendarId, QStringLiteral("primary"));
        QCOMPARE(event.calendarTitle, QStringLiteral("Google Calendar"));
        QCOMPARE(event.providerId, QStringLiteral("google"));
        QCOMPARE(event.attendees.size(), 4);
        QVERIFY(event.attendees.at(0).isCurrentUser && event.attendees.at(0).isOrganizer);
        QCOMPARE(event.attendees.at(0).status, AttendeeStatus::Accepted);
        QCOMPARE(event.attendees.at(1).status, AttendeeStatus::Pending);
        QCOMPARE(event.attendees.at(2).status, AttendeeStatus::Unknown);
        QCOMPARE(event.attendees.at(3).status, AttendeeStatus::Unknown);
        QVERIFY(!event.attendees.at(3).isOrganizer && !event.attendees.at(3).isCurrentUser);
        QVERIFY(event.hasExternalAttendees());
        QVERIFY(events->at(1).isAllDay);
        QCOMPARE(events->at(1).startDate.date(), QDate(2025, 3, 4));
        QCOMPARE(events->at(1).durationMinutes(), 24 * 60);
    }

    void expiredTokenIsRenewedFirst()
    {
        m_oauth.expiresIn = 30;  // inside the renewal margin: treated as expired
        signIn(AuthenticationManager::calendarScopes());
        const QString stale = m_oauth.issuedAccessTokens.last();
        // The longer lifetime applies to the renewed token only; the one from the sign-in was
        // issued with 30 seconds.
        m_oauth.expiresIn = 3599;
        m_items = {timedItem(1, QDateTime::currentDateTime())};
        // Counted after the sign-in, which makes token requests of its own, so that the difference
        // below is the renewal alone.
        const int tokenRequests = int(m_oauth.tokenRequests.size());
        const auto events = awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(1)));
        QVERIFY(events.ok());
        QCOMPARE(events->size(), 1);
        QCOMPARE(m_oauth.tokenRequests.size(), tokenRequests + 1);
        QCOMPARE(m_oauth.tokenRequests.last().queryItemValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
        // A single API request shows that the token was renewed beforehand, and not in answer to a
        // 401.
        QCOMPARE(m_api.requests().size(), 1);
        const QByteArray sent = m_api.requests().first().headers.value("authorization");
        QVERIFY(sent != "Bearer " + stale.toUtf8());
        QCOMPARE(sent, "Bearer " + m_oauth.issuedAccessTokens.last().toUtf8());
    }

    void unauthorizedIsRetriedOnceWithANewToken_data()
    {
        QTest::addColumn<bool>("keepRejecting");
        QTest::newRow("revoked token, renewal helps") << false;
        QTest::newRow("the API keeps refusing") << true;
    }

    void unauthorizedIsRetriedOnceWithANewToken()
    {
        QFETCH(bool, keepRejecting);
        signIn(AuthenticationManager::calendarScopes());
        // Only the token from the sign-in is refused, though it has not expired. A renewed token
        // is not in the set, so the second request passes unless m_rejectAll is on.
        m_rejected.insert(m_oauth.issuedAccessTokens.last());
        m_rejectAll = keepRejecting;
        m_items = {timedItem(1, QDateTime::currentDateTime())};
        // The warning is expected only when the retry fails too. Once announced it must appear, or
        // the test fails, so the other row must not announce it.
        if (keepRejecting)
            QTest::ignoreMessage(QtWarningMsg, "GoogleCalendarProvider: Refused with HTTP 401");
        const auto events = awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(1)));
        // Put back before the checks, because a failing check leaves the function at once and
        // init() does not reset this field.
        m_rejectAll = false;
        // Two requests in both rows: the first attempt and one retry. When the API keeps refusing,
        // no third one may follow.
        QCOMPARE(m_api.requests().size(), 2);
        if (keepRejecting) {
            // refused with a fresh token too: access is gone, the user must sign in again
            QVERIFY(!events.ok());
            QCOMPARE(events.error().code, QStringLiteral("accessDenied"));
        } else {
            QVERIFY(events.ok());
            QCOMPARE(events->size(), 1);
        }
    }

    void brokenAnswerIsAnError()
    {
        signIn(AuthenticationManager::calendarScopes());
        m_malformed = true;
        const auto events = awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime(), QDateTime::currentDateTime().addDays(1)));
        QVERIFY(!events.ok());
        QCOMPARE(events.error().code, QStringLiteral("fetchFailed"));
    }

    void aNewAccountNeverUsesThePreviousOnesToken()
    {
        signIn(AuthenticationManager::calendarScopes());
        const QString first = m_oauth.issuedAccessTokens.last();
        m_items = {timedItem(1, QDateTime::currentDateTime())};
        // This fetch makes the provider work with the first account's token, so there is an
        // earlier session that could wrongly be used again later.
        QVERIFY(awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(1))).ok());

        m_client->signOut();
        QCOMPARE(awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime(), QDateTime::currentDateTime().addDays(1))).error().code,
                 QStringLiteral("accessDenied"));
        // The new account is handed the very same token string, about to expire: only the account
        // tells the two sessions apart. Its own session renews with its own refresh token; the
        // previous session, still fresh, would have sent the old token as it was.
        m_oauth.subject = QStringLiteral("99999");
        m_oauth.email = QStringLiteral("bob@example.com");
        m_oauth.reissuedAccessToken = first;
        m_oauth.expiresIn = 30;
        signIn(AuthenticationManager::calendarScopes());
        m_oauth.reissuedAccessToken.clear();
        m_oauth.expiresIn = 3599;
        // Read before the fetch, so that it is the refresh token handed out at this sign-in.
        const QString bobsRefreshToken = m_oauth.issuedRefreshTokens.last();
        // Drops the requests of the first account, so that the count and the header below concern
        // the new account alone.
        m_api.clear();
        QVERIFY(awaitGoogle(m_provider->fetchEvents(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime().addDays(1))).ok());
        QCOMPARE(m_oauth.tokenRequests.last().queryItemValue(QStringLiteral("refresh_token")), bobsRefreshToken);
        QCOMPARE(m_api.requests().size(), 1);
        QVERIFY(m_api.requests().first().headers.value("authorization") != "Bearer " + first.toUtf8());
        QCOMPARE(m_api.requests().first().headers.value("authorization"), "Bearer " + m_oauth.issuedAccessTokens.last().toUtf8());
    }

    void aGoogleOnlyUserIsOfferedNearbyEvents()
    {
        // No desktop calendar at all, Google Calendar connected: the recording start offers its events.
        QTemporaryDir home;
        SettingsManager settings(home.filePath(QStringLiteral("settings.json")));
        // The shared pointer refers to a local object, so it is set back to null at the end,
        // before settings goes out of scope.
        SettingsManager::setShared(&settings);
        MeetingTypeClassifier classifier(nullptr);
        {
            // The service lives in an inner block, so it is destroyed while the shared settings
            // and the classifier are still there. Its Google provider is a second one on the same
            // client, which is why signing in through m_client authorizes the service.
            CalendarService service(std::make_unique<SystemCalendarProvider>(std::make_unique<NoDesktopCalendar>()),
                                    std::make_unique<GoogleCalendarProvider>(*m_client), &classifier);
            service.markConnected(QStringLiteral("google"));
            QVERIFY(!service.isAuthorized());  // connected, but nobody is signed in

            signIn(AuthenticationManager::calendarScopes());
            QVERIFY(service.isAuthorized());
            // The event began five minutes ago and lasts thirty, so it is in progress when nearby
            // events are asked for.
            m_items = {timedItem(7, QDateTime::currentDateTime().addSecs(-300))};
            const QVariantList nearby = awaitGoogle(service.fetchNearbyEvents(15));
            QCOMPARE(nearby.size(), 1);
            QCOMPARE(nearby.first().value<CalendarEvent>().id, QStringLiteral("ev7"));

            service.disconnectProvider(QStringLiteral("google"));
            // The client has not been signed out here; disconnecting the provider must be enough
            // to end the authorization.
            QVERIFY(!service.isAuthorized());
        }
        SettingsManager::setShared(nullptr);
    }

    void calendarList()
    {
        signIn(AuthenticationManager::calendarScopes());
        m_calendarItems = {QJsonObject {{QStringLiteral("id"), QStringLiteral("me@x.org")}, {QStringLiteral("summary"), QStringLiteral("Me")},
                                        {QStringLiteral("primary"), true}},
                           QJsonObject {{QStringLiteral("id"), QStringLiteral("team")}, {QStringLiteral("summary"), QStringLiteral("Team")},
                                        {QStringLiteral("backgroundColor"), QStringLiteral("#16a765")}},
                           QJsonObject {{QStringLiteral("id"), QStringLiteral("nameless")}}};
        const auto calendars = awaitGoogle(m_provider->fetchCalendars());
        QVERIFY(calendars.ok());
        // The entry without a summary is left out, as an untitled event is.
        QCOMPARE(calendars->size(), 2);
        // The first calendar has no backgroundColor and gets the default "#4285F4". The extra
        // parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(calendars->at(0), (CalendarInfo {QStringLiteral("me@x.org"), QStringLiteral("Me"), QStringLiteral("#4285F4"),
                                                  QStringLiteral("google"), true}));
        QCOMPARE(calendars->at(1).color, QStringLiteral("#16a765"));
        QVERIFY(!calendars->at(1).isDefault);
    }

private:
    // Waits for the whole sign-in, including the fetch made by the URL opener, so the newest
    // entries in the issued token lists belong to this sign-in when it returns.
    void signIn(const QStringList &scopes)
    {
        const auto result = awaitGoogle(m_client->signIn(scopes));
        QVERIFY2(result.ok(), qPrintable(result.error.message));
    }

    // Answers every request to the fake API. The token is checked first, so a refusal takes
    // precedence over a broken body, and the paging modes matter only for a well-formed answer.
    std::optional<HttpFake::Reply> answer(const HttpFake::Request &request)
    {
        const QUrl url(QString::fromLatin1(request.path));
        // Takes what follows the first space: "Bearer abc" gives "abc".
        const QString token = QString::fromLatin1(request.headers.value("authorization")).section(QLatin1Char(' '), 1);
        if (m_rejectAll || m_rejected.contains(token) || !m_oauth.issuedAccessTokens.contains(token))
            return HttpFake::Reply {401, R"({"error":{"code":401}})"};
        // The status is 200 and only the JSON is cut off, so the error has to come from parsing
        // the body.
        if (m_malformed)
            return HttpFake::Reply {200, "{\"items\": [ {"};
        // The path alone selects the list. Dates in the query are not applied, so a test gets all
        // its items whatever range it asks for.
        const QList<QJsonObject> &all = url.path().endsWith(QLatin1String("/calendarList")) ? m_calendarItems : m_items;
        // The page token is simply the index of the page's first item. Without one, toInt() gives
        // 0 and the first page is sent.
        const int offset = QUrlQuery(url).queryItemValue(QStringLiteral("pageToken")).toInt();
        QJsonArray items;
        // The upper bound is the smaller of the page end and the list size: offset 500 of 600
        // items gives 100. An offset past the end gives an empty page.
        for (int i = offset; i < std::min<int>(offset + 250, int(all.size())); ++i)
            items.append(all.at(i));
        QJsonObject page {{QStringLiteral("items"), items}};
        // With 600 items, offset 250 names "500" as next, while at offset 500 the sum 750 is past
        // the end and no token is added. The inserts further down replace a token already set
        // here.
        if (offset + 250 < all.size() || m_paging == QLatin1String("endless"))
            page.insert(QStringLiteral("nextPageToken"), QString::number(offset + 250));
        // "repeatFirst": every page names the second page's token; "cycle": the third page names the second's.
        if (m_paging == QLatin1String("repeatFirst"))
            page.insert(QStringLiteral("nextPageToken"), QStringLiteral("250"));
        else if (m_paging == QLatin1String("cycle") && offset == 500)
            page.insert(QStringLiteral("nextPageToken"), QStringLiteral("250"));
        return HttpFake::Reply {200, QJsonDocument(page).toJson(QJsonDocument::Compact)};
    }

    // Its lists of issued tokens decide which bearer tokens answer() accepts.
    FakeOAuthServer m_oauth;
    HttpFake m_api;
    QNetworkAccessManager m_browser;
    std::unique_ptr<GoogleSignInClient> m_client;
    std::unique_ptr<GoogleCalendarProvider> m_provider;
    QList<QJsonObject> m_items;
    // Sent for the calendar list only. init() does not empty it, so a test that needs it sets its
    // own content.
    QList<QJsonObject> m_calendarItems;
    // Access tokens the API refuses although they were issued, as if they had been revoked.
    QSet<QString> m_rejected;
    bool m_rejectAll = false;
    bool m_malformed = false;
    /** How the pages name the next one: "" as they should, "endless", "repeatFirst" or "cycle". */
    QString m_paging;
};

// Supplies a main() with an event loop but no GUI, which is all the network code needs. The moc
// output is included after it because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestGoogleCalendar)
#include "tst_googlecalendar.moc"
