#include "AnalysisItem.h"

#include "RecordJson.h"

QJsonObject AnalysisItem::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("createdAt"), RecordJson::formatDate(createdAt));
    o.insert(QStringLiteral("status"), status);
    if (errorMessage)
        o.insert(QStringLiteral("errorMessage"), *errorMessage);
    return o;
}

std::optional<AnalysisItem> AnalysisItem::fromJson(const QJsonValue &value, QString *error)
{
    using namespace RecordJson;
    if (!value.isObject()) {
        fail(error, QStringLiteral("analysis is not an object"));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    AnalysisItem item;
    if (!requireString(o, QStringLiteral("id"), item.id, error) || !requireString(o, QStringLiteral("type"), item.type, error)
        || !requireString(o, QStringLiteral("content"), item.content, error)
        || !requireDate(o, QStringLiteral("createdAt"), item.createdAt, error)
        || !requireString(o, QStringLiteral("status"), item.status, error)
        || !optionalString(o, QStringLiteral("errorMessage"), item.errorMessage, error))
        return std::nullopt;
    return item;
}
