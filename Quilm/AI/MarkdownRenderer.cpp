#include "MarkdownRenderer.h"

#include <QJSEngine>
#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>

MarkdownRenderer *MarkdownRenderer::create(QQmlEngine *, QJSEngine *)
{
    static MarkdownRenderer *const instance = new MarkdownRenderer;
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString MarkdownRenderer::toHtml(const QString &markdown)
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });

    // Without CMARK_OPT_UNSAFE the renderer replaces raw HTML and unsafe link targets; the tag
    // filter is a second guard for the HTML that extensions emit.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_GITHUB_PRE_LANG;
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()), cmark_node_free);
    if (!root)
        return markdown.toHtmlEscaped();
    char *rendered = cmark_render_html(root.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
    QString html = QString::fromUtf8(rendered);
    free(rendered);

    // Qt's rich text has no form controls, no <del> and only bold for weights given by tag.
    static const QRegularExpression checked(QStringLiteral(R"(<input type="checkbox" checked="" disabled="" />)"));
    static const QRegularExpression unchecked(QStringLiteral(R"(<input type="checkbox" disabled="" />)"));
    html.replace(checked, QStringLiteral("☑"));
    html.replace(unchecked, QStringLiteral("☐"));
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
    html.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    html.replace(QStringLiteral("<strong>"), QStringLiteral("<span style=\"font-weight:600\">"));
    html.replace(QStringLiteral("</strong>"), QStringLiteral("</span>"));
    html.replace(QStringLiteral("<table>"), QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">"));
    return html;
}
