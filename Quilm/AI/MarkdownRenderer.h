#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

/**
 * @brief Markdown of the language model's answers (GitHub flavour: tables, task lists,
 * strikethrough, autolinks) as rich text for a read-only Text or TextEdit.
 *
 * Raw HTML in the Markdown never reaches the output: it is dropped, and links with unsafe schemes
 * ("javascript:" and the like) lose their target. Images are never loaded: each becomes a link
 * titled with its alt text (its address when it has none). The HTML is reduced to what Qt's rich text
 * shows: task-list boxes become ☐ and ☑, strikethrough becomes <s>, strong text is semibold.
 */
class MarkdownRenderer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    /** @brief The one instance QML uses; it only calls the static functions. */
    static MarkdownRenderer *create(QQmlEngine *, QJSEngine *);

    /** @brief @p markdown rendered as HTML for Qt's rich text. */
    Q_INVOKABLE static QString toHtml(const QString &markdown);

private:
    // Not constructible by QML: Qt 6.4 would build its own copy instead of calling create().
    MarkdownRenderer() = default;
};
