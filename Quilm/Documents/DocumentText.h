#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

/**
 * Text rules shared by the parser and the chunker. Lengths are user-perceived characters (extended
 * grapheme clusters). White space is the space separators (Zs) and the tab; line breaks are
 * U+000A to U+000D, U+0085, U+2028 and U+2029.
 */
namespace DocumentText {

[[nodiscard]] bool isWhiteSpace(QChar c);
[[nodiscard]] bool isLineBreak(QChar c);

/** @brief @p text without white space at either end; line breaks stay. */
[[nodiscard]] QString trimWhiteSpace(const QString &text);
/** @brief @p text without white space or line breaks at either end. */
[[nodiscard]] QString trimWhiteSpaceAndLineBreaks(const QString &text);
/** @brief Split at every line-break character, each one a separator of its own. */
[[nodiscard]] QStringList splitLines(const QString &text);

/** @brief Number of extended grapheme clusters. */
[[nodiscard]] qsizetype length(const QString &text);

/**
 * @brief The sentences by the Unicode sentence-boundary rules, each trimmed of white space, empty ones
 * dropped. A long text is taken a stretch of lines at a time (a line's end always ends a sentence),
 * so that @p cancelled, when set, stops the work within one stretch; then the list is empty.
 */
[[nodiscard]] QStringList sentences(const QString &text, const std::atomic_bool *cancelled = nullptr);

} // namespace DocumentText
