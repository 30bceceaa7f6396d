/*
 * Converts a document's metadata to and from its JSON record and into the map that QML rows read,
 * and makes and checks document ids. The writer and the reader use the same key names and must be
 * changed together, or stored records stop loading. Reading is strict: the first field that is
 * missing or malformed rejects the whole record, and only optional fields may be absent.
 */
#include "UserDocument.h"

#include "DocumentError.h"
#include "DocumentVectorStore.h"
#include "LocalFormat.h"

#include "RecordJson.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

using namespace RecordJson;

QString UserDocument::generateId(const QDateTime &now)
{
    // The text form of a UUID starts with eight hex digits before its first hyphen, so left(8)
    // takes digits only. With 1700000000 seconds and a UUID starting 3f2a91bc-, the id is
    // doc_1700000000_3f2a91bc. The digits keep ids made within the same second apart.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    return QStringLiteral("doc_%1_%2").arg(now.toSecsSinceEpoch()).arg(uuid.left(8));
}

bool UserDocument::isValidId(const QString &id)
{
    // Anchored at both ends, so extra text such as a slash or a line break after a valid id makes
    // it fail. Nineteen digits hold any non-negative 64-bit number of seconds; a time before 1970
    // has a minus sign and does not match. Upper-case hex is refused, in line with the
    // lower-casing in generateId().
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("doc_[0-9]{1,19}_[0-9a-f]{8}")));
    return form.match(id).hasMatch();
}

QString UserDocument::hash(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString UserDocument::formatFileSize(qint64 bytes)
{
    return LocalFormat::dataSize(bytes);
}

// Optional fields without a value are left out rather than written as null, and fromJson() reads a
// missing key back as no value.
QJsonObject UserDocument::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("originalFilename"), originalFilename);
    o.insert(QStringLiteral("fileType"), DocumentTypes::rawValue(fileType));
    o.insert(QStringLiteral("fileSizeBytes"), fileSizeBytes);
    o.insert(QStringLiteral("createdAt"), formatDate(createdAt));
    if (indexedAt)
        o.insert(QStringLiteral("indexedAt"), formatDate(*indexedAt));
    o.insert(QStringLiteral("chunkCount"), chunkCount);
    if (language)
        o.insert(QStringLiteral("language"), *language);
    o.insert(QStringLiteral("contentHash"), contentHash);
    if (lastError)
        o.insert(QStringLiteral("lastError"), *lastError);
    if (lastErrorAt)
        o.insert(QStringLiteral("lastErrorAt"), formatDate(*lastErrorAt));
    return o;
}

QByteArray UserDocument::toJsonBytes() const
{
    return toBytes(toJson());
}

namespace {

bool readType(const QJsonObject &o, DocumentType &out, QString *error)
{
    QString raw;
    if (!requireString(o, QStringLiteral("fileType"), raw, error))
        return false;
    // A type this code does not know rejects the record instead of falling back to the default
    // Text. The output is assigned only on success.
    const std::optional<DocumentType> type = DocumentTypes::fromRawValue(raw);
    if (!type)
        return fail(error, QStringLiteral("unknown \"fileType\" \"%1\"").arg(raw));
    out = *type;
    return true;
}

// Tells absent from malformed: a missing key succeeds and leaves the output unset, while text that
// does not parse as a date is an error.
bool optionalDate(const QJsonObject &o, const QString &key, std::optional<QDateTime> &out, QString *error)
{
    std::optional<QString> text;
    if (!optionalString(o, key, text, error))
        return false;
    if (!text)
        return true;
    out = parseDate(*text);
    return out ? true : fail(error, QStringLiteral("\"%1\" is not a date").arg(key));
}

bool readCount(const QJsonObject &o, int &out, QString *error)
{
    // Read as 64 bits and checked before narrowing, because 2147483648 would not fit an int. Both
    // that value and -1 are rejected, while 0 and 2147483647 pass.
    qint64 count = 0;
    if (!requireInteger(o, QStringLiteral("chunkCount"), count, error))
        return false;
    if (count < 0 || count > std::numeric_limits<int>::max())
        return fail(error, QStringLiteral("\"chunkCount\" is out of range"));
    out = int(count);
    return true;
}

} // namespace

// The chain stops at the first field that fails, so the error describes that one and the
// half-filled document is dropped. The form of the id is not part of this check; that is the job
// of isValidId().
std::optional<UserDocument> UserDocument::fromJson(const QJsonObject &o, QString *error)
{
    UserDocument d;
    if (!requireString(o, QStringLiteral("id"), d.id, error) || !requireString(o, QStringLiteral("title"), d.title, error)
        || !requireString(o, QStringLiteral("originalFilename"), d.originalFilename, error) || !readType(o, d.fileType, error)
        || !requireInteger(o, QStringLiteral("fileSizeBytes"), d.fileSizeBytes, error)
        || !requireDate(o, QStringLiteral("createdAt"), d.createdAt, error)
        || !optionalDate(o, QStringLiteral("indexedAt"), d.indexedAt, error) || !readCount(o, d.chunkCount, error)
        || !optionalString(o, QStringLiteral("language"), d.language, error)
        || !requireString(o, QStringLiteral("contentHash"), d.contentHash, error)
        || !optionalString(o, QStringLiteral("lastError"), d.lastError, error)
        || !optionalDate(o, QStringLiteral("lastErrorAt"), d.lastErrorAt, error))
        return std::nullopt;
    return d;
}

std::optional<UserDocument> UserDocument::fromJsonBytes(const QByteArray &bytes, QString *error)
{
    const std::optional<QJsonObject> object = parseObject(bytes, error);
    return object ? fromJson(*object, error) : std::nullopt;
}

QVariantMap UserDocument::toVariantMap() const
{
    // Worked out once for the three failure entries below; without an error they come from a
    // default FailureText. The error is passed on even for an indexed document, so hasFailed is
    // the entry that tells whether it counts as a failure.
    const DocumentError::FailureText failure = lastError ? DocumentError::failureText(*lastError) : DocumentError::FailureText{};
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("originalFilename"), originalFilename},
        {QStringLiteral("fileType"), DocumentTypes::rawValue(fileType)},
        {QStringLiteral("icon"), DocumentTypes::icon(fileType)},
        {QStringLiteral("fileSizeBytes"), fileSizeBytes},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("isIndexed"), isIndexed()},
        {QStringLiteral("hasFailed"), hasFailed()},
        {QStringLiteral("chunkCount"), chunkCount},
        {QStringLiteral("lastError"), lastError.value_or(QString())},
        // The failure was the embedding model's: the row says why in the interface language.
        {QStringLiteral("modelUnavailable"), lastError && lastError->startsWith(DocumentVectorStore::modelLoadFailedPrefix())},
        // How the row says the failure in the interface language (DocumentError::failureText()).
        {QStringLiteral("lastErrorKey"), failure.key},
        {QStringLiteral("lastErrorArguments"), failure.arguments},
        {QStringLiteral("lastErrorArgumentKeys"), failure.argumentKeys},
    };
}
