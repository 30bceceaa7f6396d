/*
 * Reads and writes the JSON values of record files, refusing damaged input instead of repairing
 * it. A reader calls parseObject first, then takes fields out one at a time with the require and
 * optional functions, stopping at the first false. Those functions assign their output only after
 * the checks have passed, so a failure leaves the caller's value as it was. Dates are written in
 * UTC with whole seconds, a form parseDate accepts.
 */
#include "RecordJson.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

namespace RecordJson {

QString formatDate(const QDateTime &date)
{
    QDateTime utc = date.toUTC();
    // Rebuilding the time without milliseconds cuts the fraction rather than rounding it:
    // 12:00:05.900 becomes 12:00:05.
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseDate(const QString &text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:\\d{2})")));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits and separators; this refuses impossible values such as
    // 2023-02-30 or hour 25.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = m.captured(7);
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The offset is what local time is ahead of UTC: "+02:00" gives 7200, so 10:00:00+02:00
        // becomes 08:00:00Z, while "-05:30" gives -19800.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

QByteArray toBytes(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the indented form is already in ascending key order.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Returns false in every case so that callers can report and leave in one statement; a null error
// pointer drops the message.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

std::optional<QJsonObject> parseObject(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    // A syntax error and a valid array both end here; only the first has a parser message to pass
    // on.
    if (!doc.isObject()) {
        fail(error, parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    return doc.object();
}

static bool missing(const QJsonObject &object, const QString &key)
{
    // An explicit null counts as absent, so it fails a required field and is accepted for an
    // optional one.
    return !object.contains(key) || object.value(key).isNull();
}

bool requireString(const QJsonObject &object, const QString &key, QString &out, QString *error)
{
    if (missing(object, key))
        return fail(error, QStringLiteral("missing \"%1\"").arg(key));
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return fail(error, QStringLiteral("\"%1\" is not a text").arg(key));
    out = v.toString();
    return true;
}

static bool readInteger(const QJsonValue &v, const QString &key, qint64 &out, QString *error)
{
    if (!v.isDouble())
        return fail(error, QStringLiteral("\"%1\" is not a number").arg(key));
    const double d = v.toDouble();
    // 5.0 passes as a whole number, 5.5 does not.
    if (!std::isfinite(d) || std::trunc(d) != d)
        return fail(error, QStringLiteral("\"%1\" is not a whole number").arg(key));
    // Converting a double outside the 64-bit range is undefined: such a value is damage, not a
    // number to wrap round into a negative duration or size. 2^63 itself is one past the top.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit || d < -limit)
        return fail(error, QStringLiteral("\"%1\" is out of range").arg(key));
    // toInteger returns a stored integer exactly, where the double would round above 2^53:
    // 9007199254740993 would turn into 9007199254740992.
    out = v.toInteger(qint64(d));
    return true;
}

bool requireInteger(const QJsonObject &object, const QString &key, qint64 &out, QString *error)
{
    if (missing(object, key))
        return fail(error, QStringLiteral("missing \"%1\"").arg(key));
    return readInteger(object.value(key), key, out, error);
}

bool requireBool(const QJsonObject &object, const QString &key, bool &out, QString *error)
{
    if (missing(object, key))
        return fail(error, QStringLiteral("missing \"%1\"").arg(key));
    const QJsonValue v = object.value(key);
    if (!v.isBool())
        return fail(error, QStringLiteral("\"%1\" is not true or false").arg(key));
    out = v.toBool();
    return true;
}

bool requireDate(const QJsonObject &object, const QString &key, QDateTime &out, QString *error)
{
    QString text;
    if (!requireString(object, key, text, error))
        return false;
    const std::optional<QDateTime> date = parseDate(text);
    if (!date)
        return fail(error, QStringLiteral("\"%1\" is not an ISO-8601 date with whole seconds").arg(key));
    out = *date;
    return true;
}

// True means the field is usable, not that it was present: when absent, the output keeps its
// earlier content. A wrong type is still an error.
bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *error)
{
    if (missing(object, key))
        return true;
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return fail(error, QStringLiteral("\"%1\" is not a text").arg(key));
    out = v.toString();
    return true;
}

bool optionalInteger(const QJsonObject &object, const QString &key, std::optional<qint64> &out, QString *error)
{
    if (missing(object, key))
        return true;
    // A local value is needed because readInteger fills a plain integer, and the optional must
    // stay untouched if it fails.
    qint64 value = 0;
    if (!readInteger(object.value(key), key, value, error))
        return false;
    out = value;
    return true;
}

} // namespace RecordJson
