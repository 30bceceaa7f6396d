#include "DocumentChunker.h"

#include "DocumentText.h"
#include "Graphemes.h"

using namespace DocumentText;

namespace {

QStringList splitIntoSentences(const QString &text)
{
    QStringList result = sentences(text);
    if (!result.isEmpty())
        return result;
    for (const QString &line : splitLines(text)) {
        const QString piece = trimWhiteSpace(line);
        if (!piece.isEmpty())
            result.append(piece);
    }
    return result;
}

QList<DocumentChunk> splitWithOverlap(const ParsedSection &section, const QString &documentId, int startIndex, int maxChars)
{
    QList<DocumentChunk> chunks;
    const qsizetype tailLength = maxChars / 10;
    int index = startIndex;
    QString current;
    auto emitChunk = [&](const QString &text) {
        chunks.append({documentId, index++, text, section.title, section.pageNumber, std::nullopt});
    };
    for (const QString &sentence : splitIntoSentences(section.content)) {
        if (current.isEmpty()) {
            current = sentence;
            continue;
        }
        const QString candidate = current + QLatin1Char(' ') + sentence;
        if (length(candidate) <= maxChars) {
            current = candidate;
            continue;
        }
        emitChunk(trimWhiteSpace(current));
        const QString tail = tailLength > 0 && length(current) > tailLength ? Graphemes::trailing(current, tailLength) : QString();
        current = tail + sentence;
    }
    const QString last = trimWhiteSpace(current);
    if (!last.isEmpty())
        emitChunk(last);
    return chunks;
}

} // namespace

namespace DocumentChunker {

QList<DocumentChunk> chunk(const ParsedDocument &document, const QString &documentId, int maxChars)
{
    QList<DocumentChunk> result;
    for (const ParsedSection &section : document.sections) {
        if (section.content.isEmpty())
            continue;
        if (length(section.content) <= maxChars)
            result.append({documentId, int(result.size()), section.content, section.title, section.pageNumber, std::nullopt});
        else
            result.append(splitWithOverlap(section, documentId, int(result.size()), maxChars));
    }
    return result;
}

} // namespace DocumentChunker
