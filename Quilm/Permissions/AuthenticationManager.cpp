/*
 * Keeps the signed-in account and the Google grant as two pieces of state: the session fields,
 * mirrored in the settings, and m_googleUser, whose tokens go to the keychain. Construction reads
 * only the session back; a later restoreGoogleSignIn() turns the stored refresh token into a live
 * user or marks the account as needing renewal. Interactive sign-in, calendar consent and renewal
 * go through the client and continue in callbacks that update the fields first, then emit
 * sessionChanged and then write storage. A single-shot timer and a network watcher repeat a
 * renewal that failed on the network.
 */
#include "AuthenticationManager.h"

#include "AnalyticsManager.h"
#include "AppLogger.h"
#include "KeychainManager.h"
#include "SettingsManager.h"

#include <QJSEngine>
#include <QNetworkInformation>

namespace {

std::optional<QString> storedText(const char *key)
{
    // A value that is not held as a QString, such as an invalid QVariant, reads as absent instead
    // of being converted. An empty string still counts as present.
    const QVariant value = SettingsManager::shared().value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void storeText(const char *key, const std::optional<QString> &value)
{
    // Absence is written by removing the key, because storedText() would read an empty string back
    // as a present value.
    if (value)
        SettingsManager::shared().setValue(QLatin1String(key), *value);
    else
        SettingsManager::shared().remove(QLatin1String(key));
}

} // namespace

const QStringList &AuthenticationManager::calendarScopes()
{
    static const QStringList scopes {QStringLiteral("https://www.googleapis.com/auth/calendar.readonly"),
                                     QStringLiteral("https://www.googleapis.com/auth/calendar.events.readonly")};
    return scopes;
}

AuthenticationManager::AuthenticationManager(GoogleSignInClient &client, KeychainManager &keychain, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_keychain(keychain)
{
    // Each failed renewal schedules the next one itself with a longer wait; a repeating timer
    // could fire again while a renewal is still running.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { restoreGoogleSignIn(); });
    restoreSession();
}

std::optional<QString> AuthenticationManager::signedInEmail() const
{
    // The e-mail field survives a refused renewal, which clears only the flag, so the flag has to
    // be tested first.
    if (!m_isAuthenticated)
        return std::nullopt;
    return m_userEmail;
}

void AuthenticationManager::scheduleRestoreRetry()
{
    watchNetwork();
    m_retryTimer.start(m_retryIntervalMs);
    // This sets the wait for the next failure; the current one has already started. With the
    // default of 30 s the waits run 30, 60, 120, 240, 480 and then 600 s for as long as the
    // failures go on.
    m_retryIntervalMs = std::min(m_retryIntervalMs * 2, 10 * 60 * 1000);
}

void AuthenticationManager::watchNetwork()
{
    if (m_watchingNetwork)
        return;
    // Set before the backend is tried, so a system without one is asked only once and relies on
    // the timer alone. It also keeps later failures from connecting the handler again.
    m_watchingNetwork = true;
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance())
        return;
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                // Acts only while a retry is waiting, so an ordinary network change starts no
                // renewal. The timer is stopped first, otherwise the same wait would fire a second
                // one. The doubled interval stays until a renewal succeeds.
                if (m_retryTimer.isActive() && reachability == QNetworkInformation::Reachability::Online) {
                    m_retryTimer.stop();
                    restoreGoogleSignIn();
                }
            });
}

bool AuthenticationManager::hasGoogleCalendarAccess() const
{
    // After a start this stays false until a renewal or an interactive request has filled
    // m_googleUser, even if the account already counts as signed in.
    if (!m_googleUser)
        return false;
    for (const QString &scope : calendarScopes()) {
        if (m_googleUser->grantedScopes.contains(scope))
            return true;
    }
    return false;
}

QString AuthenticationManager::authProviderText() const
{
    // The enum has a single value, so being set decides the text. saveSession() writes this text
    // and restoreSession() compares against it, so changing it would orphan stored sessions.
    return m_authProvider ? QStringLiteral("google") : QString();
}

void AuthenticationManager::restoreSession()
{
    const std::optional<QString> provider = storedText(providerKey);
    // Only Google sign-in exists here; any other stored provider leaves the keys alone.
    if (!provider || *provider != QLatin1String("google"))
        return;
    m_authProvider = AuthProvider::Google;
    m_userIdentifier = storedText(userIdKey);
    m_userEmail = storedText(emailKey);
    m_userName = storedText(nameKey);
    // The stored session counts at once, before Google has been asked. Without a user id the
    // provider still stays set, so restoreGoogleSignIn() tries to renew although nobody counts as
    // signed in.
    m_isAuthenticated = m_userIdentifier.has_value();
}

bool AuthenticationManager::grantInUse() const
{
    // The provider is tested rather than m_isAuthenticated, so the tokens of an account that needs
    // renewal still count as used. Calling an empty std::function throws, hence the check before
    // the call.
    return m_authProvider == AuthProvider::Google || (m_calendarConnected && m_calendarConnected());
}

QFuture<void> AuthenticationManager::removeGoogleTokens()
{
    // Both removals are issued before either answer is awaited; the combined future finishes after
    // both and drops their results.
    QList<QFuture<void>> removals {m_keychain.remove(QLatin1String(accessTokenKey)),
                                   m_keychain.remove(QLatin1String(refreshTokenKey))};
    return QtFuture::whenAll(removals.begin(), removals.end()).then([](const QList<QFuture<void>> &) {});
}

QFuture<void> AuthenticationManager::forgetCalendarGrant()
{
    if (m_authProvider == AuthProvider::Google)
        return QtFuture::makeReadyFuture();
    m_retryTimer.stop();
    // Also clears the client's current user, so the next connectGoogleCalendar() starts a plain
    // sign-in instead of adding scopes to a forgotten user.
    m_client.signOut();
    // Read before the reset, because only a real change of m_googleUser alters
    // hasGoogleCalendarAccess and deserves the signal.
    const bool hadUser = m_googleUser.has_value();
    m_googleUser.reset();
    if (hadUser)
        emit sessionChanged();
    qCInfo(AppLogger::general()).noquote() << "Google Calendar grant removed";
    return removeGoogleTokens();
}

QFuture<void> AuthenticationManager::restoreGoogleSignIn()
{
    if (!grantInUse()) {
        // Neither the account nor the calendar uses Google: nothing goes to Google, and tokens an
        // earlier run left behind are removed.
        qCDebug(AppLogger::general()).noquote() << "No Google session to restore: Google is not connected";
        return removeGoogleTokens();
    }
    // The first step returns a future of its own, and unwrap() flattens it so that the second step
    // receives the result itself. A missing token becomes an empty string, which the client
    // answers with NoPreviousSignIn. Passing this as context runs the steps on this object's
    // thread.
    return m_keychain.retrieve(QLatin1String(refreshTokenKey))
        .then(this, [this](const std::optional<QString> &refreshToken) {
            return m_client.restorePreviousSignIn(refreshToken.value_or(QString()));
        })
        .unwrap()
        .then(this, [this](const GoogleSignInResult &result) {
            if (!result.ok()) {
                // The grant is checked again because the answer comes later: the user may have
                // signed out or disconnected the calendar meanwhile, and then no retry is wanted.
                if (result.error.kind == GoogleSignInError::Kind::Network && grantInUse()) {
                    // Offline is not a refusal: the account stays and the renewal is tried again.
                    qCInfo(AppLogger::general()).noquote() << "Google session renewal deferred: the network cannot be reached";
                    scheduleRestoreRetry();
                    return;
                }
                qCDebug(AppLogger::general()).noquote() << "No Google session to restore:" << result.error.message;
                // A session that cannot be renewed must not pass for a signed-in account.
                if (m_authProvider == AuthProvider::Google) {
                    // Provider and identity stay in memory and in the settings, so the account can
                    // still be shown and the next start tries to renew it again.
                    m_isAuthenticated = false;
                    m_needsRenewal = true;
                    emit sessionChanged();
                }
                return;
            }
            m_retryTimer.stop();
            // A later outage starts again with the first wait instead of the doubled one.
            m_retryIntervalMs = m_firstRetryIntervalMs;
            m_googleUser = result.user;
            // With only the calendar connected, the user is kept for its tokens but must not
            // become the signed-in account.
            if (m_authProvider == AuthProvider::Google) {
                applyUser(*result.user);
                m_isAuthenticated = true;
                m_needsRenewal = false;
            }
            emit sessionChanged();
            saveGoogleTokens(*result.user);
            qCDebug(AppLogger::general()).noquote() << "Restored Google session";
        });
}

QFuture<GoogleSignInResult> AuthenticationManager::signInWithGoogle()
{
    qCDebug(AppLogger::general()).noquote() << "[AUTH] signInWithGoogle started";
    qCDebug(AppLogger::general()).noquote() << "[AUTH] Opening the browser for Google sign-in...";
    setSigningIn(true);
    return m_client.signIn().then(this, [this](const GoogleSignInResult &result) {
        setSigningIn(false);
        // A failed or cancelled attempt leaves the existing session and its stored tokens as they
        // were.
        if (!result.ok())
            return result;
        qCDebug(AppLogger::general()).noquote() << "[AUTH] Google sign-in returned, updating state";
        // A waiting renewal would only fetch again what this sign-in has just delivered.
        m_retryTimer.stop();
        m_googleUser = result.user;
        applyUser(*result.user);
        m_authProvider = AuthProvider::Google;
        m_isAuthenticated = true;
        m_needsRenewal = false;
        emit sessionChanged();
        qCInfo(AppLogger::general()).noquote()
            << QStringLiteral("[AUTH] State updated: isAuthenticated=%1, email=%2").arg(int(m_isAuthenticated)).arg(maskedEmail(m_userEmail));
        saveSession();
        // Kept so that the next start can renew the sign-in without the browser.
        saveGoogleTokens(*result.user);
        if (m_userIdentifier)
            AnalyticsManager::shared().identify(*m_userIdentifier, m_userEmail);
        qCInfo(AppLogger::general()).noquote() << "[AUTH] Signed in with Google:" << m_userIdentifier.value_or(QStringLiteral("unknown"));
        return result;
    });
}

QFuture<GoogleSignInResult> AuthenticationManager::connectGoogleCalendar()
{
    // Taken before the request, because a successful answer sets the client's user and the two
    // cases could no longer be told apart in the log below.
    const bool existingUser = m_client.currentUser().has_value();
    setSigningIn(true);
    QFuture<GoogleSignInResult> consent;
    if (existingUser) {
        qCInfo(AppLogger::general()).noquote() << "Requesting calendar scopes for existing user...";
        consent = m_client.addScopes(calendarScopes());
    } else {
        qCInfo(AppLogger::general()).noquote() << "Signing in with calendar scopes...";
        consent = m_client.signIn(calendarScopes());
    }
    return consent.then(this, [this, existingUser](const GoogleSignInResult &result) {
        setSigningIn(false);
        if (!result.ok())
            return result;
        // Provider and account fields are left alone: connecting a calendar signs nobody in, even
        // when a different Google account was chosen in the browser.
        m_googleUser = result.user;
        emit sessionChanged();
        saveGoogleTokens(*result.user);
        qCInfo(AppLogger::general()).noquote() << (existingUser ? "Calendar scopes granted" : "Signed in with calendar access");
        AnalyticsManager::shared().track(AnalyticsEvent::calendarConnected, {{QStringLiteral("provider"), QStringLiteral("google")}});
        return result;
    });
}

QFuture<void> AuthenticationManager::signOut()
{
    m_retryTimer.stop();
    m_client.signOut();
    // Every field is cleared before sessionChanged goes out, so listeners do not see a half-ended
    // session.
    m_googleUser.reset();
    m_isAuthenticated = false;
    m_authProvider.reset();
    m_userIdentifier.reset();
    m_userEmail.reset();
    m_userName.reset();
    m_needsRenewal = false;
    clearSession();
    emit sessionChanged();
    AnalyticsManager::shared().logout();
    // Tokens left behind after sign-out would still open the account's calendar.
    qCInfo(AppLogger::general()).noquote() << "Signed out";
    return removeGoogleTokens();
}

void AuthenticationManager::saveSession()
{
    // Signed out, authProviderText() is an empty string; passing nullopt instead removes the key.
    storeText(providerKey, m_authProvider ? std::optional<QString>(authProviderText()) : std::nullopt);
    storeText(userIdKey, m_userIdentifier);
    storeText(emailKey, m_userEmail);
    storeText(nameKey, m_userName);
}

void AuthenticationManager::clearSession()
{
    for (const char *key : {providerKey, userIdKey, emailKey, nameKey})
        SettingsManager::shared().remove(QLatin1String(key));
}

QFuture<void> AuthenticationManager::saveGoogleTokens(const GoogleUser &user)
{
    // Failures are logged by the keychain and otherwise ignored; the second store still runs.
    QList<QFuture<std::optional<KeychainError>>> stores {m_keychain.store(user.accessToken, QLatin1String(accessTokenKey)),
                                                         m_keychain.store(user.refreshToken, QLatin1String(refreshTokenKey))};
    // The future tells when both writes have ended, not whether they worked.
    return QtFuture::whenAll(stores.begin(), stores.end()).then([](const QList<QFuture<std::optional<KeychainError>>> &) {});
}

void AuthenticationManager::requestGoogleSignIn()
{
    // This runs after the continuation inside signInWithGoogle(), so the sign-in count is already
    // lowered when the failure is announced. A sign-in replaced by a newer one is announced too.
    signInWithGoogle().then(this, [this](const GoogleSignInResult &result) {
        if (!result.ok())
            emit authenticationFailed(result.error.message);
    });
}

void AuthenticationManager::requestCalendarAccess()
{
    connectGoogleCalendar().then(this, [this](const GoogleSignInResult &result) {
        if (!result.ok())
            emit authenticationFailed(result.error.message);
    });
}

void AuthenticationManager::requestSignOut()
{
    // Dropping the future does not stop the token removal, which has already been issued.
    signOut();
}

QString AuthenticationManager::maskedEmail(const std::optional<QString> &email)
{
    if (!email)
        return QStringLiteral("nil");
    const qsizetype at = email->indexOf(QLatin1Char('@'));
    if (at <= 0)
        return QStringLiteral("***");
    return email->left(1) + QStringLiteral("***") + email->mid(at);
}

void AuthenticationManager::applyUser(const GoogleUser &user)
{
    // All three are overwritten even when e-mail or name is absent, so nothing of a previous
    // account remains beside the new id.
    m_userIdentifier = user.userID;
    m_userEmail = user.email;
    m_userName = user.name;
}

void AuthenticationManager::setSigningIn(bool signingIn)
{
    const bool before = isSigningIn();
    // A count, not a flag: starting a second sign-in cancels the first, whose answer would
    // otherwise clear the state of the second. Going 1, 2, 1 emits nothing; only 0 to 1 and 1 to 0
    // do. Each call with true needs exactly one with false.
    m_signingIn += signingIn ? 1 : -1;
    if (before != isSigningIn())
        emit isSigningInChanged();
}

AuthenticationManager *AuthenticationManager::makeShared()
{
    // Both services are held by reference, so they have to outlive this object.
    return new AuthenticationManager(GoogleSignInClient::shared(), KeychainManager::shared());
}
