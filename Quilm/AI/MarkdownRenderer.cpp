#include "MarkdownRenderer.h"

#include <QJSEngine>
#include <QRegularExpression>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

/**
 * Images become links: their alt text (or, without one, their address) as a link to the address.
 * Rich text would fetch an image's source as soon as it is shown; a link is fetched by nobody
 * unless the user follows it.
 */
void replaceImagesWithLinks(cmark_node *root)
{
    std::vector<cmark_node *> images;
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root), cmark_iter_free);
    for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter.get())) {
        cmark_node *node = cmark_iter_get_node(iter.get());
        if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_IMAGE)
            images.push_back(node);
    }
    for (cmark_node *image : images) {
        cmark_node *link = cmark_node_new(CMARK_NODE_LINK);
        const char *url = cmark_node_get_url(image);
        cmark_node_set_url(link, url ? url : "");
        cmark_node_set_title(link, cmark_node_get_title(image));
        while (cmark_node *child = cmark_node_first_child(image)) {
            cmark_node_unlink(child);
            cmark_node_append_child(link, child);
        }
        if (!cmark_node_first_child(link)) {
            cmark_node *text = cmark_node_new(CMARK_NODE_TEXT);
            cmark_node_set_literal(text, url && *url ? url : "image");
            cmark_node_append_child(link, text);
        }
        cmark_node_replace(image, link);
        cmark_node_free(image);
    }
}

} // namespace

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
    replaceImagesWithLinks(root.get());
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
