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
        qsizetype to = text.size();
        if (to - from > stretch) {
            // after the stretch's last line end; a stretch without one is cut where it is
            const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), from + stretch - 1);
            to = lineEnd >= from ? lineEnd + 1 : from + stretch;
            // never between the two halves of a surrogate pair
            if (to < text.size() && text.at(to - 1).isHighSurrogate() && text.at(to).isLowSurrogate())
                ++to;
        }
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
