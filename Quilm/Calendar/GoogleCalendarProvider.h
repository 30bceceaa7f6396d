#pragma once

#include "CalendarProvider.h"

#include <QJsonObject>
#include <QObject>
#include <functional>
#include <optional>

class GoogleSignInClient;
class QNetworkAccessManager;

/**
 * @brief The user's primary Google calendar (provider id "google"), read only, through the
 * Calendar API at the bundle information's "GoogleCalendarAPI" address.
 *
 * It uses the signed-in Google user of the shared sign-in client: an expired access token is
 * renewed with the refresh token before a request, and once more when the API answers 401. When the
 * signed-in account changes, the previous account's token is dropped. The pages of a list are read
 * up to maxPages; a page token the list already gave is an answer that would never end.
 * GUI thread only.
 */
class GoogleCalendarProvider : public QObject, public CalendarProvider
{
    Q_OBJECT

public:
    /** @brief Page size asked of the API. */
    static constexpr int pageSize = 250;
    /** @brief The most pages of one list that are read; what lies beyond is left out. */
    static constexpr int maxPages = 40;

    explicit GoogleCalendarProvider(GoogleSignInClient &client, QObject *parent = nullptr);

    QString providerId() const override { return QStringLiteral("google"); }
    QString displayName() const override { return QStringLiteral("Google Calendar"); }
    QFuture<bool> isAuthorized() override;
    QFuture<Result<bool>> requestAccess() override;
    QFuture<Result<QList<CalendarEvent>>> fetchEvents(const QDateTime &from, const QDateTime &to) override;
    QFuture<Result<QList<CalendarInfo>>> fetchCalendars() override;

    /** @brief The signed-in user holds at least one of the two read-only calendar scopes. */
    [[nodiscard]] bool isAuthorizedNow() const override;

    /** @brief One item of the events list; none when it lacks id, summary, start or end. */
    [[nodiscard]] static std::optional<CalendarEvent> convertEvent(const QJsonObject &item);
    [[nodiscard]] static AttendeeStatus convertStatus(const QJsonValue &responseStatus);
    /** @brief One calendar-list entry; none when it lacks id or summary. */
    [[nodiscard]] static std::optional<CalendarInfo> convertCalendar(const QJsonObject &entry);

private:
    struct Session
    {
        QString userId;
        QString accessToken;
        QDateTime expiry;
    };
    using PageHandler = std::function<void(Result<QList<QJsonObject>>)>;

    /** @brief Checks the sign-in and hands a usable session to @p then (an error otherwise). */
    void prepare(std::function<void(Result<Session>)> then);
    void refresh(std::function<void(Result<Session>)> then);
    void fetchAllPages(const QUrl &url, PageHandler done);
    /** @brief Reads the page of @p pageToken, then the next ones; @p seenTokens are the tokens followed so far. */
    void fetchPage(const QUrl &url, const QString &pageToken, QList<QJsonObject> items, QStringList seenTokens, bool refreshed,
                   PageHandler done);

    GoogleSignInClient &m_client;
    QNetworkAccessManager *m_network;
    std::optional<Session> m_session;
};
