#pragma once

#include "DocumentChunk.h"
#include "DocumentParser.h"

#include <QList>
#include <atomic>

/**
 * @brief Cuts a parsed document into chunks of at most @c maxChars user-perceived characters.
 *
 * A section that fits is one chunk. A longer one is cut at sentence boundaries, sentences packed
 * while they fit; each later chunk of that section begins with up to the last maxChars / 10
 * characters of the chunk before, so text cut at a boundary keeps some context. A sentence longer
 * than the limit (a text without full stops, a table flattened to one line) is cut between words,
 * and a word longer than the limit between characters: no chunk is ever longer than @c maxChars,
 * whatever the punctuation, so none can crowd a prompt.
 */
namespace DocumentChunker {

/**
 * @brief The document's chunks, their indexes running from 0 over all sections. When @p cancelled
 * is given and becomes true, the work stops soon and the result is empty.
 */
[[nodiscard]] QList<DocumentChunk> chunk(const ParsedDocument &document, const QString &documentId, int maxChars,
                                         const std::atomic_bool *cancelled = nullptr);

} // namespace DocumentChunker
