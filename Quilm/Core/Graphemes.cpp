/*
 * Steps over grapheme boundaries from one end of a text and cuts at the last one reached, so a
 * count beyond the text's length returns all of it.
 */
#include "Graphemes.h"

#include <QTextBoundaryFinder>

namespace Graphemes {

QString leading(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // -1 means no boundary is left; end keeps the last valid one.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString trailing(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at position 0 and has to be at the end before it can walk back.
    finder.toEnd();
    qsizetype start = text.size();
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            break;
        start = previous;
    }
    return text.mid(start);
}

} // namespace Graphemes
