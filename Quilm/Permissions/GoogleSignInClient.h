#pragma once

#include "SharedInstance.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class OAuthLoopbackReceiver;
class QJsonObject;

/** @brief A Google account as the sign-in left it. Token values never go to a log. */
struct GoogleUser
{
    /** @brief Google's stable account id ("sub"). */
    QString userID;
    std::optional<QString> email;
    std::optional<QString> name;
    QString accessToken;
    QDateTime accessTokenExpiry;
    QString refreshToken;
    QStringList grantedScopes;
};

struct GoogleSignInError
{
    enum class Kind {
        NotConfigured,       ///< no OAuth client id in the bundle information
        BrowserUnavailable,  ///< the browser could not be opened
        Cancelled,           ///< a newer sign-in replaced this one, or a sign-out ended it
        Declined,            ///< the user declined in the browser
        TimedOut,            ///< no answer from the browser in time
        Network,             ///< an endpoint could not be reached, or failed for now (HTTP 5xx, 429)
        Rejected,            ///< an endpoint refused (bad code, revoked refresh token, ...)
        NoPreviousSignIn,    ///< nothing to restore
    };
    Kind kind = Kind::Rejected;
    /** @brief Fixed English text, or the provider's error code; never a token. */
    QString message;

    /**
     * @brief The string-table key of what to tell the user who started the sign-in; empty when
     * there is nothing to tell (a newer sign-in took over, a sign-out ended it).
     */
    [[nodiscard]] QString textKey() const;
};

struct GoogleSignInResult
{
    std::optional<GoogleUser> user;
    GoogleSignInError error;
    [[nodiscard]] bool ok() const { return user.has_value(); }
};

/**
 * @brief OAuth 2.0 for installed applications against Google: the system browser, a loopback
 * redirect on 127.0.0.1, PKCE (S256) and a random state. The endpoints, client id and secret
 * come from the bundle information ("GoogleAuthEndpoint", "GoogleTokenEndpoint",
 * "GoogleUserInfoEndpoint", "GoogleClientID", "GoogleClientSecret").
 *
 * It keeps the current user in memory only; storing the tokens is its owner's business.
 * One interactive sign-in runs at a time: a new one cancels the one still waiting. GUI thread only.
 */
class GoogleSignInClient : public QObject, public SharedInstance<GoogleSignInClient>
{
    Q_OBJECT

public:
    /** @brief Name and value pairs of a query or form, not yet encoded. */
    using FormFields = QList<std::pair<QString, QString>>;

    /** @brief Opens the authorisation page; true when the browser took it. */
    using UrlOpener = std::function<bool(const QUrl &)>;

    static const QStringList &basicScopes();
    /** @brief This build has an OAuth client id and an authorisation endpoint: a sign-in can start. */
    [[nodiscard]] static bool isConfigured();

    explicit GoogleSignInClient(QObject *parent = nullptr);
    ~GoogleSignInClient() override;


    /** @brief Replaces QDesktopServices::openUrl (tests follow the page themselves). */
    void setUrlOpener(UrlOpener opener);
    /** @brief How long an interactive sign-in waits for the browser (default five minutes). */
    void setBrowserTimeout(int milliseconds) { m_browserTimeoutMs = milliseconds; }

    [[nodiscard]] std::optional<GoogleUser> currentUser() const { return m_currentUser; }

    /** @brief Interactive sign-in with the basic scopes plus @p additionalScopes. */
    QFuture<GoogleSignInResult> signIn(const QStringList &additionalScopes = {}, const QString &loginHint = {});
    /** @brief Asks the current user to grant @p scopes as well (interactive). */
    QFuture<GoogleSignInResult> addScopes(const QStringList &scopes);
    /** @brief A fresh access token and profile from a stored refresh token; no browser. */
    QFuture<GoogleSignInResult> restorePreviousSignIn(const QString &refreshToken);
    /** @brief Forgets the current user and cancels a waiting sign-in. */
    void signOut();

private:
    struct Flow;
    struct TokenReply
    {
        QString accessToken;
        QString refreshToken;
        QDateTime expiry;
        QStringList scopes;
    };
    using Promise = std::shared_ptr<QPromise<GoogleSignInResult>>;

    void finish(const Promise &promise, GoogleSignInResult result);
    void fail(const Promise &promise, GoogleSignInError::Kind kind, const QString &message);
    void cancelFlow(const QString &reason);
    void exchangeCode(const QString &code);
    void requestTokens(const FormFields &form, std::function<void(const TokenReply &)> onTokens,
                       const Promise &promise, const QString &previousRefreshToken);
    void fetchProfile(const TokenReply &tokens, const Promise &promise);
    /** @brief Fails @p promise on a network or HTTP error, else hands the JSON answer on. */
    void onAnswer(QNetworkReply *reply, const Promise &promise, std::function<void(const QJsonObject &)> onJson);

    QNetworkAccessManager *m_network;
    UrlOpener m_opener;
    int m_browserTimeoutMs = 5 * 60 * 1000;
    std::optional<GoogleUser> m_currentUser;
    std::unique_ptr<Flow> m_flow;
};
