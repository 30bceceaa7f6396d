#include "PromptText.h"

#include "LlamaServerManager.h"

#include <QTextBoundaryFinder>

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace PromptText {

namespace {

/** The control tokens without pipes of the catalogue's formats, in lower case (compared without case). */
const QStringList &markupTokens()
{
    static const QStringList tokens = [] {
        // Qwen 3's reasoning and tool markup, Gemma's turns, images and sequence marks, sentence
        // marks; each also in its closing form
        QStringList list;
        for (const char *name : {"think", "tool_call", "tool_response", "s", "start_of_turn", "end_of_turn", "start_of_image",
                                 "end_of_image", "image_soft_token", "bos", "eos", "pad", "unk", "mask"}) {
            list << QStringLiteral("<%1>").arg(QLatin1String(name)) << QStringLiteral("</%1>").arg(QLatin1String(name));
        }
        // Gemma's sequence mark and multimodal placeholder, Llama 2 / Mistral instructions and system blocks
        list << QStringLiteral("[@bos@]") << QStringLiteral("[multimodal]") << QStringLiteral("[inst]") << QStringLiteral("[/inst]")
             << QStringLiteral("<<sys>>") << QStringLiteral("<</sys>>");
        return list;
    }();
    return tokens;
}

/** The longest name between "<|" and "|>" taken for one special token. */
constexpr qsizetype maxSpecialName = 64;

bool isSpecialNameChar(QChar c)
{
    return c != u'<' && c != u'>' && c != u'|' && !c.isSpace();
}

/** The length of the markup token that @p text ends with, or 0. */
qsizetype markupSuffix(QStringView text)
{
    for (const QString &token : markupTokens()) {
        if (text.endsWith(token, Qt::CaseInsensitive))
            return token.size();
    }
    // Gemma's reserved "<unused0>" to "<unused6241>", opening or closing, and any later ones
    qsizetype digits = 0;
    while (digits < 6 && text.size() >= digits + 2 && text.at(text.size() - 2 - digits) >= u'0'
           && text.at(text.size() - 2 - digits) <= u'9')
        ++digits;
    if (digits == 0 || !text.endsWith(u'>'))
        return 0;
    const QStringView rest = text.first(text.size() - 1 - digits);
    for (const QLatin1StringView prefix : {QLatin1StringView("<unused"), QLatin1StringView("</unused")}) {
        if (rest.endsWith(prefix, Qt::CaseInsensitive))
            return prefix.size() + digits + 1;
    }
    return 0;
}

} // namespace

QString neutralize(const QString &outside)
{
    // One pass, building the result like a stack: each character is appended and whatever the
    // result then ends with is undone at once: a whole special token ("<|im_end|>"), a markup token
    // ("<think>", "<start_of_turn>", "[INST]"), pipes that would close one ("|>"). Only the
    // result's end can hold a new token (the rest was clean already), so a token formed by a
    // removal ("<start_of<eos>_turn>") goes as well. An opening "<|" keeps its pipes while it can
    // still become a whole special token and loses them as soon as it cannot. Each character goes
    // in and out at most once and each check looks back a bounded way: linear in the text, where
    // removing and searching again until nothing changed took time growing with the square of a
    // deeply nested text's length.
    QString out;
    out.reserve(outside.size());
    // The "<" of a "<|" that may still become a special token; -1: none. What follows it in the
    // result is its name so far (no "<", ">", "|" or blank, at most maxSpecialName), perhaps
    // followed by one "|" that the next ">" would close.
    qsizetype open = -1;
    auto awaitingClose = [&] { return out.size() >= open + 3 && out.back() == u'|'; };
    // The "<|" at `open` can no longer become a special token: its pipes go.
    auto breakOpen = [&] {
        qsizetype pipes = 0;
        while (open + 1 + pipes < out.size() && out.at(open + 1 + pipes) == u'|')
            ++pipes;
        out.remove(open + 1, pipes);
        open = -1;
    };
    auto dropMarkupSuffix = [&] {
        if (const qsizetype length = markupSuffix(out))
            out.chop(length);
    };

    for (const QChar c : outside) {
        if (open >= 0) {
            if (awaitingClose()) {
                if (c == u'>') {
                    out.truncate(open);
                    open = -1;
                    continue;
                }
                breakOpen();
            } else if (c == u'|') {
                // the pipe that may close the name: appended below
            } else if (!isSpecialNameChar(c) || out.size() - open - 2 >= maxSpecialName) {
                breakOpen();
            }
        }
        if (c == u'>') {
            // pipes before ">" that opened nothing: "x|>", "<||im_end||>"
            qsizetype pipes = 0;
            while (pipes < out.size() && out.at(out.size() - 1 - pipes) == u'|')
                ++pipes;
            out.chop(pipes);
            out.append(c);
            dropMarkupSuffix();
        } else if (c == u']') {
            out.append(c);
            dropMarkupSuffix();
            if (open >= 0 && out.size() < open + 2)
                open = -1;
        } else {
            if (c == u'|' && open < 0 && !out.isEmpty() && out.back() == u'<')
                open = out.size() - 1;
            out.append(c);
        }
    }
    if (open >= 0)
        breakOpen();
    return out;
}

QString neutralizeLine(const QString &outside)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\R"));
    QString text = outside;
    text.replace(lineBreak, QStringLiteral(" "));
    // Removing a token may join two pieces of one: clean after the breaks are gone.
    return neutralize(text);
}

static_assert(contextTokens == LlamaServerManager::contextSize, "the prompts are sized for the server's context");

QString fitBlock(const QString &block, qsizetype maxChars)
{
    constexpr qsizetype leastUseful = 80;
    if (maxChars < leastUseful)
        return {};
    if (block.size() <= maxChars)
        return block; // never more characters than code units
    // Where the first maxChars - 1 characters end (one is left for the ellipsis).
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, block);
    qsizetype limit = 0;
    for (qsizetype count = 0; count < maxChars; ++count) {
        const qsizetype next = characters.toNextBoundary();
        if (next < 0)
            return block; // it fits
        if (count < maxChars - 1)
            limit = next;
    }
    if (characters.toNextBoundary() < 0)
        return block; // exactly maxChars
    qsizetype cut = block.lastIndexOf(QLatin1Char('\n'), limit - 1);
    if (cut < limit / 2) {
        QTextBoundaryFinder words(QTextBoundaryFinder::Line, block);
        words.setPosition(limit);
        cut = words.isAtBoundary() ? limit : words.toPreviousBoundary();
        characters.setPosition(cut);
        if (cut < limit / 2 || !characters.isAtBoundary())
            cut = limit;
    }
    return block.left(cut).trimmed() + QChar(0x2026);
}

std::optional<QString> nativeLanguageName(const QString &code)
{
    const QLocale locale(code);
    if (code.isEmpty() || locale.language() == QLocale::C || QLocale::languageToCode(locale.language()) != code)
        return std::nullopt;
    // The locale data name English after its territory ("American English"); the prompts want the language.
    if (locale.language() == QLocale::English)
        return QStringLiteral("English");
    const QString name = locale.nativeLanguageName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace PromptText
