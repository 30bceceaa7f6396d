#pragma once

#include "PortalStandIn.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QTimer>

// A desktop portal with a file chooser, for the tests of the desktop's own file dialog: the test
// session's bus has no portal, and a real one would wait for a person to pick a file.
namespace FakeFileChooserDetail {

/** One OpenFile call as the portal received it, its D-Bus structures unpacked into plain values. */
struct OpenFileCall
{
    QString parentWindow;
    QString title;
    QVariantMap options;
};

/** The current filter, (sa(us)), as one [name, rules] list. */
inline QVariantList plainFilter(const QDBusArgument &argument)
{
    QString name;
    QVariantList rules;
    argument.beginStructure();
    argument >> name;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint kind = 0;
        QString pattern;
        argument.beginStructure();
        argument >> kind >> pattern;
        argument.endStructure();
        rules.append(QVariant(QVariantList {kind, pattern}));
    }
    argument.endArray();
    argument.endStructure();
    return {name, rules};
}

/** The filters, a(sa(us)), as [name, rules] lists. */
inline QVariantList plainFilters(const QDBusArgument &argument)
{
    QVariantList filters;
    argument.beginArray();
    while (!argument.atEnd())
        filters.append(QVariant(plainFilter(argument)));
    argument.endArray();
    return filters;
}

inline QVariantMap plainOptions(const QVariantMap &options)
{
    QVariantMap out;
    for (auto it = options.begin(); it != options.end(); ++it) {
        QVariant value = it.value();
        if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument argument = value.value<QDBusArgument>();
            if (argument.currentSignature() == QLatin1String("a(sa(us))"))
                value = plainFilters(argument);
            else if (argument.currentSignature() == QLatin1String("(sa(us))"))
                value = plainFilter(argument);
        }
        out.insert(it.key(), value);
    }
    return out;
}

/**
 * The portal's FileChooser.OpenFile: replies with the request's handle, then, as a person would a
 * moment later, sends the Response the test chose (the files, a cancel, or the portal's own
 * failure). With failWith set, the call itself fails with that D-Bus error instead, as a portal
 * without a file chooser backend does. Runs on a thread and a connection of its own.
 */
class FakeFileChooserPortal final : public PortalStandIn
{
public:
    explicit FakeFileChooserPortal(const QString &service)
        : PortalStandIn(service, QStringLiteral("filechooser-") + service)
    {
        start();
    }
    ~FakeFileChooserPortal() override { stop(); }

    /** What the next OpenFile answers: the response code and the chosen files' URIs. */
    void answer(uint response, const QStringList &uris = {})
    {
        QMutexLocker lock(&m_mutex);
        m_response = response;
        m_uris = uris;
        m_error.clear();
    }
    /** The next OpenFile fails with the D-Bus error @p name. */
    void failWith(const QString &name)
    {
        QMutexLocker lock(&m_mutex);
        m_error = name;
    }

    QList<OpenFileCall> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.portal.FileChooser") || message.member() != QLatin1String("OpenFile")
            || message.arguments().size() != 3) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such method")));
            return true;
        }
        const QVariantMap options = plainOptions(qdbus_cast<QVariantMap>(message.arguments().at(2)));
        uint response = 0;
        QStringList uris;
        QString error;
        {
            QMutexLocker lock(&m_mutex);
            m_calls.append({message.arguments().at(0).toString(), message.arguments().at(1).toString(), options});
            response = m_response;
            uris = m_uris;
            error = m_error;
        }
        if (!error.isEmpty()) {
            connection.send(message.createErrorReply(error, QStringLiteral("The portal has no file chooser")));
            return true;
        }
        const QString request = requestPath(message, options);
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // The person picks a little later (timed on the portal's own thread).
        QMetaObject::invokeMethod(this, [this, connection, request, response, uris] {
            QTimer::singleShot(300, this, [connection, request, response, uris] {
                QVariantMap results;
                if (response == 0)
                    results.insert(QStringLiteral("uris"), uris);
                QDBusConnection(connection).send(responseSignal(request, response, results));
            });
        }, Qt::QueuedConnection);
        return true;
    }

private:
    mutable QMutex m_mutex;
    uint m_response = 0;
    QStringList m_uris;
    QString m_error;
    QList<OpenFileCall> m_calls;
};

} // namespace FakeFileChooserDetail

using FakeFileChooserDetail::FakeFileChooserPortal;
using FakeFileChooserDetail::OpenFileCall;
