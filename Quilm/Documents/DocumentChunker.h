#pragma once

#include "DocumentChunk.h"
#include "DocumentParser.h"

#include <QList>

/**
 * @brief Cuts a parsed document into chunks of at most about @c maxChars user-perceived characters.
 *
 * A section that fits is one chunk. A longer one is cut at sentence boundaries, sentences packed
 * while they fit; each later chunk of that section begins with the last maxChars / 10 characters
 * of the chunk before, so text cut at a boundary keeps some context. A single sentence longer than
 * the limit is never cut.
 */
namespace DocumentChunker {

[[nodiscard]] QList<DocumentChunk> chunk(const ParsedDocument &document, const QString &documentId, int maxChars);

} // namespace DocumentChunker
