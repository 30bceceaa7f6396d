#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class AuthenticationManager;
#include "CalendarService.h"

/**
 * @brief The connect and disconnect flows of the calendar connection views. The system calendar
 * connects through the calendar service; Google Calendar through the sign-in, after which "google"
 * is recorded as connected; disconnecting it also removes its grant (the stored tokens) unless the
 * account is signed in with Google. Holds the two "connection under way" flags and why the last
 * Google connection of these views failed (until the next one starts).
 */
class CalendarConnections : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isConnectingApple READ isConnectingApple NOTIFY isConnectingChanged)
    Q_PROPERTY(bool isConnectingGoogle READ isConnectingGoogle NOTIFY isConnectingChanged)
    /** @brief This build has a Google client, so Google Calendar can be connected; else it is not offered. */
    Q_PROPERTY(bool isGoogleAvailable READ isGoogleAvailable CONSTANT)
    /** @brief The string-table key of why the last Google connection failed; empty when it did not. */
    Q_PROPERTY(QString googleProblem READ googleProblem NOTIFY googleProblemChanged)

public:
    explicit CalendarConnections(QObject *parent = nullptr);

    [[nodiscard]] bool isConnectingApple() const { return m_isConnectingApple; }
    [[nodiscard]] bool isConnectingGoogle() const { return m_isConnectingGoogle; }
    [[nodiscard]] static bool isGoogleAvailable();
    [[nodiscard]] QString googleProblem() const { return m_googleProblem; }
    void setService(CalendarService *service) { m_service = service; }
    void setAuthentication(AuthenticationManager *authentication) { m_authentication = authentication; }

    Q_INVOKABLE void connectAppleCalendar();
    Q_INVOKABLE void connectGoogleCalendar();
    Q_INVOKABLE void disconnectProvider(const QString &providerId);
    /** @brief "System calendars", "1 calendar" or "n calendars" (fixed English, as the popover shows it). */
    [[nodiscard]] Q_INVOKABLE static QString systemDescription(int calendarCount);
    /** @brief The bundled symbol of a provider: the system calendar's own, the lettered disc for any other. */
    [[nodiscard]] Q_INVOKABLE static QString symbolOf(const QString &providerId);

signals:
    void isConnectingChanged();
    void googleProblemChanged();
    /** @brief A connect flow ended. */
    void flowFinished();

private:
    [[nodiscard]] CalendarService &service() const;
    void setGoogleProblem(const QString &key);

    QPointer<CalendarService> m_service;
    AuthenticationManager *m_authentication = nullptr;
    bool m_isConnectingApple = false;
    bool m_isConnectingGoogle = false;
    QString m_googleProblem;
};
