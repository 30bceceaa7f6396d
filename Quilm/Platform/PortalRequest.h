#pragma once

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>

/**
 * @brief One call to a desktop portal method that answers through an org.freedesktop.portal.Request
 * object: subscribes to the Response signal on the request path the portal will use (derived from
 * our unique bus name and a handle_token) before calling, so an answer that comes before the call's
 * own reply is not lost, then reports the answer once through finished(). Only the portal's service
 * is heard. Deleting the object drops the subscription and any later answer.
 */
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    /** @brief Response codes of the portal's Request interface. */
    enum Response : uint { Success = 0, Cancelled = 1, Ended = 2 };

    /** @brief A fresh token, a valid object path element; @p purpose keeps them readable in bus logs. */
    [[nodiscard]] static QString newToken(const QString &purpose);
    /** @brief The path the portal gives a request or session of this connection with @p token. */
    [[nodiscard]] static QString handlePath(const QDBusConnection &bus, const QString &kind, const QString &token);
    /** @brief The portal's object on its service. */
    static constexpr const char *portalPath = "/org/freedesktop/portal/desktop";

    /**
     * @brief Calls @p method of @p interface on @p service with @p arguments; the last argument must be
     * the options vardict, into which handle_token is put.
     */
    PortalRequest(const QDBusConnection &bus, const QString &service, const QString &interface, const QString &method,
                  QVariantList arguments, QObject *parent = nullptr);
    ~PortalRequest() override;

Q_SIGNALS:
    /**
     * @brief The portal answered with @p response and @p results; a failed call gives @p response
     * Ended with @p error set (the bus error's text).
     */
    void finished(uint response, const QVariantMap &results, const QString &error);

private Q_SLOTS:
    void handleResponse(uint response, const QVariantMap &results);

private:
    void listen(const QString &path);
    void unlisten();
    void finish(uint response, const QVariantMap &results, const QString &error);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    bool m_done = false;
};

/** @brief A session handle from a portal's results: a string in most portals, an object path in some. */
[[nodiscard]] QString portalSessionHandle(const QVariantMap &results);

/** @brief The D-Bus interface of a portal session (closing it ends the session). */
inline const QString portalSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
