#include "DocumentText.h"

#include <QTextBoundaryFinder>

namespace DocumentText {

bool isWhiteSpace(QChar c)
{
    return c == QChar(0x09) || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

template<typename Predicate>
static QString trimBy(const QString &text, Predicate drop)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && drop(text.at(begin)))
        ++begin;
    while (end > begin && drop(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString trimWhiteSpace(const QString &text)
{
    return trimBy(text, isWhiteSpace);
}

QString trimWhiteSpaceAndLineBreaks(const QString &text)
{
    return trimBy(text, [](QChar c) { return isWhiteSpace(c) || isLineBreak(c); });
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    lines.append(text.mid(start));
    return lines;
}

qsizetype length(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

namespace {

/** A line end that also ends a sentence: LF, CR, NEL, the line and the paragraph separator. */
bool endsLine(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

/**
 * Where a stretch from @p from that may reach @p limit ends: after its last line end (a CR LF pair
 * kept whole), else at the last boundary between two user-perceived characters before @p limit.
 */
qsizetype stretchEnd(const QString &text, qsizetype from, qsizetype limit)
{
    for (qsizetype i = limit - 1; i >= from; --i) {
        if (!endsLine(text.at(i)))
            continue;
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        return i + 1;
    }
    // A line longer than the stretch: cut between two characters, never between a letter and its
    // marks or the halves of a pair. The window reaches one stretch further, so that a character
    // piled up across the limit ends inside it.
    const QStringView window = QStringView(text).mid(from, std::min(text.size(), limit + (limit - from)) - from);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, window);
    characters.setPosition(limit - from);
    if (characters.isAtBoundary())
        return limit;
    const qsizetype previous = characters.toPreviousBoundary();
    if (previous > 0)
        return from + previous;
    // one character filling the whole stretch: it ends where it ends, or at the window's end
    characters.setPosition(limit - from);
    const qsizetype next = characters.toNextBoundary();
    return next > 0 ? from + next : from + window.size();
}

} // namespace

QStringList sentences(const QString &text, const std::atomic_bool *cancelled)
{
    // The boundary finder reads its whole text when it is made: a stretch of about this many code
    // units at a time keeps a long document's cutting stoppable.
    constexpr qsizetype stretch = 64 * 1024;
    QStringList result;
    qsizetype from = 0;
    while (from < text.size()) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return {};
        const qsizetype to = text.size() - from > stretch ? stretchEnd(text, from, from + stretch) : text.size();
        const QString part = text.mid(from, to - from);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, part);
        qsizetype start = 0;
        while (true) {
            const qsizetype end = finder.toNextBoundary();
            if (end < 0)
                break;
            const QString sentence = trimWhiteSpace(part.mid(start, end - start));
            if (!sentence.isEmpty())
                result.append(sentence);
            start = end;
        }
        from = to;
    }
    return result;
}

} // namespace DocumentText
