#pragma once

#include <QDateTime>
#include <QString>

/** @brief Record ids: "rec_<whole seconds since 1970 UTC>_<8 upper-case hex digits>". */
namespace RecordId {

/** @brief A new id for a recording that started at @p start. */
[[nodiscard]] QString generate(const QDateTime &start = QDateTime::currentDateTimeUtc());

/**
 * @brief True only for the id form above. Ids read from disk pass this check before any path is
 * built from them, so a damaged or hostile file cannot point a folder operation elsewhere.
 */
[[nodiscard]] bool isValid(const QString &id);

} // namespace RecordId
