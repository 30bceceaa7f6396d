/*
 * Carries out one portal call whose real answer comes later as a D-Bus signal. The constructor
 * makes a token, subscribes to the path derived from it and sends the call; the call's reply then
 * either confirms that path, moves the subscription to another, or reports an error. Both the
 * signal and a failed call end in finish(), which lets the first outcome through and drops the
 * rest.
 */
#include "PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>

#include <atomic>

QString PortalRequest::newToken(const QString &purpose)
{
    // The pre-increment makes the first token end in 1, as in "quilm_createsession_1"; the counter
    // is shared by requests and sessions, so no two tokens in a run collide until it wraps.
    static std::atomic<uint> counter {0};
    return QStringLiteral("quilm_%1_%2").arg(purpose).arg(++counter);
}

QString PortalRequest::handlePath(const QDBusConnection &bus, const QString &kind, const QString &token)
{
    // ":1.42" becomes "1_42", as the portal documents for request and session handles.
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    // Object path elements allow only letters, digits and underscores. Kind "request" and token
    // "quilm_start_3" give "/org/freedesktop/portal/desktop/request/1_42/quilm_start_3".
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
}

PortalRequest::PortalRequest(const QDBusConnection &bus, const QString &service, const QString &interface,
                             const QString &method, QVariantList arguments, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
{
    const QString token = newToken(method.toLower());
    // The options are taken off the end, given the token and put back, so the argument order the
    // method expects is kept.
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    listen(handlePath(m_bus, QStringLiteral("request"), token));

    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(portalPath), interface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
        reply->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> handle = *reply;
        if (handle.isError()) {
            // Callers tell a failed call by a non-empty error, so the error's name steps in when
            // it has no message.
            finish(Ended, {}, handle.error().message().isEmpty() ? handle.error().name() : handle.error().message());
            return;
        }
        // Portals older than the handle_token convention choose the path themselves.
        if (!m_done && handle.value().path() != m_path) {
            unlisten();
            listen(handle.value().path());
        }
    });
}

PortalRequest::~PortalRequest()
{
    unlisten();
}

void PortalRequest::listen(const QString &path)
{
    m_path = path;
    m_bus.connect(m_service, m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                  SLOT(handleResponse(uint, QVariantMap)));
}

void PortalRequest::unlisten()
{
    if (m_path.isEmpty())
        return;
    m_bus.disconnect(m_service, m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                     SLOT(handleResponse(uint, QVariantMap)));
    m_path.clear();
}

void PortalRequest::handleResponse(uint response, const QVariantMap &results)
{
    finish(response, results, QString());
}

void PortalRequest::finish(uint response, const QVariantMap &results, const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    // Unsubscribed before the signal goes out, as a receiver may schedule this object for
    // deletion.
    unlisten();
    emit finished(response, results, error);
}

QString portalSessionHandle(const QVariantMap &results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // toString() does not convert an object path, so that type is unpacked by hand. A missing
    // handle comes back as an empty string, which callers treat as failure.
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}
