/*
 * Turns the records list into the JSON of "records.json" and back. Writing nests the rows' objects
 * in the root object and then makes bytes of it; reading parses the bytes, checks the root members
 * and then converts the rows in order. Reading stops at the first fault and returns nothing, so a
 * caller gets either the whole index or none of it. The keys and formats used for writing must
 * match those required for reading.
 */
#include "RecordsIndex.h"

#include "RecordJson.h"

#include <QJsonArray>

RecordIndexItem RecordIndexItem::fromRecord(const VoiceRecord &record)
{
    // The values are matched by position, so they must follow the order in which the members are
    // declared. Swapping the duration and the size, both qint64 in the row, would still compile.
    return RecordIndexItem{record.id,           record.title,  record.createdAt,    record.durationMs,
                           record.fileSizeBytes, record.status, record.previewText()};
}

QJsonObject RecordIndexItem::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("createdAt"), RecordJson::formatDate(createdAt));
    o.insert(QStringLiteral("durationMs"), durationMs);
    o.insert(QStringLiteral("fileSizeBytes"), fileSizeBytes);
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("previewText"), previewText);
    o.insert(QStringLiteral("status"), RecordStatuses::rawValue(status));
    o.insert(QStringLiteral("title"), title);
    return o;
}

std::optional<RecordIndexItem> RecordIndexItem::fromJson(const QJsonValue &value, QString *error)
{
    using namespace RecordJson;
    if (!value.isObject()) {
        fail(error, QStringLiteral("row is not an object"));
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    RecordIndexItem item;
    QString statusText;
    // The chain ends at the first member that fails, and the half-filled item is dropped.
    if (!requireString(o, QStringLiteral("id"), item.id, error) || !requireString(o, QStringLiteral("title"), item.title, error)
        || !requireDate(o, QStringLiteral("createdAt"), item.createdAt, error)
        || !requireInteger(o, QStringLiteral("durationMs"), item.durationMs, error)
        || !requireInteger(o, QStringLiteral("fileSizeBytes"), item.fileSizeBytes, error)
        || !requireString(o, QStringLiteral("status"), statusText, error)
        || !requireString(o, QStringLiteral("previewText"), item.previewText, error))
        return std::nullopt;
    // The row's status is never used (the record's own file is); an unknown one must not make the
    // whole index unreadable.
    item.status = RecordStatuses::fromRawValue(statusText).value_or(RecordStatus::Error);
    return item;
}

QJsonObject RecordsIndex::toJson() const
{
    QJsonArray rows;
    for (const RecordIndexItem &item : records)
        rows.append(item.toJson());
    QJsonObject o;
    o.insert(QStringLiteral("records"), rows);
    // Written as held, not summed from the rows: the total must be set beforehand, as
    // RecordsRepository::saveIndex() does.
    o.insert(QStringLiteral("totalSizeBytes"), totalSizeBytes);
    o.insert(QStringLiteral("version"), 1);
    return o;
}

QByteArray RecordsIndex::toJsonBytes() const
{
    return RecordJson::toBytes(toJson());
}

std::optional<RecordsIndex> RecordsIndex::fromJsonBytes(const QByteArray &bytes, QString *error)
{
    using namespace RecordJson;
    const std::optional<QJsonObject> parsed = parseObject(bytes, error);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &o = *parsed;
    RecordsIndex index;
    if (!requireInteger(o, QStringLiteral("version"), index.version, error)
        || !requireInteger(o, QStringLiteral("totalSizeBytes"), index.totalSizeBytes, error))
        return std::nullopt;
    const QJsonValue rows = o.value(QStringLiteral("records"));
    // A missing key gives an undefined value, so it ends here just like a value of another type.
    // An empty list passes and gives an index without rows.
    if (!rows.isArray()) {
        fail(error, QStringLiteral("missing \"records\" list"));
        return std::nullopt;
    }
    const QJsonArray rowArray = rows.toArray();
    for (qsizetype i = 0; i < rowArray.size(); ++i) {
        QString rowError;
        std::optional<RecordIndexItem> item = RecordIndexItem::fromJson(rowArray.at(i), &rowError);
        if (!item) {
            // Rows count from 0: a plain number as the second row gives "row 1: row is not an
            // object".
            fail(error, QStringLiteral("row %1: %2").arg(i).arg(rowError));
            return std::nullopt;
        }
        // Repeated ids are kept here; RecordsRepository::loadRecords() drops them.
        index.records.append(std::move(*item));
    }
    return index;
}
