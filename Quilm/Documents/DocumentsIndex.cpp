/*
 * Turns the document index into JSON bytes and back, each row passing through DocumentIndexItem.
 * Reading is all or nothing: the first field or row that fails ends it with no index at all, so a
 * caller never gets a partly read list.
 */
#include "DocumentsIndex.h"

#include "RecordJson.h"

#include <QJsonArray>

using namespace RecordJson;

// The values are matched by position, so their order here must follow the item's members. The
// indexing state is reduced to a yes or no.
DocumentIndexItem DocumentIndexItem::fromDocument(const UserDocument &d)
{
    return {d.id, d.title, d.originalFilename, d.fileType, d.fileSizeBytes, d.createdAt, d.isIndexed(), d.chunkCount};
}

QJsonObject DocumentIndexItem::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("originalFilename"), originalFilename);
    o.insert(QStringLiteral("fileType"), DocumentTypes::rawValue(fileType));
    o.insert(QStringLiteral("fileSizeBytes"), fileSizeBytes);
    o.insert(QStringLiteral("createdAt"), formatDate(createdAt));
    o.insert(QStringLiteral("isIndexed"), isIndexed);
    o.insert(QStringLiteral("chunkCount"), chunkCount);
    return o;
}

// The checks stop at the first that fails, and the half-filled item is dropped with it.
std::optional<DocumentIndexItem> DocumentIndexItem::fromJson(const QJsonObject &o, QString *error)
{
    DocumentIndexItem item;
    QString type;
    qint64 chunks = 0;
    if (!requireString(o, QStringLiteral("id"), item.id, error) || !requireString(o, QStringLiteral("title"), item.title, error)
        || !requireString(o, QStringLiteral("originalFilename"), item.originalFilename, error)
        || !requireString(o, QStringLiteral("fileType"), type, error)
        || !requireInteger(o, QStringLiteral("fileSizeBytes"), item.fileSizeBytes, error)
        || !requireDate(o, QStringLiteral("createdAt"), item.createdAt, error)
        || !requireBool(o, QStringLiteral("isIndexed"), item.isIndexed, error)
        || !requireInteger(o, QStringLiteral("chunkCount"), chunks, error))
        return std::nullopt;
    // An unknown kind fails the row instead of falling back to a default; the text must match
    // rawValue() exactly, letter case included.
    const std::optional<DocumentType> kind = DocumentTypes::fromRawValue(type);
    if (!kind) {
        fail(error, QStringLiteral("unknown \"fileType\" \"%1\"").arg(type));
        return std::nullopt;
    }
    item.fileType = *kind;
    // Read as 64 bits and clamped before narrowing, so that the cast cannot change the value: -5
    // becomes 0 and 3000000000 becomes 2147483647.
    item.chunkCount = int(qBound<qint64>(0, chunks, qint64(std::numeric_limits<int>::max())));
    return item;
}

// Rows keep the list's order. The total is written as held, not summed from the rows, so it must
// be set beforehand.
QByteArray DocumentsIndex::toJsonBytes() const
{
    QJsonArray rows;
    for (const DocumentIndexItem &row : documents)
        rows.append(row.toJson());
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("documents"), rows);
    o.insert(QStringLiteral("totalSizeBytes"), totalSizeBytes);
    return toBytes(o);
}

std::optional<DocumentsIndex> DocumentsIndex::fromJsonBytes(const QByteArray &bytes, QString *error)
{
    const std::optional<QJsonObject> parsed = parseObject(bytes, error);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &root = *parsed;
    DocumentsIndex index;
    qint64 version = 0;
    if (!requireInteger(root, QStringLiteral("version"), version, error)
        || !requireInteger(root, QStringLiteral("totalSizeBytes"), index.totalSizeBytes, error))
        return std::nullopt;
    index.version = int(version);
    const QJsonValue rows = root.value(QStringLiteral("documents"));
    // A missing key fails here too, as an undefined value is no array; an empty array passes and
    // gives an index without rows.
    if (!rows.isArray()) {
        fail(error, QStringLiteral("\"documents\" is not an array"));
        return std::nullopt;
    }
    for (const QJsonValue &row : rows.toArray()) {
        if (!row.isObject()) {
            fail(error, QStringLiteral("a document row is not an object"));
            return std::nullopt;
        }
        // Skipping a bad row instead would leave its document out without the caller learning of
        // it.
        std::optional<DocumentIndexItem> item = DocumentIndexItem::fromJson(row.toObject(), error);
        if (!item)
            return std::nullopt;
        index.documents.append(std::move(*item));
    }
    return index;
}
