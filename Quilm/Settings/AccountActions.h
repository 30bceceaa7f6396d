#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AuthenticationManager;

/**
 * @brief What the account row of the settings page does: starts the Google sign-in, signs out,
 * and logs the user's actions and every change of the signed-in state while the row exists.
 * The state itself is the sign-in service's; a failed sign-in it started is told in the row
 * (signInProblem) until the next sign-in starts.
 * GUI thread only.
 */
class AccountActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The service's isAuthenticated. */
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    /** @brief The service's e-mail address of the user; empty when unknown. */
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    /** @brief This build can sign in with Google (it has an OAuth client); else no button is offered. */
    Q_PROPERTY(bool isSignInAvailable READ isSignInAvailable CONSTANT)
    /** @brief The string-table key of why the last sign-in of this row failed; empty when it did not. */
    Q_PROPERTY(QString signInProblem READ signInProblem NOTIFY signInProblemChanged)

public:
    /** @brief Acts on the shared sign-in service. */
    explicit AccountActions(QObject *parent = nullptr);
    /** @brief Acts on @p manager (tests). */
    explicit AccountActions(AuthenticationManager *manager, QObject *parent = nullptr);

    [[nodiscard]] bool isAuthenticated() const { return m_isAuthenticated; }
    [[nodiscard]] QString userEmail() const { return m_userEmail; }
    [[nodiscard]] static bool isSignInAvailable();
    [[nodiscard]] QString signInProblem() const { return m_signInProblem; }

    /** @brief The sign-in button: starts an interactive Google sign-in (not serialised). */
    Q_INVOKABLE void signIn();
    /** @brief The confirmed sign-out. */
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void isAuthenticatedChanged();
    void userEmailChanged();
    void signInProblemChanged();
    /** @brief A sign-in this row started has ended. */
    void signInFinished(bool ok);

private:
    AuthenticationManager &manager() const;
    void follow();
    void setSignInProblem(const QString &key);

    QPointer<AuthenticationManager> m_manager;
    bool m_isAuthenticated = false;
    QString m_userEmail;
    QString m_signInProblem;
};
