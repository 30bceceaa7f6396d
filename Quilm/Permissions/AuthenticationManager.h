#pragma once

#include "SharedInstance.h"

#include "GoogleSignInClient.h"
#include "SignedInAccount.h"

#include <QFuture>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class KeychainManager;
class QQmlEngine;
class QJSEngine;

/**
 * @brief The user's account: who is signed in with Google, kept across restarts.
 *
 * The session (provider, user id, e-mail, name) is kept in the settings under "quilm.auth.*"; the
 * Google tokens are kept only in the Secret Service under "google.accessToken" and
 * "google.refreshToken". At start the session is read back and the Google sign-in is renewed
 * with the refresh token. When Google refuses the refresh token (or there is none) the account is
 * shown as needing a new sign-in (@c needsRenewal) and does not count as signed in; when the
 * network cannot be reached the account is kept and the renewal is tried again later, sooner when
 * the system reports the network back (a server error or "too many requests" of Google's counts
 * as the network). Sign-out removes the session and both tokens.
 *
 * The tokens serve the signed-in account and a connected Google Calendar. Nothing is renewed at
 * start for neither: tokens left without a user are removed instead. Disconnecting Google Calendar
 * while no account is signed in with Google removes them too (forgetCalendarGrant()).
 * GUI thread only.
 */
class AuthenticationManager : public QObject, public SignedInAccount, public SharedInstance<AuthenticationManager>
{
    Q_OBJECT

    /** @brief The user counts as signed in. */
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY sessionChanged)
    /** @brief "google", or empty when signed out. */
    Q_PROPERTY(QString authProvider READ authProviderText NOTIFY sessionChanged)
    Q_PROPERTY(QString userIdentifier READ userIdentifierText NOTIFY sessionChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY sessionChanged)
    Q_PROPERTY(QString userName READ userNameText NOTIFY sessionChanged)
    /** @brief A stored Google session could not be renewed: the user has to sign in again. */
    Q_PROPERTY(bool needsRenewal READ needsRenewal NOTIFY sessionChanged)
    /** @brief The Google account has granted at least one of the calendar scopes. */
    Q_PROPERTY(bool hasGoogleCalendarAccess READ hasGoogleCalendarAccess NOTIFY sessionChanged)
    /** @brief An interactive sign-in is waiting for the browser. */
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)

public:
    enum class AuthProvider { Google };

    static constexpr const char *providerKey = "quilm.auth.provider";
    static constexpr const char *userIdKey = "quilm.auth.userId";
    static constexpr const char *emailKey = "quilm.auth.email";
    static constexpr const char *nameKey = "quilm.auth.name";
    static constexpr const char *accessTokenKey = "google.accessToken";
    static constexpr const char *refreshTokenKey = "google.refreshToken";

    /** @brief Read-only Google Calendar and Calendar events scopes, in this order. */
    static const QStringList &calendarScopes();

    /** @brief Reads the stored session; starts no network work (restoreGoogleSignIn() does). */
    AuthenticationManager(GoogleSignInClient &client, KeychainManager &keychain, QObject *parent = nullptr);


    [[nodiscard]] bool isAuthenticated() const { return m_isAuthenticated; }
    [[nodiscard]] std::optional<AuthProvider> authProvider() const { return m_authProvider; }
    [[nodiscard]] std::optional<QString> userIdentifier() const { return m_userIdentifier; }
    [[nodiscard]] std::optional<QString> userEmail() const { return m_userEmail; }
    [[nodiscard]] std::optional<QString> userName() const { return m_userName; }
    [[nodiscard]] std::optional<GoogleUser> googleUser() const { return m_googleUser; }
    [[nodiscard]] bool needsRenewal() const { return m_needsRenewal; }
    [[nodiscard]] bool hasGoogleCalendarAccess() const;
    [[nodiscard]] bool isSigningIn() const { return m_signingIn > 0; }

    [[nodiscard]] QString authProviderText() const;
    [[nodiscard]] QString userIdentifierText() const { return m_userIdentifier.value_or(QString()); }
    [[nodiscard]] QString userEmailText() const { return m_userEmail.value_or(QString()); }
    [[nodiscard]] QString userNameText() const { return m_userName.value_or(QString()); }

    /**
     * @brief Renews the Google sign-in from the stored refresh token when the account or the
     * calendar uses the grant, else removes the stored tokens; never fails.
     */
    QFuture<void> restoreGoogleSignIn();
    /** @brief Answers whether Google Calendar is connected (installed by the composition root; none: not). */
    void setCalendarConnected(std::function<bool()> connected) { m_calendarConnected = std::move(connected); }
    /**
     * @brief Google Calendar was disconnected. Unless an account is signed in with Google (its
     * renewal needs them), the client forgets the user and both tokens leave the keyring; finishes
     * once the keyring answered.
     */
    QFuture<void> forgetCalendarGrant();
    /** @brief First wait before renewing again after the network failed (doubles up to ten minutes). */
    void setRestoreRetryInterval(int milliseconds) { m_retryIntervalMs = m_firstRetryIntervalMs = milliseconds; }
    /** @brief A renewal is waiting for the network. */
    [[nodiscard]] bool isRestoreRetryPending() const { return m_retryTimer.isActive(); }
    /** @brief The e-mail of the signed-in account; none while signed out or while renewal is needed. */
    std::optional<QString> signedInEmail() const override;
    /** @brief Interactive Google sign-in that becomes the session; the client's error on failure. */
    QFuture<GoogleSignInResult> signInWithGoogle();
    /** @brief Obtains the read-only calendar scopes (signing in when needed) and stores the tokens. */
    QFuture<GoogleSignInResult> connectGoogleCalendar();
    /** @brief Ends the session: settings keys and both tokens removed; finishes once the keyring answered. */
    QFuture<void> signOut();
    /** @brief Writes the four session keys from the current fields (absent fields remove their key). */
    void saveSession();
    /** @brief Stores the access and refresh tokens of @p user; finishes once both stores answered. */
    QFuture<void> saveGoogleTokens(const GoogleUser &user);

    // Forms for QML; failures arrive through authenticationFailed().
    Q_INVOKABLE void requestGoogleSignIn();
    Q_INVOKABLE void requestCalendarAccess();
    Q_INVOKABLE void requestSignOut();

    /** @brief "j***@example.com": enough to tell accounts apart in a log. */
    [[nodiscard]] static QString maskedEmail(const std::optional<QString> &email);

signals:
    void sessionChanged();
    void isSigningInChanged();
    /** @brief An interactive sign-in or calendar connection failed; @p message is a fixed English text. */
    void authenticationFailed(const QString &message);

private:
    void restoreSession();
    void clearSession();
    void applyUser(const GoogleUser &user);
    void setSigningIn(bool signingIn);
    void scheduleRestoreRetry();
    void watchNetwork();
    [[nodiscard]] bool grantInUse() const;
    QFuture<void> removeGoogleTokens();

    GoogleSignInClient &m_client;
    KeychainManager &m_keychain;
    bool m_isAuthenticated = false;
    std::optional<AuthProvider> m_authProvider;
    std::optional<QString> m_userIdentifier;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_userName;
    std::optional<GoogleUser> m_googleUser;
    bool m_needsRenewal = false;
    int m_signingIn = 0;
    QTimer m_retryTimer;
    int m_firstRetryIntervalMs = 30 * 1000;
    int m_retryIntervalMs = 30 * 1000;
    bool m_watchingNetwork = false;
    std::function<bool()> m_calendarConnected;

private:
    friend class SharedInstance<AuthenticationManager>;
    static AuthenticationManager *makeShared();
};

/** @brief QML's singleton AuthenticationManager: the shared instance, never a copy of QML's own. */
struct AuthenticationManagerQml
{
    Q_GADGET
    QML_FOREIGN(AuthenticationManager)
    QML_NAMED_ELEMENT(AuthenticationManager)
    QML_SINGLETON

public:
    static AuthenticationManager *create(QQmlEngine *, QJSEngine *) { return AuthenticationManager::qmlInstance(); }
};
