/*
 * Builds PostHog's JSON bodies for events and flag requests and hands them to the transport. Event
 * methods end in sendEvent(), which stamps the id of the moment: the user's once identify() has
 * taken one, the anonymous one before that or after reset(). Flags come by a request of their own;
 * until its reply arrives, lookups answer from the last loaded map, empty at first.
 */
#include "PostHogClient.h"

#include "AnalyticsTransport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

// Resolving a relative path replaces whatever follows the base's last slash, so the host needs a
// closing one: a base path /base would lose "base", /base/ keeps it.
PostHogClient::PostHogClient(AnalyticsTransport *transport, const QString &apiKey, const QString &host,
                             const QString &anonymousId)
    : m_transport(transport)
    , m_apiKey(apiKey)
    , m_host(host.endsWith(QLatin1Char('/')) ? host : host + QLatin1Char('/'))
    , m_anonymousId(anonymousId)
{
}

void PostHogClient::sendEvent(const QString &event, const QJsonObject &properties)
{
    QJsonObject props = properties;
    props.insert(QStringLiteral("$lib"), QStringLiteral("quilm-qt"));
    const QJsonObject body {
        {QStringLiteral("api_key"), m_apiKey},
        {QStringLiteral("event"), event},
        {QStringLiteral("distinct_id"), distinctId()},
        {QStringLiteral("properties"), props},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    m_transport->post(QStringLiteral("PostHog"), m_host.resolved(QUrl(QStringLiteral("i/v0/e/"))),
                      QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json");
}

void PostHogClient::capture(const QString &event, const QMap<QString, QString> &properties)
{
    QJsonObject props;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        props.insert(it.key(), it.value());
    sendEvent(event, props);
}

void PostHogClient::identify(const QString &userId)
{
    if (userId.isEmpty() || userId == m_userId)
        return;
    const QString anonymous = m_anonymousId;
    // Set before sending, so distinct_id is already the user's while $anon_distinct_id names the
    // id used until now.
    m_userId = userId;
    sendEvent(QStringLiteral("$identify"), {{QStringLiteral("$anon_distinct_id"), anonymous}});
}

void PostHogClient::reset(const QString &anonymousId)
{
    m_userId.clear();
    m_anonymousId = anonymousId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : anonymousId;
    // A new map, not a cleared one: a reply still under way holds a weak pointer to the old map,
    // finds it gone and is dropped instead of filling in the former user's flags.
    m_flags = std::make_shared<QVariantMap>();
}

void PostHogClient::reloadFeatureFlags()
{
    const QJsonObject body {{QStringLiteral("api_key"), m_apiKey}, {QStringLiteral("distinct_id"), distinctId()}};
    std::weak_ptr<QVariantMap> flags = m_flags;
    m_transport->post(QStringLiteral("PostHog"), m_host.resolved(QUrl(QStringLiteral("decide/?v=3"))),
                      QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", {},
                      [flags](const QByteArray &reply) {
                          // The reply replaces the whole map; one that is not valid JSON leaves it
                          // empty.
                          if (auto target = flags.lock())
                              *target = QJsonDocument::fromJson(reply).object().value(QStringLiteral("featureFlags")).toObject().toVariantMap();
                      });
}

bool PostHogClient::isFeatureEnabled(const QString &key) const
{
    const QVariant value = m_flags->value(key);
    if (!value.isValid())
        return false;
    // A multivariate flag is on when it names a variant.
    return value.typeId() == QMetaType::Bool ? value.toBool() : !value.toString().isEmpty();
}

QVariant PostHogClient::featureFlag(const QString &key) const
{
    return m_flags->value(key);
}
