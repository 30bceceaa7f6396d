#pragma once

#include "DocumentType.h"
#include "Result.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

/** @brief One section of a parsed document; its content is trimmed and never empty. */
struct ParsedSection
{
    /** "Page <n>" for a PDF page, the heading for Markdown, none for plain text. */
    std::optional<QString> title;
    QString content;
    /** 1-based, PDF only. */
    std::optional<int> pageNumber;

    friend bool operator==(const ParsedSection &, const ParsedSection &) = default;
};

struct ParsedDocument
{
    QList<ParsedSection> sections;

    /** @brief The sum of the sections' lengths in user-perceived characters. */
    [[nodiscard]] qsizetype totalCharacters() const;
};

/**
 * @brief Turns a stored content file into sections: one per PDF page with text, one per Markdown
 * heading (its text rendered plain), one per paragraph of plain text. Reads only; safe on any thread.
 */
namespace DocumentParser {

/**
 * @brief Text and Markdown files larger than this fail instead of being read into memory, and no
 * document may yield more text than this (in UTF-8), whatever its kind: a small PDF can draw the
 * same text many times over.
 */
inline constexpr qint64 maxTextBytes = 32'000'000;

/** @brief "Import failed: The document's text is larger than 32.0 MB". */
[[nodiscard]] Error textTooLarge();

/**
 * @brief At least one section, or an "Import failed: ..." error that says what is wrong with the
 * file. @p step, when given, is called after each PDF page and each Markdown section.
 */
[[nodiscard]] Result<ParsedDocument> parse(const QString &path, DocumentType type, const std::function<void()> &step = {});

} // namespace DocumentParser
