#pragma once

#include "HttpFake.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

/**
 * @brief The crash-reporting service as an HttpFake on 127.0.0.1 sees it: the key (DSN) that sends
 * the client there, and the items of the envelopes that arrived.
 */
namespace FakeSentry {

/** @brief Where the client posts the envelopes of dsn()'s project. */
inline constexpr char envelopePath[] = "/api/42/envelope/";

struct EnvelopeItem
{
    QJsonObject header;
    QJsonObject payload;
};

/** @brief A key of project 42 that sends the client to @p receiver. */
inline QString dsn(const HttpFake &receiver)
{
    return QStringLiteral("http://pub123@127.0.0.1:%1/42").arg(QUrl(receiver.baseUrl()).port());
}

/** @brief The items of one envelope: after the envelope's header line, each item's header line and payload line. */
inline QList<EnvelopeItem> envelopeItems(const QByteArray &body)
{
    QList<EnvelopeItem> items;
    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 1; i + 1 < lines.size(); i += 2)
        items.append({QJsonDocument::fromJson(lines[i]).object(), QJsonDocument::fromJson(lines[i + 1]).object()});
    return items;
}

/** @brief The payloads of every item of @p type ("event", "session") in the envelopes @p receiver received so far. */
inline QList<QJsonObject> received(const HttpFake &receiver, const QString &type)
{
    QList<QJsonObject> found;
    for (const HttpFake::Request &request : receiver.requests())
        if (request.path.startsWith(envelopePath))
            for (const EnvelopeItem &item : envelopeItems(request.body))
                if (item.header.value(QStringLiteral("type")).toString() == type)
                    found << item.payload;
    return found;
}

} // namespace FakeSentry
