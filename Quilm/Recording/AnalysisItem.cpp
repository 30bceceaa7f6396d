#include "AnalysisItem.h"

#include "RecordJson.h"

#include <QUuid>

namespace AnalysisTypes {

QString rawValue(AnalysisType type)
{
    switch (type) {
    case AnalysisType::summary: break;
    case AnalysisType::actionItems: return QStringLiteral("actionItems");
    case AnalysisType::decisions: return QStringLiteral("decisions");
    case AnalysisType::metrics: return QStringLiteral("metrics");
    case AnalysisType::coaching: return QStringLiteral("coaching");
    }
    return QStringLiteral("summary");
}

std::optional<AnalysisType> fromRawValue(const QString &raw)
{
    for (AnalysisType type : allCases) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

AnalysisType fromStoredName(const QString &name)
{
    if (name == QLatin1String("speakerMetrics"))
        return AnalysisType::metrics;
    // "keyPoints", "sentiment", "topics", "dialogueFlow" and anything unknown read as a summary.
    return fromRawValue(name).value_or(AnalysisType::summary);
}

QString displayNameKey(AnalysisType type)
{
    switch (type) {
    case AnalysisType::summary: break;
    case AnalysisType::actionItems: return QStringLiteral("analysis_actions");
    case AnalysisType::decisions: return QStringLiteral("analysis_decisions");
    case AnalysisType::metrics: return QStringLiteral("analysis_metrics");
    case AnalysisType::coaching: return QStringLiteral("analysis_coaching");
    }
    return QStringLiteral("analysis_summary");
}

QString icon(AnalysisType type)
{
    switch (type) {
    case AnalysisType::summary: break;
    case AnalysisType::actionItems: return QStringLiteral("checklist");
    case AnalysisType::decisions: return QStringLiteral("checkmark.seal");
    case AnalysisType::metrics: return QStringLiteral("chart.bar");
    case AnalysisType::coaching: return QStringLiteral("lightbulb");
    }
    return QStringLiteral("doc.text");
}

int maxChars(AnalysisType type)
{
    switch (type) {
    case AnalysisType::summary: return 1500;
    case AnalysisType::metrics: return 800;
    case AnalysisType::actionItems:
    case AnalysisType::decisions:
    case AnalysisType::coaching: break;
    }
    return 1000;
}

} // namespace AnalysisTypes

namespace AnalysisStatuses {

QString rawValue(AnalysisStatus status)
{
    switch (status) {
    case AnalysisStatus::loading: return QStringLiteral("loading");
    case AnalysisStatus::success: return QStringLiteral("success");
    case AnalysisStatus::error: break;
    }
    return QStringLiteral("error");
}

std::optional<AnalysisStatus> fromRawValue(const QString &raw)
{
    for (AnalysisStatus status : {AnalysisStatus::loading, AnalysisStatus::success, AnalysisStatus::error}) {
        if (rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}

} // namespace AnalysisStatuses

AnalysisItem AnalysisItem::pending(AnalysisType type)
{
    return AnalysisItem{.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                        .type = type,
                        .content = QString(),
                        .createdAt = QDateTime::currentDateTimeUtc(),
                        .status = AnalysisStatus::loading,
                        .errorMessage = std::nullopt};
}

QJsonObject AnalysisItem::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("type"), AnalysisTypes::rawValue(type));
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("createdAt"), RecordJson::formatDate(createdAt));
    o.insert(QStringLiteral("status"), AnalysisStatuses::rawValue(status));
    if (errorMessage)
        o.insert(QStringLiteral("errorMessage"), *errorMessage);
    return o;
}

namespace {

/** Every field but the status, and the status as it stands in the file. */
std::optional<AnalysisItem> readFields(const QJsonValue &value, QString &statusText, QString *error)
{
    using namespace RecordJson;
    if (!value.isObject()) {
        fail(error, QStringLiteral("analysis is not an object"));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    AnalysisItem item;
    QString typeName;
    if (!requireString(o, QStringLiteral("id"), item.id, error) || !requireString(o, QStringLiteral("type"), typeName, error)
        || !requireString(o, QStringLiteral("content"), item.content, error)
        || !requireDate(o, QStringLiteral("createdAt"), item.createdAt, error)
        || !requireString(o, QStringLiteral("status"), statusText, error)
        || !optionalString(o, QStringLiteral("errorMessage"), item.errorMessage, error))
        return std::nullopt;
    item.type = AnalysisTypes::fromStoredName(typeName);
    return item;
}

} // namespace

std::optional<AnalysisItem> AnalysisItem::fromJson(const QJsonValue &value, QString *error)
{
    QString statusText;
    std::optional<AnalysisItem> item = readFields(value, statusText, error);
    if (!item)
        return std::nullopt;
    const std::optional<AnalysisStatus> status = AnalysisStatuses::fromRawValue(statusText);
    if (!status) {
        RecordJson::fail(error, QStringLiteral("unknown analysis status \"%1\"").arg(statusText));
        return std::nullopt;
    }
    item->status = *status;
    return item;
}

std::optional<AnalysisItem> AnalysisItem::fromStoredJson(const QJsonValue &value, QString *error, QString *repair)
{
    QString statusText;
    std::optional<AnalysisItem> item = readFields(value, statusText, error);
    if (!item)
        return std::nullopt;
    const std::optional<AnalysisStatus> status = AnalysisStatuses::fromRawValue(statusText);
    if (status == AnalysisStatus::success || status == AnalysisStatus::error) {
        item->status = *status;
        return item;
    }
    // Nothing generates this item any more: show it failed so that it can be retried in place.
    item->status = AnalysisStatus::error;
    if (status == AnalysisStatus::loading) {
        item->errorMessage = QString::fromLatin1(interruptedMessage);
        if (repair)
            *repair = QStringLiteral("unfinished analysis %1 read as failed").arg(item->id);
    } else {
        item->errorMessage = QStringLiteral("Unknown analysis status \"%1\"").arg(statusText);
        if (repair)
            *repair = QStringLiteral("analysis %1 with unknown status \"%2\" read as failed").arg(item->id, statusText);
    }
    return item;
}

QVariantMap AnalysisItem::toVariantMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), AnalysisTypes::rawValue(type)},
        {QStringLiteral("content"), content},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("status"), AnalysisStatuses::rawValue(status)},
        {QStringLiteral("errorMessage"), errorMessage.value_or(QString())},
    };
}

QVariantList AnalysisItem::toVariantList(const QList<AnalysisItem> &items)
{
    QVariantList list;
    list.reserve(items.size());
    for (const AnalysisItem &item : items)
        list.append(item.toVariantMap());
    return list;
}
