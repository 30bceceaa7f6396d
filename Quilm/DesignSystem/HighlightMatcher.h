#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

/** @brief A marked stretch of a text: UTF-16 offset and length into the original text. */
struct HighlightRange {
    qsizetype start = 0;
    qsizetype length = 0;

    friend bool operator==(const HighlightRange &, const HighlightRange &) = default;
};

/**
 * @brief Finds the occurrences of a search term in a text, ignoring case, for HighlightedText.
 *
 * Both sides are lower-cased (locale-independent, full Unicode mappings) and compared under
 * canonical equivalence, so a precomposed letter matches its decomposed form. Matches never
 * overlap, earlier ones win, and each match covers whole user-perceived characters.
 *
 * Lower-casing can change the length of a text ("İ" becomes "i" + U+0307), so offsets found in
 * the lower-cased text are never applied to the original directly: every character of the
 * original is folded on its own and keeps a link back to where it came from, and the ranges
 * returned always lie inside the original text on character boundaries.
 */
class HighlightMatcher : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    /** @brief The one instance QML uses; it only calls the static functions. */
    static HighlightMatcher *create(QQmlEngine *, QJSEngine *);

    /** @brief Ranges of @p text to mark for @p term, in ascending order; none for an empty term. */
    [[nodiscard]] static QList<HighlightRange> ranges(const QString &text, const QString &term);

    /**
     * @brief @p text cut into consecutive pieces, each a map {text: string, marked: bool};
     * the pieces joined give @p text back unchanged.
     */
    Q_INVOKABLE static QVariantList segments(const QString &text, const QString &term);

    /**
     * @brief Rich text of @p text (HTML-escaped, white space kept) with the matches of @p term on
     * a background of @p markColor, drawn in @p markTextColor when that is valid, for a Text item
     * in Text.RichText format.
     */
    Q_INVOKABLE static QString richText(const QString &text, const QString &term, const QColor &markColor,
                                        const QColor &markTextColor = QColor());

private:
    // Not constructible by QML: Qt 6.4 would build its own copy instead of calling create().
    HighlightMatcher() = default;
};
