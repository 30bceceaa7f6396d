/*
 * Turns dictations into JSON and back, and makes the ids and short previews of new ones. A record
 * becomes an object of three strings, and the index wraps those objects in a root with a version.
 * Reading goes the other way with checks at both levels and stops at the first fault, so a caller
 * gets a whole index or an Error, not a partial list.
 */
#include "DictationRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace {

Error unreadable(const QString &why)
{
    return Error {Error::Kind::InvalidInput, QStringLiteral("dictations.unreadable"), why};
}

// Converting to UTC first makes the text end in "Z", a form the pattern in fromJson accepts.
// Fractions of a second are not written, so a record read back holds whole seconds.
QString isoText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

DictationRecord::DictationRecord(const QString &dictatedText)
    : text(dictatedText)
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    // Without braces the UUID starts with hex digits, so the first four characters tell apart
    // dictations made within the same second, as in "dict_1700000000_3fa9".
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(4).toLower();
    id = QStringLiteral("dict_%1_%2").arg(seconds).arg(random);
    createdAt = QDateTime::currentDateTimeUtc();
}

DictationRecord::DictationRecord(QString recordId, QString recordText, QDateTime created)
    : id(std::move(recordId))
    , text(std::move(recordText))
    , createdAt(std::move(created))
{
}

QString DictationRecord::preview() const
{
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Count user-perceived characters: a surrogate pair is one character.
    const QList<uint> characters = oneLine.toUcs4();
    // 80 characters pass unchanged; 81 become the first 77 plus three dots, which is 80 again.
    if (characters.size() <= 80)
        return oneLine;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), 77) + QStringLiteral("...");
}

QJsonObject DictationRecord::toJson() const
{
    return {{QStringLiteral("createdAt"), isoText(createdAt)}, {QStringLiteral("id"), id}, {QStringLiteral("text"), text}};
}

Result<DictationRecord> DictationRecord::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue text = object.value(QLatin1String("text"));
    const QJsonValue created = object.value(QLatin1String("createdAt"));
    // A missing key gives an undefined value, which is not a string, so this one test covers
    // absent and mistyped keys.
    if (!id.isString() || !text.isString() || !created.isString())
        return unreadable(QStringLiteral("A dictation lacks its id, text or creation date."));
    // Qt's ISO parser also takes looser forms, such as a date alone or a time without a zone,
    // which it reads as local time. The pattern demands seconds and a zone; isValid() then rejects
    // well-formed but impossible dates such as month 13.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    const QString createdText = created.toString();
    const QDateTime createdAt = QDateTime::fromString(createdText, Qt::ISODate);
    if (!form.match(createdText).hasMatch() || !createdAt.isValid())
        return unreadable(QStringLiteral("A dictation has a creation date in an unknown form."));
    // An offset is folded into UTC: "2024-05-01T10:00:00+02:00" is kept as 08:00:00Z.
    return DictationRecord(id.toString(), text.toString(), createdAt.toUTC());
}

QByteArray DictationsIndex::toJson() const
{
    QJsonArray records;
    for (const DictationRecord &record : dictations)
        records.append(record.toJson());
    // QJsonObject keeps its keys sorted, which is the file's order.
    return QJsonDocument(QJsonObject {{QStringLiteral("dictations"), records}, {QStringLiteral("version"), version}})
        .toJson(QJsonDocument::Indented);
}

Result<DictationsIndex> DictationsIndex::fromJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return unreadable(QStringLiteral("The file is not a JSON object."));
    const QJsonObject root = document.object();
    if (!root.value(QLatin1String("dictations")).isArray() || !root.contains(QLatin1String("version")))
        return unreadable(QStringLiteral("The file lacks its dictations or its version."));
    DictationsIndex index;
    // Only the presence of the version was checked above; a value that is not a whole number reads
    // as 1.
    index.version = root.value(QLatin1String("version")).toInt(1);
    for (const QJsonValue &value : root.value(QLatin1String("dictations")).toArray()) {
        if (!value.isObject())
            return unreadable(QStringLiteral("A dictation is not an object."));
        Result<DictationRecord> record = DictationRecord::fromJson(value.toObject());
        if (!record)
            return record.error();
        index.dictations.append(*record);
    }
    return index;
}
