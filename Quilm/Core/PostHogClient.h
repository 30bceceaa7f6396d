#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class AnalyticsTransport;

/**
 * @brief Product-analytics client of the PostHog ingest API: events ("/i/v0/e/"), identify and
 * reset, and feature flags ("/decide/?v=3"), which are cached after each load.
 */
class PostHogClient
{
public:
    PostHogClient(AnalyticsTransport *transport, const QString &apiKey, const QString &host,
                  const QString &anonymousId);

    void capture(const QString &event, const QMap<QString, QString> &properties);
    /** @brief Later events carry @p userId; the anonymous id is linked to it once. */
    void identify(const QString &userId);
    /** @brief Forgets the identified user and the flags; later events use a new anonymous id. */
    /** @brief Forgets the user and continues under @p anonymousId (a fresh random one when empty). */
    void reset(const QString &anonymousId = {});

    void reloadFeatureFlags();
    [[nodiscard]] bool isFeatureEnabled(const QString &key) const;
    /** @brief The flag's value (a Boolean or a variant name); invalid when unknown. */
    [[nodiscard]] QVariant featureFlag(const QString &key) const;

private:
    [[nodiscard]] QString distinctId() const { return m_userId.isEmpty() ? m_anonymousId : m_userId; }
    void sendEvent(const QString &event, const QJsonObject &properties);

    AnalyticsTransport *m_transport;
    QString m_apiKey;
    QUrl m_host;
    QString m_anonymousId;
    QString m_userId;
    // Shared with the reply handler, which may outlive a reset().
    std::shared_ptr<QVariantMap> m_flags = std::make_shared<QVariantMap>();
};
