#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariantMap>

/**
 * What the tests' stand-ins for the desktop portal share: a connection of their own to the session
 * bus, the object tree under /org/freedesktop/portal, the portal's bus name, and a thread of their
 * own, so a test whose thread blocks on the portal still gets its answers. A stand-in answers in
 * handleMessage(); it calls start() at the end of its constructor, once it is whole, and stop() first
 * thing in its destructor, since the bus may call handleMessage() at any moment in between.
 */
class PortalStandIn : public QDBusVirtualObject
{
public:
    ~PortalStandIn() override { stop(); }

    /** @brief Whether the object tree and the bus name were both taken. */
    [[nodiscard]] bool registered() const { return m_registered; }

    QString introspect(const QString &) const override { return QString(); }

protected:
    /** @p service is the bus name to take, @p connectionName the name of the connection of its own. */
    PortalStandIn(const QString &service, const QString &connectionName)
        : m_service(service)
        , m_connectionName(connectionName)
        , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }

    /** Registers the object tree, moves to the portal's thread and takes the bus name. */
    void start()
    {
        m_registered = m_connection.registerVirtualObject(objectTree(), this, QDBusConnection::SubPath);
        m_thread.start();
        moveToThread(&m_thread);
        m_registered = m_registered && m_connection.registerService(m_service);
    }
    /** Leaves the bus and ends the thread; nothing reaches handleMessage() afterwards. */
    void stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        m_connection.unregisterService(m_service);
        m_connection.unregisterObject(objectTree(), QDBusConnection::UnregisterTree);
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    [[nodiscard]] const QDBusConnection &connection() const { return m_connection; }

    /** The caller's unique name as the portal writes it in object paths (":1.42" as "1_42"). */
    static QString senderToken(const QDBusMessage &message)
    {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return sender;
    }
    /** The Request object a call answers through: the caller's name and the handle_token of its @p options. */
    static QString requestPath(const QDBusMessage &message, const QVariantMap &options)
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(senderToken(message), options.value(QStringLiteral("handle_token")).toString());
    }
    /** The Request.Response signal at @p path with @p response (0 success, 1 cancelled, 2 failed) and @p results. */
    static QDBusMessage responseSignal(const QString &path, uint response, const QVariantMap &results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        return signal;
    }

private:
    static QString objectTree() { return QStringLiteral("/org/freedesktop/portal"); }

    QString m_service;
    QString m_connectionName;
    QDBusConnection m_connection;
    QThread m_thread;
    bool m_registered = false;
    bool m_stopped = false;
};
