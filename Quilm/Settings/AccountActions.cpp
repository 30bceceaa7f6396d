/*
 * Connects the account row to the sign-in service. The constructor copies the signed-in flag and
 * e-mail address, and follow() refreshes both on sessionChanged, announcing only a value that
 * differs. signIn() never writes that state itself: it reports its outcome through the problem key
 * and signInFinished.
 */
#include "AccountActions.h"

#include "AppLogger.h"
#include "AuthenticationManager.h"

#include <QFuture>

AccountActions::AccountActions(QObject *parent)
    : AccountActions(nullptr, parent)
{
}

AccountActions::AccountActions(AuthenticationManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    AuthenticationManager &service = this->manager();
    m_isAuthenticated = service.isAuthenticated();
    m_userEmail = service.userEmailText();
    connect(&service, &AuthenticationManager::sessionChanged, this, &AccountActions::follow);
}

AuthenticationManager &AccountActions::manager() const
{
    // The QPointer turns null when the given manager is destroyed, and calls then go to the shared
    // one.
    return m_manager ? *m_manager : AuthenticationManager::shared();
}

void AccountActions::follow()
{
    const AuthenticationManager &service = manager();
    const QString email = service.userEmailText();
    // The address is updated before the flag, so a handler of isAuthenticatedChanged already reads
    // the new address.
    if (email != m_userEmail) {
        m_userEmail = email;
        Q_EMIT userEmailChanged();
    }
    if (service.isAuthenticated() != m_isAuthenticated) {
        m_isAuthenticated = service.isAuthenticated();
        qCInfo(AppLogger::general()).noquote()
            << QStringLiteral("[UI] authManager.isAuthenticated changed to: %1").arg(int(m_isAuthenticated));
        Q_EMIT isAuthenticatedChanged();
    }
}

bool AccountActions::isSignInAvailable()
{
    return GoogleSignInClient::isConfigured();
}

void AccountActions::signIn()
{
    qCDebug(AppLogger::general()).noquote() << "[UI] Sign In button tapped";
    setSignInProblem({});
    QPointer<AccountActions> self(this);
    // The manager, not this object, is the continuation's context, so the outcome is logged even
    // if the row is gone by then; the guarded pointer protects the rest.
    manager().signInWithGoogle().then(&manager(), [self](const GoogleSignInResult &result) {
        if (result.ok())
            qCInfo(AppLogger::general()).noquote() << "[UI] Sign in completed successfully";
        else
            qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ [UI] Sign in failed: %1").arg(result.error.message);
        if (!self)
            return;
        // Set before signInFinished, so its handlers can read the reason.
        self->setSignInProblem(result.ok() ? QString() : result.error.textKey());
        Q_EMIT self->signInFinished(result.ok());
    });
}

void AccountActions::setSignInProblem(const QString &key)
{
    if (key == m_signInProblem)
        return;
    m_signInProblem = key;
    Q_EMIT signInProblemChanged();
}

void AccountActions::signOut()
{
    (void)manager().signOut();
}
