#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

class AnalyticsTransport;

/**
 * @brief Usage-analytics client: sends signals to the TelemetryDeck ingest API ("<host>/v2/").
 * Users are sent only as a SHA-256 hash: the default user id when set, else the anonymous
 * installation id.
 */
class TelemetryDeckClient
{
public:
    TelemetryDeckClient(AnalyticsTransport *transport, const QString &appID, const QString &host,
                        const QString &installationId);

    void setDefaultUser(const std::optional<QString> &userId) { m_defaultUser = userId; }
    void send(const QString &type, const QMap<QString, QString> &payload);

private:
    AnalyticsTransport *m_transport;
    QString m_appID;
    QUrl m_endpoint;
    QString m_installationId;
    QString m_sessionId;
    std::optional<QString> m_defaultUser;
};
