/*
 * Runs the connect and disconnect flows on the calendar service and the authentication manager,
 * taking the shared instances unless others were set. Each connect flow raises its flag, starts an
 * asynchronous request and ends in a continuation that lowers the flag and then emits
 * flowFinished(). The continuations are bound to this object, so they do not run once it has been
 * destroyed.
 */
#include "CalendarConnections.h"

#include "AppLogger.h"
#include "AuthenticationManager.h"
#include "CalendarService.h"

CalendarConnections::CalendarConnections(QObject *parent)
    : QObject(parent)
{
}

// The set service is held in a QPointer, so the shared one takes over if it is destroyed. The
// authentication manager is a plain pointer and must outlive its use here.
CalendarService &CalendarConnections::service() const
{
    return m_service ? *m_service : CalendarService::shared();
}

bool CalendarConnections::isGoogleAvailable()
{
    return GoogleSignInClient::isConfigured();
}

void CalendarConnections::connectAppleCalendar()
{
    m_isConnectingApple = true;
    emit isConnectingChanged();
    // The result is ignored: a refused connection ends the flow just as a successful one does.
    service().connectProvider(QStringLiteral("apple")).then(this, [this](bool) {
        m_isConnectingApple = false;
        emit isConnectingChanged();
        emit flowFinished();
    });
}

void CalendarConnections::connectGoogleCalendar()
{
    m_isConnectingGoogle = true;
    emit isConnectingChanged();
    // Clears the previous failure first, so it is not shown while the new attempt runs.
    setGoogleProblem({});
    AuthenticationManager &authentication = m_authentication ? *m_authentication : AuthenticationManager::shared();
    authentication.connectGoogleCalendar().then(this, [this](const GoogleSignInResult &result) {
        // Recorded before flowFinished() is emitted, so its receivers already find the provider
        // marked as connected.
        if (result.ok())
            service().markConnected(QStringLiteral("google"));
        else
            qCWarning(AppLogger::general()).noquote() << "Failed to connect Google Calendar:" << result.error.message;
        // Keeps the string-table key for the view to look up; the message itself goes only to the
        // log.
        setGoogleProblem(result.ok() ? QString() : result.error.textKey());
        m_isConnectingGoogle = false;
        emit isConnectingChanged();
        emit flowFinished();
    });
}

void CalendarConnections::setGoogleProblem(const QString &key)
{
    if (key == m_googleProblem)
        return;
    m_googleProblem = key;
    emit googleProblemChanged();
}

void CalendarConnections::disconnectProvider(const QString &providerId)
{
    service().disconnectProvider(providerId);
    // The grant was made for the calendar: it goes with it, unless the account signed in with it.
    if (providerId == QLatin1String("google"))
        (m_authentication ? *m_authentication : AuthenticationManager::shared()).forgetCalendarGrant();
}

QString CalendarConnections::symbolOf(const QString &providerId)
{
    const bool systemCalendar = providerId == QLatin1String("apple");
    return systemCalendar ? QStringLiteral("apple.logo") : QStringLiteral("g.circle.fill");
}

QString CalendarConnections::systemDescription(int calendarCount)
{
    if (calendarCount == 0)
        return QStringLiteral("System calendars");
    return QStringLiteral("%1 %2").arg(calendarCount).arg(calendarCount == 1 ? QStringLiteral("calendar") : QStringLiteral("calendars"));
}
