#include "HighlightMatcher.h"

#include <QJSEngine>

#include <QTextBoundaryFinder>
#include <QVariantMap>

namespace {

QString fold(const QString &s)
{
    return s.toLower().normalized(QString::NormalizationForm_D);
}

/**
 * The text lower-cased one user-perceived character at a time, so every folded code unit knows
 * which character of the original it came from, whatever lower-casing did to the length.
 */
struct FoldedText {
    QString folded;
    QList<qsizetype> owner;         // per folded unit: index of its character
    QList<qsizetype> characterStart; // per character: offset in the original; then the text's size
    QList<bool> atBoundary;          // per folded offset (size + 1): a character starts or ends here

    explicit FoldedText(const QString &text)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
            const qsizetype character = characterStart.size();
            characterStart.append(start);
            const QString piece = fold(text.mid(start, end - start));
            for (qsizetype i = 0; i < piece.size(); ++i) {
                atBoundary.append(i == 0);
                owner.append(character);
            }
            folded += piece;
            start = end;
        }
        characterStart.append(text.size());
        atBoundary.append(true);
    }
};

} // namespace

QList<HighlightRange> HighlightMatcher::ranges(const QString &text, const QString &term)
{
    const QString needle = fold(term);
    if (needle.isEmpty() || text.isEmpty())
        return {};

    const FoldedText f(text);
    QList<HighlightRange> found;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = f.folded.indexOf(needle, from);
        if (at < 0)
            break;
        const qsizetype end = at + needle.size();
        // A hit inside a character ("e" in a decomposed "é", "👍" in "👍🏽") is no occurrence.
        if (!f.atBoundary[at] || !f.atBoundary[end]) {
            from = at + 1;
            continue;
        }
        const qsizetype first = f.owner[at];
        const qsizetype last = f.owner[end - 1];
        found.append({f.characterStart[first], f.characterStart[last + 1] - f.characterStart[first]});
        from = end;
    }
    return found;
}

QVariantList HighlightMatcher::segments(const QString &text, const QString &term)
{
    QVariantList result;
    const auto add = [&result, &text](qsizetype start, qsizetype length, bool marked) {
        if (length > 0)
            result.append(QVariantMap{{QStringLiteral("text"), text.mid(start, length)},
                                      {QStringLiteral("marked"), marked}});
    };
    qsizetype position = 0;
    for (const HighlightRange &r : ranges(text, term)) {
        add(position, r.start - position, false);
        add(r.start, r.length, true);
        position = r.start + r.length;
    }
    add(position, text.size() - position, false);
    return result;
}

QString HighlightMatcher::richText(const QString &text, const QString &term, const QColor &markColor, const QColor &markTextColor)
{
    const auto escaped = [](const QString &s) {
        QString html = s.toHtmlEscaped();
        html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
        return html;
    };
    const QString textColor = markTextColor.isValid() ? QStringLiteral(";color:%1").arg(markTextColor.name(QColor::HexArgb)) : QString();
    const QString markOpen = QStringLiteral("<span style=\"background-color:%1%2\">").arg(markColor.name(QColor::HexArgb), textColor);

    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const QVariant &v : segments(text, term)) {
        const QVariantMap segment = v.toMap();
        const QString piece = escaped(segment.value(QStringLiteral("text")).toString());
        html += segment.value(QStringLiteral("marked")).toBool() ? markOpen + piece + QLatin1String("</span>") : piece;
    }
    html += QLatin1String("</span>");
    return html;
}

HighlightMatcher *HighlightMatcher::create(QQmlEngine *, QJSEngine *)
{
    static HighlightMatcher *const instance = new HighlightMatcher;
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}
