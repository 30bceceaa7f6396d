#pragma once

#include "PortalStandIn.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMutex>

#include <atomic>

// A desktop portal for the tests of the Wayland road: the portal of the test session's desktop has
// no global shortcuts backend, and the test session's bus has no portal at all.
namespace FakePortalDetail {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString remoteInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

/** One method call the portal received; D-Bus structures already unpacked into plain values. */
struct PortalCall
{
    QString interface;
    QString member;
    QString path;
    QVariantList arguments;
};

inline QVariant plain(const QVariant &value);

inline QVariantMap plainMap(const QVariantMap &map)
{
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), plain(it.value()));
    return out;
}

/** QDBusArgument and QDBusObjectPath values as strings, lists and maps, so the test can compare them. */
inline QVariant plain(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QVariantMap>())
        return plainMap(value.toMap());
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() == QLatin1String("a(sa{sv})")) {
        QVariantList shortcuts;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id;
            QVariantMap properties;
            argument.beginStructure();
            argument >> id >> properties;
            argument.endStructure();
            shortcuts.append(QVariant(QVariantList {id, plainMap(properties)}));
        }
        argument.endArray();
        return shortcuts;
    }
    if (argument.currentSignature() == QLatin1String("a{sv}")) {
        QVariantMap map;
        argument >> map;
        return plainMap(map);
    }
    return value;
}

/**
 * The desktop portal: GlobalShortcuts, RemoteDesktop and their sessions, answering each request
 * through a Request.Response signal sent before the method's own reply (the stricter order: a
 * client that subscribes only after the reply misses it). Runs on a thread and a connection of its
 * own, because the paste blocks the test's thread while the portal takes its keys.
 */
class FakePortal final : public PortalStandIn
{
public:
    std::atomic<uint> createResponse = 0;
    std::atomic<uint> bindResponse = 0;
    std::atomic<uint> startResponse = 0;

    explicit FakePortal(const QString &service)
        : PortalStandIn(service, service)
    {
        start();
    }
    ~FakePortal() override { stop(); }

    /** The calls of @p member so far, in order. */
    QList<PortalCall> calls(const QString &member) const
    {
        QMutexLocker lock(&m_mutex);
        QList<PortalCall> found;
        for (const PortalCall &call : m_calls)
            if (call.member == member)
                found.append(call);
        return found;
    }
    /** The session handles the portal gave out, in order. */
    QStringList sessions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sessions;
    }

    /** Sends a GlobalShortcuts signal as the portal does. */
    void emitShortcut(const QString &member, const QString &session, const QString &id) const
    {
        emitShortcutFrom(connection(), member, session, id);
    }
    static void emitShortcutFrom(QDBusConnection connection, const QString &member, const QString &session, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, member);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        connection.send(signal);
    }
    /** The desktop ends @p session. */
    void closeSession(const QString &session) const
    {
        QDBusMessage signal = QDBusMessage::createSignal(session, sessionInterface, QStringLiteral("Closed"));
        signal << QVariantMap();
        connection().send(signal);
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        PortalCall call {message.interface(), message.member(), message.path(), {}};
        for (const QVariant &argument : message.arguments())
            call.arguments.append(plain(argument));
        {
            QMutexLocker lock(&m_mutex);
            m_calls.append(call);
        }
        const QVariantMap options = call.arguments.isEmpty() ? QVariantMap() : call.arguments.constLast().toMap();
        const QString request = requestPath(message, options);

        const auto answer = [&](uint response, const QVariantMap &results) {
            connection.send(responseSignal(request, response, results));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            return true;
        };
        if (call.interface == QLatin1String("org.freedesktop.DBus.Properties") && call.member == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
            return true;
        }
        if (call.member == QLatin1String("CreateSession")) {
            const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                        .arg(senderToken(message), options.value(QStringLiteral("session_handle_token")).toString());
            {
                QMutexLocker lock(&m_mutex);
                m_sessions.append(session);
            }
            return answer(createResponse, {{QStringLiteral("session_handle"), session}});
        }
        if (call.member == QLatin1String("BindShortcuts"))
            return answer(bindResponse, {});
        if (call.member == QLatin1String("SelectDevices"))
            return answer(0, {});
        if (call.member == QLatin1String("Start"))
            return answer(startResponse, {{QStringLiteral("devices"), 1u}});
        // NotifyKeyboardKeysym and Session.Close answer with nothing.
        connection.send(message.createReply());
        return true;
    }

private:
    mutable QMutex m_mutex;
    QList<PortalCall> m_calls;
    QStringList m_sessions;
};

} // namespace FakePortalDetail

using FakePortalDetail::FakePortal;
using FakePortalDetail::PortalCall;
