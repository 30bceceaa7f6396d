#include "DocumentChunker.h"

#include "DocumentText.h"
#include "Graphemes.h"

#include <QTextBoundaryFinder>

using namespace DocumentText;

namespace {

bool stopped(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

/** True when @p text has at most @p maxChars user-perceived characters; stops counting past it. */
bool fits(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return true; // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > maxChars)
            return false;
    }
    return true;
}

/**
 * @p sentence in pieces of at most @p maxChars characters, each trimmed of white space: cut at the
 * last place within the limit where a line may break (after a space, between two ideographs),
 * else between two characters. One pass over the text.
 */
QStringList boundedPieces(const QString &sentence, qsizetype maxChars, const std::atomic_bool *cancelled)
{
    QStringList pieces;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, sentence);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, sentence);
    qsizetype start = 0;
    while (start < sentence.size() && !stopped(cancelled)) {
        characters.setPosition(start);
        qsizetype limit = start;
        for (qsizetype count = 0; count < maxChars; ++count) {
            const qsizetype next = characters.toNextBoundary();
            if (next < 0)
                break;
            limit = next;
        }
        qsizetype cut = limit;
        if (limit < sentence.size()) {
            breaks.setPosition(limit);
            if (!breaks.isAtBoundary()) {
                const qsizetype previous = breaks.toPreviousBoundary();
                characters.setPosition(previous);
                if (previous > start && characters.isAtBoundary())
                    cut = previous;
            }
        }
        if (cut <= start)
            cut = sentence.size(); // nothing to walk: the rest whole (cannot happen for a non-empty rest)
        const QString piece = trimWhiteSpace(sentence.mid(start, cut - start));
        if (!piece.isEmpty())
            pieces.append(piece);
        start = cut;
    }
    return pieces;
}

QStringList splitIntoSentences(const QString &text, const std::atomic_bool *cancelled)
{
    QStringList result = sentences(text, cancelled);
    if (!result.isEmpty() || stopped(cancelled))
        return result;
    for (const QString &line : splitLines(text)) {
        const QString piece = trimWhiteSpace(line);
        if (!piece.isEmpty())
            result.append(piece);
    }
    return result;
}

QList<DocumentChunk> splitWithOverlap(const ParsedSection &section, const QString &documentId, int startIndex, int maxChars,
                                      const std::atomic_bool *cancelled)
{
    QList<DocumentChunk> chunks;
    const qsizetype tailLength = maxChars / 10;
    int index = startIndex;
    QString current;
    // Counted by adding up the parts: a join can only merge two characters into one, never split
    // one, so the count may be high but never low, and the limit holds.
    qsizetype currentLength = 0;
    auto emitChunk = [&](const QString &text) {
        chunks.append({documentId, index++, text, section.title, section.pageNumber, std::nullopt});
    };
    auto add = [&](const QString &piece) {
        const qsizetype pieceLength = length(piece);
        if (current.isEmpty()) {
            current = piece;
            currentLength = pieceLength;
            return;
        }
        if (currentLength + 1 + pieceLength <= maxChars) {
            current += QLatin1Char(' ') + piece;
            currentLength += 1 + pieceLength;
            return;
        }
        emitChunk(trimWhiteSpace(current));
        // The tail gives way to the piece, so that the chunk stays within the limit.
        const qsizetype tail = currentLength > tailLength ? std::min<qsizetype>(tailLength, maxChars - pieceLength) : 0;
        current = (tail > 0 ? Graphemes::trailing(current, tail) : QString()) + piece;
        currentLength = std::max<qsizetype>(tail, 0) + pieceLength;
    };
    for (const QString &sentence : splitIntoSentences(section.content, cancelled)) {
        if (stopped(cancelled))
            return {};
        if (fits(sentence, maxChars)) {
            add(sentence);
            continue;
        }
        for (const QString &piece : boundedPieces(sentence, maxChars, cancelled))
            add(piece);
    }
    if (stopped(cancelled))
        return {};
    const QString last = trimWhiteSpace(current);
    if (!last.isEmpty())
        emitChunk(last);
    return chunks;
}

} // namespace

namespace DocumentChunker {

QList<DocumentChunk> chunk(const ParsedDocument &document, const QString &documentId, int maxChars, const std::atomic_bool *cancelled)
{
    QList<DocumentChunk> result;
    maxChars = std::max(maxChars, 1);
    for (const ParsedSection &section : document.sections) {
        if (stopped(cancelled))
            return {};
        if (section.content.isEmpty())
            continue;
        if (fits(section.content, maxChars))
            result.append({documentId, int(result.size()), section.content, section.title, section.pageNumber, std::nullopt});
        else
            result.append(splitWithOverlap(section, documentId, int(result.size()), maxChars, cancelled));
    }
    if (stopped(cancelled))
        return {};
    return result;
}

} // namespace DocumentChunker
