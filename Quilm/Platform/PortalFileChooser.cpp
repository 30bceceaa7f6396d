#include "PortalFileChooser.h"

#include "PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>

namespace {

const QString fileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");

/** @brief One rule of a filter, (us): 0 a glob, 1 a MIME type. */
struct FilterRule
{
    uint kind = 0;
    QString pattern;
};

/** @brief One filter of OpenFile's "filters" option, (sa(us)). */
struct FilterEntry
{
    QString name;
    QList<FilterRule> rules;
};

QDBusArgument &operator<<(QDBusArgument &argument, const FilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const FilterEntry &entry)
{
    argument.beginStructure();
    argument << entry.name << entry.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FilterEntry &entry)
{
    argument.beginStructure();
    argument >> entry.name >> entry.rules;
    argument.endStructure();
    return argument;
}

FilterEntry entryFor(const PortalFileChooser::Filter &filter)
{
    FilterEntry entry {filter.name, {}};
    for (const QString &glob : filter.globs)
        entry.rules.append({0, glob});
    for (const QString &type : filter.mimeTypes)
        entry.rules.append({1, type});
    return entry;
}

/** @brief The "uris" result: a string list, or still an unread array when the bus left it so. */
QStringList urisOf(const QVariantMap &results)
{
    const QVariant uris = results.value(QStringLiteral("uris"));
    if (uris.metaType() == QMetaType::fromType<QDBusArgument>()) {
        QStringList list;
        uris.value<QDBusArgument>() >> list;
        return list;
    }
    return uris.toStringList();
}

} // namespace

Q_DECLARE_METATYPE(FilterRule)
Q_DECLARE_METATYPE(FilterEntry)

PortalFileChooser::PortalFileChooser(const QString &service, QObject *parent)
    : PortalFileChooser(QDBusConnection::sessionBus(), service, parent)
{
}

PortalFileChooser::PortalFileChooser(const QDBusConnection &bus, const QString &service, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
{
    qDBusRegisterMetaType<FilterRule>();
    qDBusRegisterMetaType<QList<FilterRule>>();
    qDBusRegisterMetaType<FilterEntry>();
    qDBusRegisterMetaType<QList<FilterEntry>>();
}

PortalFileChooser::~PortalFileChooser() = default;

QString PortalFileChooser::parentWindow(const QString &platformName, quintptr windowId)
{
    if (platformName != QLatin1String("xcb") || windowId == 0)
        return QString();
    return QStringLiteral("x11:%1").arg(windowId, 0, 16);
}

bool PortalFileChooser::openFile(const Request &request)
{
    if (isOpen())
        return false;
    QVariantMap options;
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("multiple"), request.multiple);
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    if (!request.filters.isEmpty()) {
        QList<FilterEntry> filters;
        for (const Filter &filter : request.filters)
            filters.append(entryFor(filter));
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.constFirst()));
    }
    // The folder is a byte string ending in a zero, as the file system names it.
    if (!request.currentFolder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(request.currentFolder) + '\0');

    if (m_bus.isConnected()) {
        m_request = new PortalRequest(m_bus, m_service, fileChooser, QStringLiteral("OpenFile"),
                                      {request.parentWindow, request.title, options}, this);
        connect(m_request, &PortalRequest::finished, this, &PortalFileChooser::answered);
        return true;
    }
    // No session bus at all: answered after the caller has connected, as a portal's failure would be.
    QMetaObject::invokeMethod(this, [this] { emit finished(Outcome::Unavailable, {}, QStringLiteral("no session bus")); },
                              Qt::QueuedConnection);
    return true;
}

void PortalFileChooser::answered(uint response, const QVariantMap &results, const QString &error)
{
    if (m_request)
        m_request->deleteLater();
    m_request.clear();
    if (!error.isEmpty()) {
        // The call itself failed (no portal, no file chooser in it): the chooser never showed.
        emit finished(Outcome::Unavailable, {}, error);
        return;
    }
    if (response != PortalRequest::Success) {
        // The chooser showed and the user closed it: a cancel (1), or another way of leaving it
        // (2, as Escape answers in some desktops' choosers).
        emit finished(Outcome::Cancelled, {}, QString());
        return;
    }
    // Every answer is passed on, also those that are no local file (a web address, the trash):
    // the caller tells the user about those.
    QList<QUrl> urls;
    for (const QString &uri : urisOf(results)) {
        if (!uri.isEmpty())
            urls.append(QUrl(uri));
    }
    emit finished(Outcome::Chosen, urls, QString());
}
