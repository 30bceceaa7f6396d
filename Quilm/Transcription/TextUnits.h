#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/**
 * @brief Text measured the way a reader sees it: lengths in user-perceived characters
 * (grapheme clusters), and the small trimming rules the transcript cleaners share.
 */
namespace TextUnits {

/** @brief The grapheme clusters of @p text, in order. */
[[nodiscard]] QStringList graphemes(const QString &text);

/** @brief Number of grapheme clusters of @p text. */
[[nodiscard]] qsizetype graphemeCount(const QString &text);

/**
 * @brief Where each of the first @p most grapheme clusters of @p text ends (as offsets into it), in
 * order; fewer when the text holds fewer. Only as much of the text is read as they take: a long
 * text is not split whole for a few characters near its start.
 */
[[nodiscard]] QList<qsizetype> graphemeEnds(const QString &text, qsizetype most);

/** @brief The first @p count grapheme clusters of @p text (all of it when it has no more). */
[[nodiscard]] QString leadingGraphemes(const QString &text, qsizetype count);

/** @brief @p text without whitespace and line breaks at both ends. */
[[nodiscard]] QString trimmed(const QString &text);

/** @brief @p text without spaces and tabs at both ends (line breaks stay). */
[[nodiscard]] QString trimmedSpacesAndTabs(const QString &text);

/** @brief True for the sentence end marks . ! ? 。 ！ ？ */
[[nodiscard]] bool isSentenceEnd(const QString &grapheme);

/** @brief True when @p codePoint has the Unicode punctuation property (any P* category). */
[[nodiscard]] bool isPunctuation(char32_t codePoint);

/** @brief @p text with every punctuation character removed. */
[[nodiscard]] QString withoutPunctuation(const QString &text);

/** @brief @p text with punctuation characters removed from both ends only. */
[[nodiscard]] QString trimPunctuation(const QString &text);

/** @brief Pieces of @p text between whitespace characters of any kind, empty pieces dropped. */
[[nodiscard]] QStringList splitOnWhitespace(const QString &text);

} // namespace TextUnits
