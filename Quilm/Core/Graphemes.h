#pragma once

#include <QString>

/**
 * @brief Cuts of a text counted as a reader counts characters (grapheme clusters): a cut never
 * splits a surrogate pair, or a letter from its combining marks.
 */
namespace Graphemes {

/** @brief The first @p count user-perceived characters of @p text (all of it when shorter). */
[[nodiscard]] QString leading(const QString &text, qsizetype count);
/** @brief The last @p count user-perceived characters of @p text (all of it when shorter). */
[[nodiscard]] QString trailing(const QString &text, qsizetype count);

} // namespace Graphemes
