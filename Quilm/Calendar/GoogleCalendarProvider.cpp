/*
 * Reads the signed-in Google user's calendar list and primary-calendar events over HTTP and turns
 * the JSON into the application's own values. A fetch wraps a promise around fetchAllPages, and
 * fetchPage then asks prepare for a session before each request, collects the items and calls
 * itself for the next page until the list ends or an error stops it. The session is the one state
 * that fetches share; the collected items and followed page tokens travel as arguments, so several
 * fetches can run side by side. Access has to be granted before a fetch, since a fetch fails with
 * accessDenied and does not open a sign-in.
 */
#include "GoogleCalendarProvider.h"

#include "AppLogger.h"
#include "AuthenticationManager.h"
#include "BundleInfo.h"
#include "GoogleSignInClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QUrlQuery>

namespace {

// In milliseconds. Qt aborts a request when no bytes move for this long, so a slow answer that
// keeps arriving may take more than 30 seconds in total.
constexpr int transferTimeoutMs = 30000;

// Turns callback code into a future. The promise sits in a shared_ptr because QPromise can only be
// moved, while the std::function callbacks that carry it must be copyable. The start function may
// fulfil the promise before it returns, as fetchEvents does for a bad range; the caller then gets
// a future that is already finished. If the last holder lets go without finishing, QPromise
// cancels the future, so no one waits without end.
template<typename T>
QFuture<T> promised(std::function<void(std::shared_ptr<QPromise<T>>)> start)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    start(promise);
    return future;
}

// Callers name the type, as in fulfil<Answer>, so that an error or a plain list converts to the
// Result the promise holds. The result has to go in before finish, because a finished promise
// takes no more results.
template<typename T>
void fulfil(const std::shared_ptr<QPromise<T>> &promise, T value)
{
    promise->addResult(std::move(value));
    promise->finish();
}

// Reads a start or end object in either of its two forms and answers in local time. The flag is
// only ever set to true, so the caller must initialise it to false; null is accepted when the form
// does not matter.
std::optional<QDateTime> readTime(const QJsonObject &time, bool *dateOnly)
{
    const QString dateTime = time.value(QStringLiteral("dateTime")).toString();
    if (!dateTime.isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(dateTime, Qt::ISODate);
        if (parsed.isValid())
            return parsed.toLocalTime();
        // A dateTime that is present but unreadable rejects the value; the date field is not tried
        // in its place.
        return std::nullopt;
    }
    const QDate date = QDate::fromString(time.value(QStringLiteral("date")).toString(), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    if (dateOnly)
        *dateOnly = true;
    // An all-day date names a day and no instant, so it is placed at the start of that day in the
    // local zone: "2024-05-01" is 1 May here, whatever the zone of the calendar.
    return date.startOfDay();
}

// Keeps a missing field apart from an empty one: "" comes back as an empty string, while an absent
// key, null or a number gives nullopt.
std::optional<QString> optionalString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The callers append paths that begin with a slash, so trailing ones are cut here: an address
// ending in "/v3//" comes back ending in "/v3".
QString apiBase()
{
    QString base = BundleInfo::value(QStringLiteral("GoogleCalendarAPI"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

// Only a reference to the client is kept, so the client must outlive this object. The network
// manager is a child and is deleted with it.
GoogleCalendarProvider::GoogleCalendarProvider(GoogleSignInClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_network(new QNetworkAccessManager(this))
{
    qCInfo(AppLogger::general()).noquote() << "GoogleCalendarProvider: Initialized";
}

// Looks only at what the client holds locally and sends nothing. A grant withdrawn on the server
// therefore still counts here until a request is refused. One of the calendar scopes is enough.
bool GoogleCalendarProvider::isAuthorizedNow() const
{
    const std::optional<GoogleUser> user = m_client.currentUser();
    if (!user)
        return false;
    return std::any_of(AuthenticationManager::calendarScopes().cbegin(), AuthenticationManager::calendarScopes().cend(),
                       [&user](const QString &scope) { return user->grantedScopes.contains(scope); });
}

QFuture<bool> GoogleCalendarProvider::isAuthorized()
{
    return QtFuture::makeReadyFuture(isAuthorizedNow());
}

// Takes the smallest step that leads to access: nothing when a scope is already held, added scopes
// for a signed-in user, a full sign-in otherwise.
QFuture<Result<bool>> GoogleCalendarProvider::requestAccess()
{
    if (isAuthorizedNow()) {
        qCInfo(AppLogger::general()).noquote() << "GoogleCalendarProvider: Already authorized";
        return QtFuture::makeReadyFuture(Result<bool>(true));
    }
    // Remembered before the consent starts, because afterwards a user is signed in on both paths
    // and the log could no longer tell them apart.
    const bool signedIn = m_client.currentUser().has_value();
    QFuture<GoogleSignInResult> consent;
    if (signedIn) {
        qCInfo(AppLogger::general()).noquote() << "GoogleCalendarProvider: Requesting calendar scopes...";
        consent = m_client.addScopes(AuthenticationManager::calendarScopes());
    } else {
        qCInfo(AppLogger::general()).noquote() << "GoogleCalendarProvider: Signing in with calendar scopes...";
        consent = m_client.signIn(AuthenticationManager::calendarScopes());
    }
    return consent.then(this, [signedIn](const GoogleSignInResult &result) -> Result<bool> {
        // Each failed consent is reported as Cancelled, whatever its cause; the message is what
        // still tells the causes apart.
        if (!result.ok())
            return Error {Error::Kind::Cancelled, QStringLiteral("googleSignIn"), result.error.message};
        qCInfo(AppLogger::general()).noquote() << (signedIn ? "GoogleCalendarProvider: Calendar scopes granted"
                                                            : "GoogleCalendarProvider: Signed in with calendar access");
        return true;
    });
}

// The callback may run before prepare returns, when the stored token will do or an error is
// already known, or later, after a renewal. The order of the checks matters: the account is
// compared first, then the token, and only then the expiry, so the expiry that is judged belongs
// to the current user's token.
void GoogleCalendarProvider::prepare(std::function<void(Result<Session>)> then)
{
    if (!isAuthorizedNow()) {
        then(CalendarProviderError::accessDenied());
        return;
    }
    const GoogleUser user = *m_client.currentUser();
    if (m_session && m_session->userId != user.userID) {
        // Another account signed in: nothing of the previous one may be used for it.
        qCInfo(AppLogger::general()).noquote() << "GoogleCalendarProvider: Signed-in account changed, dropping the previous session";
        m_session.reset();
    }
    // Picks up a token that the client obtained elsewhere. A session with the same token is kept
    // as it stands, and with it an expiry that fetchPage has moved into the past to force a
    // renewal.
    if (!m_session || m_session->accessToken != user.accessToken)
        m_session = Session {user.userID, user.accessToken, user.accessTokenExpiry};
    if (m_session->accessToken.isEmpty()) {
        then(CalendarProviderError::notAvailable());
        return;
    }
    // Renews a minute early so that the token does not run out on the way: at 12:00:00 a token
    // ending at 12:00:50 is renewed, one ending at 12:02:00 is used. An invalid expiry means the
    // end is unknown, and the token is used until the API refuses it.
    if (m_session->expiry.isValid() && m_session->expiry <= QDateTime::currentDateTimeUtc().addSecs(60)) {
        refresh(std::move(then));
        return;
    }
    then(*m_session);
}

// Hands the new session straight to the callback without another pass through prepare, so a token
// that comes back with a short life cannot start a loop of renewals.
void GoogleCalendarProvider::refresh(std::function<void(Result<Session>)> then)
{
    const std::optional<GoogleUser> user = m_client.currentUser();
    if (!user || user->refreshToken.isEmpty()) {
        then(CalendarProviderError::accessDenied());
        return;
    }
    qCDebug(AppLogger::general()).noquote() << "GoogleCalendarProvider: Renewing the access token";
    m_client.restorePreviousSignIn(user->refreshToken).then(this, [this, then](const GoogleSignInResult &result) {
        if (!result.ok()) {
            // Only a rejection means that access is lost and the user has to connect again. Other
            // failures, such as a broken connection, keep their message and become fetchFailed.
            if (result.error.kind == GoogleSignInError::Kind::Rejected)
                then(CalendarProviderError::accessDenied());
            else
                then(CalendarProviderError::fetchFailed(result.error.message));
            return;
        }
        m_session = Session {result.user->userID, result.user->accessToken, result.user->accessTokenExpiry};
        then(*m_session);
    });
}

// The handler gets the whole list or an error, never both: pages already read are dropped when a
// later one fails. A list cut off at maxPages still counts as a success.
void GoogleCalendarProvider::fetchAllPages(const QUrl &url, PageHandler done)
{
    fetchPage(url, QString(), {}, {}, false, std::move(done));
}

// Each page goes through prepare again, so a token that runs out in the middle of a long list is
// renewed between two pages.
void GoogleCalendarProvider::fetchPage(const QUrl &url, const QString &pageToken, QList<QJsonObject> items, QStringList seenTokens,
                                       bool refreshed, PageHandler done)
{
    prepare([this, url, pageToken, items, seenTokens, refreshed, done](Result<Session> session) mutable {
        if (!session) {
            done(session.error());
            return;
        }
        // The page token goes onto a copy. The url passed on to later pages stays without one,
        // otherwise each page would add another pageToken to the query.
        QUrl pageUrl = url;
        if (!pageToken.isEmpty()) {
            QUrlQuery query(pageUrl);
            query.addQueryItem(QStringLiteral("pageToken"), pageToken);
            pageUrl.setQuery(query);
        }
        QNetworkRequest request(pageUrl);
        request.setRawHeader("Authorization", "Bearer " + session->accessToken.toUtf8());
        request.setTransferTimeout(transferTimeoutMs);
        QNetworkReply *reply = m_network->get(request);
        // With this object as the context, the handler does not run once the provider is gone. The
        // lambda is mutable so that the collected lists can grow and be moved on.
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, items, seenTokens, refreshed, done]() mutable {
            // Deleted later, because the reply is still emitting the signal that is being handled.
            reply->deleteLater();
            // Zero when no HTTP answer came at all, for instance after a timeout.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            // Tested before the general error check, since Qt reports a 401 as a network error
            // too. Moving the expiry into the past makes prepare choose refresh, although the
            // token itself has not changed.
            if (status == 401 && !refreshed) {
                // The token may have been revoked or expired early: renew once, then ask again.
                if (m_session)
                    m_session->expiry = QDateTime::currentDateTimeUtc().addSecs(-1);
                // The token of the refused page is read back from the request that was sent; it is
                // empty for the first page. That page added no items, so both lists go along
                // unchanged.
                const QString token = QUrlQuery(reply->request().url()).queryItemValue(QStringLiteral("pageToken"));
                fetchPage(url, token, items, seenTokens, true, done);
                return;
            }
            // A 403 ends here on the first try, because a new token would carry the same grant.
            if (status == 401 || status == 403) {
                // Still refused with a fresh token: the grant was revoked or lacks the calendar.
                qCWarning(AppLogger::general()).noquote() << QStringLiteral("GoogleCalendarProvider: Refused with HTTP %1").arg(status);
                done(CalendarProviderError::accessDenied());
                return;
            }
            if (reply->error() != QNetworkReply::NoError) {
                const QString reason = status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString();
                done(CalendarProviderError::fetchFailed(reason));
                return;
            }
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                done(CalendarProviderError::fetchFailed(QStringLiteral("The calendar answer is not valid JSON")));
                return;
            }
            const QJsonObject page = document.object();
            // A page without an items array counts as empty and is no error.
            for (const QJsonValue &item : page.value(QStringLiteral("items")).toArray()) {
                if (item.isObject())
                    items.append(item.toObject());
            }
            const QString next = page.value(QStringLiteral("nextPageToken")).toString();
            if (next.isEmpty()) {
                done(items);
                return;
            }
            // Checked before the page limit, so that a repeating list fails and is not passed off
            // as a long one.
            if (seenTokens.contains(next)) {
                // Following it would read the same pages again, without end.
                qCWarning(AppLogger::general()).noquote() << "GoogleCalendarProvider: The list gave a page token again; stopped reading it";
                done(CalendarProviderError::fetchFailed(QStringLiteral("The calendar answer repeats its pages")));
                return;
            }
            // While page n is handled, n - 1 tokens have been followed. On page 40 that is 39, and
            // 39 + 1 reaches maxPages, so exactly 40 pages are read.
            if (seenTokens.size() + 1 >= maxPages) {
                qCWarning(AppLogger::general()).noquote()
                    << QStringLiteral("GoogleCalendarProvider: The list has more than %1 pages; the rest is left out").arg(maxPages);
                done(items);
                return;
            }
            seenTokens.append(next);
            // Passing false gives the next page its own single renewal after a 401.
            fetchPage(url, next, std::move(items), std::move(seenTokens), false, std::move(done));
        });
    });
}

QFuture<Result<QList<CalendarEvent>>> GoogleCalendarProvider::fetchEvents(const QDateTime &from, const QDateTime &to)
{
    using Answer = Result<QList<CalendarEvent>>;
    return promised<Answer>([this, from, to](std::shared_ptr<QPromise<Answer>> promise) {
        // Comes before the range check, so missing access is reported even when the range is wrong
        // too. prepare repeats it for each page, as the user may sign out in between.
        if (!isAuthorizedNow()) {
            fulfil<Answer>(promise, CalendarProviderError::accessDenied());
            return;
        }
        // An empty range, with both ends equal, is refused as well.
        if (!(from < to)) {
            fulfil<Answer>(promise, CalendarProviderError::invalidDateRange());
            return;
        }
        QUrl url(apiBase() + QStringLiteral("/calendars/primary/events"));
        QUrlQuery query;
        // Sent in UTC, so the text ends in "Z" and has no "+" offset that a query could misread:
        // 09:00 at +03:00 goes out as 06:00:00Z.
        query.addQueryItem(QStringLiteral("timeMin"), from.toUTC().toString(Qt::ISODate));
        query.addQueryItem(QStringLiteral("timeMax"), to.toUTC().toString(Qt::ISODate));
        // Makes the API return each occurrence of a repeating event as an item of its own.
        // Ordering by startTime depends on it.
        query.addQueryItem(QStringLiteral("singleEvents"), QStringLiteral("true"));
        query.addQueryItem(QStringLiteral("orderBy"), QStringLiteral("startTime"));
        // With 40 pages of 250 items, one fetch yields at most 10000 events.
        query.addQueryItem(QStringLiteral("maxResults"), QString::number(pageSize));
        url.setQuery(query);
        fetchAllPages(url, [promise](Result<QList<QJsonObject>> items) {
            if (!items) {
                qCWarning(AppLogger::general()).noquote() << "GoogleCalendarProvider: Fetch failed:" << items.error().message;
                fulfil<Answer>(promise, items.error());
                return;
            }
            QList<CalendarEvent> events;
            for (const QJsonObject &item : *items) {
                // An item that cannot be converted is left out without failing the rest, so there
                // may be fewer events than items.
                if (std::optional<CalendarEvent> event = convertEvent(item))
                    events.append(*event);
            }
            qCDebug(AppLogger::general()).noquote() << QStringLiteral("GoogleCalendarProvider: Fetched %1 events").arg(events.size());
            fulfil<Answer>(promise, events);
        });
    });
}

// Has no access check of its own: prepare makes it before the first request, and the error arrives
// through the handler.
QFuture<Result<QList<CalendarInfo>>> GoogleCalendarProvider::fetchCalendars()
{
    using Answer = Result<QList<CalendarInfo>>;
    return promised<Answer>([this](std::shared_ptr<QPromise<Answer>> promise) {
        fetchAllPages(QUrl(apiBase() + QStringLiteral("/users/me/calendarList")), [promise](Result<QList<QJsonObject>> items) {
            if (!items) {
                fulfil<Answer>(promise, items.error());
                return;
            }
            QList<CalendarInfo> calendars;
            for (const QJsonObject &item : *items) {
                if (std::optional<CalendarInfo> info = convertCalendar(item))
                    calendars.append(*info);
            }
            fulfil<Answer>(promise, calendars);
        });
    });
}

std::optional<CalendarEvent> GoogleCalendarProvider::convertEvent(const QJsonObject &item)
{
    const std::optional<QString> id = optionalString(item, "id");
    const std::optional<QString> summary = optionalString(item, "summary");
    if (!id || !summary)
        return std::nullopt;
    bool allDay = false;
    // The start alone decides whether the event lasts all day; the end is read without a flag.
    const std::optional<QDateTime> start = readTime(item.value(QStringLiteral("start")).toObject(), &allDay);
    const std::optional<QDateTime> end = readTime(item.value(QStringLiteral("end")).toObject(), nullptr);
    if (!start || !end)
        return std::nullopt;
    CalendarEvent event;
    event.id = *id;
    event.title = *summary;
    event.startDate = *start;
    event.endDate = *end;
    event.location = optionalString(item, "location");
    event.notes = optionalString(item, "description");
    // A link that does not parse strictly or has no scheme is dropped, and the event is kept
    // without it.
    if (const std::optional<QString> link = optionalString(item, "htmlLink")) {
        const QUrl url(*link, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            event.url = url;
    }
    for (const QJsonValue &value : item.value(QStringLiteral("attendees")).toArray()) {
        const QJsonObject object = value.toObject();
        Attendee attendee;
        attendee.name = optionalString(object, "displayName");
        attendee.email = optionalString(object, "email");
        attendee.isOrganizer = object.value(QStringLiteral("organizer")).toBool(false);
        attendee.isCurrentUser = object.value(QStringLiteral("self")).toBool(false);
        attendee.status = convertStatus(object.value(QStringLiteral("responseStatus")));
        event.attendees.append(attendee);
    }
    // Fixed values, because fetchEvents asks for the primary calendar only. Reading other
    // calendars would need the real id and title passed in.
    event.calendarId = QStringLiteral("primary");
    event.calendarTitle = QStringLiteral("Google Calendar");
    event.providerId = QStringLiteral("google");
    event.isAllDay = allDay;
    return event;
}

// The comparison is case-sensitive. A missing or non-string value reads as an empty string and
// ends as Unknown.
AttendeeStatus GoogleCalendarProvider::convertStatus(const QJsonValue &responseStatus)
{
    const QString status = responseStatus.toString();
    if (status == QLatin1String("accepted"))
        return AttendeeStatus::Accepted;
    if (status == QLatin1String("declined"))
        return AttendeeStatus::Declined;
    if (status == QLatin1String("tentative"))
        return AttendeeStatus::Tentative;
    if (status == QLatin1String("needsAction"))
        return AttendeeStatus::Pending;
    return AttendeeStatus::Unknown;
}

std::optional<CalendarInfo> GoogleCalendarProvider::convertCalendar(const QJsonObject &entry)
{
    const std::optional<QString> id = optionalString(entry, "id");
    const std::optional<QString> summary = optionalString(entry, "summary");
    if (!id || !summary)
        return std::nullopt;
    // The values are matched to the fields by position, so a change to the field order of
    // CalendarInfo has to be followed here.
    return CalendarInfo {*id, *summary, optionalString(entry, "backgroundColor").value_or(QStringLiteral("#4285F4")),
                         QStringLiteral("google"), entry.value(QStringLiteral("primary")).toBool(false)};
}
