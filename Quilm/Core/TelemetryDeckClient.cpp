/*
 * Wraps each usage event in a one-element JSON array and passes it to the transport, which must
 * stay valid for as long as signals are sent. Endpoint and session id are fixed at construction,
 * so one client's signals share them, while the user is worked out anew at each send.
 */
#include "TelemetryDeckClient.h"

#include "AnalyticsTransport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

// resolved() drops whatever follows the base's last slash, hence the added one: a host ending in
// "/a" gives "/a/v2/", not "/v2/".
TelemetryDeckClient::TelemetryDeckClient(AnalyticsTransport *transport, const QString &appID, const QString &host,
                                         const QString &installationId)
    : m_transport(transport)
    , m_appID(appID)
    , m_endpoint(QUrl(host.endsWith(QLatin1Char('/')) ? host : host + QLatin1Char('/')).resolved(QUrl(QStringLiteral("v2/"))))
    , m_installationId(installationId)
    , m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

void TelemetryDeckClient::send(const QString &type, const QMap<QString, QString> &payload)
{
    QJsonObject fields;
    fields.insert(QStringLiteral("TelemetryDeck.Device.platform"), QStringLiteral("Linux"));
    fields.insert(QStringLiteral("TelemetryDeck.Device.operatingSystem"), QSysInfo::prettyProductName());
    fields.insert(QStringLiteral("TelemetryDeck.AppInfo.version"), QCoreApplication::applicationVersion());
    // Inserted last, so a payload entry with the same key replaces the standard field.
    for (auto it = payload.begin(); it != payload.end(); ++it)
        fields.insert(it.key(), it.value());

    // Only an unset default user falls back to the installation id; an empty one is hashed as it
    // is.
    const QByteArray user = m_defaultUser.value_or(m_installationId).toUtf8();
    const QJsonObject signal {
        {QStringLiteral("appID"), m_appID},
        {QStringLiteral("clientUser"), QString::fromLatin1(QCryptographicHash::hash(user, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("sessionID"), m_sessionId},
        {QStringLiteral("type"), type},
        {QStringLiteral("payload"), fields},
        {QStringLiteral("isTestMode"), QStringLiteral("false")},
    };
    m_transport->post(QStringLiteral("TelemetryDeck"), m_endpoint,
                      QJsonDocument(QJsonArray {signal}).toJson(QJsonDocument::Compact), "application/json");
}
