/*
 * Turns a PDF, Markdown or plain text file into sections of trimmed text, with parse() choosing
 * the reader by document type. A PDF gives a section per page, Markdown one per heading and plain
 * text one per paragraph, and pieces without text are left out. The size bound is checked on a
 * text file before it is read, and on PDF and rendered Markdown text as it adds up in a
 * TextBudget. The optional step callback runs before each PDF page and each Markdown section.
 */
#include "DocumentParser.h"

#include "DocumentError.h"
#include "DocumentText.h"
#include "UserDocument.h"

#include <QFile>
#include <QStringDecoder>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

using DocumentError::importFailed;
using namespace DocumentText;

qsizetype ParsedDocument::totalCharacters() const
{
    qsizetype total = 0;
    for (const ParsedSection &section : sections)
        total += length(section.content);
    return total;
}

namespace {

void silencePoppler()
{
    // Poppler reports every damaged object on stderr; the parser's own error says what matters.
    static std::once_flag once;
    // The error function is global to the process, so it is set once, even when several threads
    // parse.
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr); });
}

/** The number of bytes of @p text in UTF-8. */
qint64 utf8Size(const QString &text)
{
    qint64 bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Each half of a surrogate pair counts 2, so the pair gives the 4 bytes it takes in UTF-8.
        // "aé€" gives 1 + 2 + 3 = 6, without building the encoded copy.
        bytes += u < 0x80 ? 1 : u < 0x800 || QChar::isSurrogate(u) ? 2 : 3;
    }
    return bytes;
}

/** The UTF-8 size of the text taken so far; refuses once it passes the bound. */
class TextBudget
{
public:
    bool take(qint64 bytes)
    {
        // Added before the comparison: text of exactly the bound passes, and after one refusal the
        // later calls refuse too.
        m_used += bytes;
        return m_used <= DocumentParser::maxTextBytes;
    }

private:
    qint64 m_used = 0;
};

Result<ParsedDocument> parsePdf(const QString &path, const std::function<void()> &step)
{
    silencePoppler();
    const QByteArray local = QFile::encodeName(path);
    std::unique_ptr<poppler::document> pdf(poppler::document::load_from_file(std::string(local.constData(), local.size())));
    if (!pdf)
        return importFailed(QStringLiteral("Could not open PDF"));
    // A locked document does load, so this has to be asked before its pages are read.
    if (pdf->is_locked())
        return importFailed(QStringLiteral("PDF is password-protected"));

    ParsedDocument parsed;
    TextBudget budget;
    const int pages = pdf->pages();
    for (int i = 0; i < pages; ++i) {
        if (step)
            step();
        std::unique_ptr<poppler::page> page(pdf->create_page(i));
        // A page that cannot be created is skipped, and the rest of the document is still used.
        if (!page)
            continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        // Counted before trimming, so pages of nothing but white space use up the budget too.
        if (!budget.take(qint64(utf8.size())))
            return DocumentParser::textTooLarge();
        const QString text = trimWhiteSpaceAndLineBreaks(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        if (text.isEmpty())
            continue;
        // Pages count from 0 in Poppler and from 1 for the reader. The number comes from i, not
        // from the sections so far: when the second page is blank, "Page 1" is followed by "Page
        // 3".
        parsed.sections.append({QStringLiteral("Page %1").arg(i + 1), text, i + 1});
    }
    if (parsed.sections.isEmpty())
        return importFailed(QStringLiteral("PDF contains no extractable text"));
    return parsed;
}

/** Reads a whole file as UTF-8 text, refusing what is too big, binary or not UTF-8. */
Result<QString> readText(const QString &path)
{
    QFile file(path);
    // (the window says it in its own words: the system's reason is not one of its texts)
    if (!file.open(QIODevice::ReadOnly))
        return importFailed(QStringLiteral("The file cannot be read"), Error::Kind::Io);
    // Asked before readAll(), so an oversized file is never loaded into memory.
    if (file.size() > DocumentParser::maxTextBytes)
        return importFailed(QStringLiteral("The file is too large to index (over %1)").arg(UserDocument::formatFileSize(DocumentParser::maxTextBytes)));
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so only the error state tells a partial
    // read from a whole one.
    if (file.error() != QFileDevice::NoError)
        return importFailed(QStringLiteral("The file cannot be read"), Error::Kind::Io);
    // A NUL byte is valid UTF-8 but never part of a text document: the file is binary.
    if (bytes.contains('\0'))
        return importFailed(QStringLiteral("The file is not a text file"));
    // Stateless, because the whole file is decoded in one call: a sequence cut off at the end is
    // an error, not a remainder kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object, and the conversion to QString does the work. With auto here,
    // hasError() would be asked before anything was decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return importFailed(QStringLiteral("The file is not valid UTF-8 text"));
    return text;
}

/** The plain text of a piece of Markdown, as cmark-gfm renders it (tables and strikethrough known). */
QString markdownToPlainText(const QString &markdown)
{
    static std::once_flag once;
    // The extensions can be found by name only once they are registered.
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });

    const QByteArray utf8 = markdown.toUtf8();
    std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT), cmark_parser_free);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()), cmark_node_free);
    if (!root)
        return markdown;
    // Width 0 turns line wrapping off, so the text gets no line breaks that depend on a column.
    // The returned buffer belongs to the caller, hence the free() below.
    char *rendered = cmark_render_plaintext(root.get(), CMARK_OPT_DEFAULT, 0);
    const QString text = QString::fromUtf8(rendered);
    free(rendered);
    return text;
}

Result<ParsedDocument> parseMarkdown(const QString &path, const std::function<void()> &step)
{
    Result<QString> text = readText(path);
    if (!text)
        return text.error();

    ParsedDocument parsed;
    TextBudget budget;
    bool tooLarge = false;
    std::optional<QString> title;
    QStringList lines;
    // Closes the section gathered so far under the current title. It cannot return an error for
    // parseMarkdown(), so it sets tooLarge, which the loop checks at its next line and again after
    // the last flush.
    auto flush = [&] {
        if (step)
            step();
        const QString content = trimWhiteSpaceAndLineBreaks(markdownToPlainText(lines.join(QLatin1Char('\n'))));
        // Rendering can repeat text (a link reference used many times): the result is bounded too.
        if (!budget.take(utf8Size(content)))
            tooLarge = true;
        // A heading with nothing below it leaves no section, and its title is lost when the next
        // heading replaces it.
        if (!content.isEmpty() && !tooLarge)
            parsed.sections.append({title, content, std::nullopt});
        lines.clear();
    };
    for (const QString &line : splitLines(*text)) {
        if (tooLarge)
            return DocumentParser::textTooLarge();
        if (line.startsWith(QLatin1Char('#'))) {
            // Must come before title changes: the lines gathered so far belong to the previous
            // heading, or to none at the top of the file.
            flush();
            qsizetype start = 0;
            while (start < line.size() && (line.at(start) == QLatin1Char('#') || line.at(start) == QLatin1Char(' ')))
                ++start;
            const QString rest = line.mid(start);
            // "## Set up" gives the title "Set up", while a bare "##" gives no title, so the text
            // below it becomes an untitled section.
            title = trimWhiteSpace(rest).isEmpty() ? std::nullopt : std::optional<QString>(rest);
        } else {
            lines.append(line);
        }
    }
    // The last section has no heading after it to close it.
    flush();
    if (tooLarge)
        return DocumentParser::textTooLarge();
    if (parsed.sections.isEmpty())
        return importFailed(QStringLiteral("Markdown file is empty"));
    return parsed;
}

Result<ParsedDocument> parseText(const QString &path)
{
    Result<QString> text = readText(path);
    if (!text)
        return text.error();
    const QString trimmed = trimWhiteSpaceAndLineBreaks(*text);
    if (trimmed.isEmpty())
        return importFailed(QStringLiteral("Text file is empty"));
    ParsedDocument parsed;
    // "a\n\n\nb" splits into "a" and "\nb", and the trim below removes the extra break. With four
    // breaks an empty piece appears between them and is dropped. No TextBudget is needed, since
    // the pieces cannot outgrow the file that readText() has bounded.
    for (const QString &piece : trimmed.split(QStringLiteral("\n\n"))) {
        const QString paragraph = trimWhiteSpaceAndLineBreaks(piece);
        if (!paragraph.isEmpty())
            parsed.sections.append({std::nullopt, paragraph, std::nullopt});
    }
    return parsed;
}

} // namespace

namespace DocumentParser {

Error textTooLarge()
{
    return importFailed(QStringLiteral("The document's text is larger than %1").arg(UserDocument::formatFileSize(maxTextBytes)));
}

Result<ParsedDocument> parse(const QString &path, DocumentType type, const std::function<void()> &step)
{
    switch (type) {
    case DocumentType::Pdf: return parsePdf(path, step);
    case DocumentType::Markdown: return parseMarkdown(path, step);
    case DocumentType::Text: return parseText(path);
    }
    // Reached only by a value outside the three types, such as one cast from a number.
    return importFailed(QStringLiteral("Unknown document type"));
}

} // namespace DocumentParser
