/*
 * Splits, counts and trims text in units a reader would recognise: whole characters found by Qt's
 * grapheme boundaries, words between whitespace, and punctuation judged by code point. The
 * functions keep no state between calls and return new values, leaving the argument untouched.
 * Positions and lengths are in UTF-16 units, so one grapheme may span several of them.
 */
#include "TextUnits.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace TextUnits {

QStringList graphemes(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Looks only at a leading stretch, so a few ends of a long text don't cost a scan of it all. With
// most = 20 and 500 units of text, the stretch is 80 units, then 160, 320 and 500 until 20 ends
// are found. A text with fewer graphemes gives all its ends.
QList<qsizetype> graphemeEnds(const QString &text, qsizetype most)
{
    QList<qsizetype> ends;
    // A character's end is found from the code points before it and the one after: the ends found
    // in a stretch from the start are the whole text's, except the stretch's own end and, where
    // the stretch cuts a code point in two, the end before that half (then the last one taken:
    // it only tells that more text follows, which it does).
    qsizetype length = std::min(text.size(), std::max<qsizetype>(64, 4 * most));
    for (;;) {
        const bool whole = length == text.size();
        ends.clear();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), length);
        qsizetype at = 0;
        while (ends.size() < most && (at = finder.toNextBoundary()) != -1) {
            // An end at the cut may fall inside a grapheme that goes on past it, so it counts only
            // when the stretch is the whole text.
            if (!whole && at == length)
                break;
            if (at > (ends.isEmpty() ? 0 : ends.constLast()))
                ends.append(at);
        }
        if (ends.size() == most || whole)
            return ends;
        length = std::min(text.size(), length * 2);
    }
}

QString leadingGraphemes(const QString &text, qsizetype count)
{
    // A grapheme takes at least one UTF-16 unit, so a text this short can't hold more than count
    // of them.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    return taken < count ? text : text.left(finder.position());
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

QString trimmedSpacesAndTabs(const QString &text)
{
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Compares the whole string, so "." matches but "..." does not.
bool isSentenceEnd(const QString &grapheme)
{
    static const QStringList marks{QStringLiteral("."), QStringLiteral("!"), QStringLiteral("?"),
                                   QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？")};
    return marks.contains(grapheme);
}

bool isPunctuation(char32_t codePoint)
{
    return QChar::isPunct(codePoint);
}

// Removes punctuation inside words too: "don't" becomes "dont", whereas trimPunctuation leaves it
// as it is.
QString withoutPunctuation(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const uint cp : text.toUcs4()) {
        if (!isPunctuation(cp))
            { const char32_t c32 = cp; out.append(QString::fromUcs4(&c32, 1)); }
    }
    return out;
}

QString trimPunctuation(const QString &text)
{
    const QList<uint> cps = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = cps.size();
    // A text of punctuation alone moves begin up to end, which gives an empty result.
    while (begin < end && isPunctuation(cps.at(begin)))
        ++begin;
    while (end > begin && isPunctuation(cps.at(end - 1)))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(cps.constData()) + begin, end - begin);
}

QStringList splitOnWhitespace(const QString &text)
{
    QStringList out;
    // -1 means no word is open, so runs of whitespace yield no empty pieces.
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            if (start >= 0)
                out.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    // The last word has no whitespace after it to close it in the loop.
    if (start >= 0)
        out.append(text.mid(start));
    return out;
}

} // namespace TextUnits
