#pragma once

#include <QString>
#include <optional>

/** @brief A piece of a document as the knowledge base stores it (the page number is not stored). */
struct DocumentChunk
{
    QString documentId;
    /** 0, 1, 2, ... over the whole document, without gaps. */
    int chunkIndex = 0;
    QString text;
    /** The section's title: "Page <n>", a Markdown heading, or none. */
    std::optional<QString> section;
    std::optional<int> pageNumber;
    /** The chunker leaves it empty. */
    std::optional<QString> language;

    friend bool operator==(const DocumentChunk &, const DocumentChunk &) = default;
};
