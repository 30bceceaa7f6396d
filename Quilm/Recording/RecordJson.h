#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

/** Shared rules of the record files: whole-second UTC dates, strict member types, pretty output. */
namespace RecordJson {

/** @brief "2026-05-01T09:30:00Z": UTC, whole seconds (a fraction is cut off). */
[[nodiscard]] QString formatDate(const QDateTime &date);
/** @brief An internet date-time with whole seconds and "Z" or a "+hh:mm" offset; none otherwise. */
[[nodiscard]] std::optional<QDateTime> parseDate(const QString &text);

/** @brief Pretty-printed, keys in ascending order. */
[[nodiscard]] QByteArray toBytes(const QJsonObject &object);
/** @brief The object @p bytes hold; none, with @p error set, when they are no JSON or another value. */
[[nodiscard]] std::optional<QJsonObject> parseObject(const QByteArray &bytes, QString *error);

/**
 * Readers of one member of @p object. Required ones fail (return false and set @p error) when the
 * key is missing, null or of the wrong type; optional ones leave @p out alone when the key is
 * missing or null and fail only on a wrong type.
 */
bool requireString(const QJsonObject &object, const QString &key, QString &out, QString *error);
bool requireInteger(const QJsonObject &object, const QString &key, qint64 &out, QString *error);
bool requireBool(const QJsonObject &object, const QString &key, bool &out, QString *error);
bool requireDate(const QJsonObject &object, const QString &key, QDateTime &out, QString *error);
bool optionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out, QString *error);
bool optionalInteger(const QJsonObject &object, const QString &key, std::optional<qint64> &out, QString *error);

/** @brief Sets @p error (when given) and returns false. */
bool fail(QString *error, const QString &message);

} // namespace RecordJson
