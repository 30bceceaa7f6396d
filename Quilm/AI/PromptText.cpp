#include "PromptText.h"

#include <QLocale>
#include <QRegularExpression>

namespace PromptText {

QString neutralize(const QString &outside)
{
    // Whole special tokens first, so "<|im_end|>" disappears instead of leaving "im_end" behind.
    static const QRegularExpression specialToken(QStringLiteral(R"(<\|[^<>|\s]{0,64}\|>)"));
    // The control tokens without pipes of the catalogue's formats: Qwen 3's reasoning and tool
    // markup, Gemma's turns, images and sequence marks, Llama 2 / Mistral instructions.
    static const QRegularExpression markupToken(
        QStringLiteral(R"(</?(?:think|tool_call|tool_response|s|start_of_turn|end_of_turn|start_of_image|end_of_image|)"
                       R"(image_soft_token|bos|eos|pad|unk|mask|unused\d{1,3})>|\[/?INST\]|<</?SYS>>|\[@BOS@\])"),
        QRegularExpression::CaseInsensitiveOption);
    // What is left of a broken-up token cannot form one again once its pipes are gone.
    static const QRegularExpression openingPipes(QStringLiteral(R"(<\|+)"));
    static const QRegularExpression closingPipes(QStringLiteral(R"(\|+>)"));
    QString text = outside;
    // Removing one token can join the pieces around it into another ("<<||im_end||>>",
    // "<start_of<eos>_turn>"): repeat until a pass changes nothing. Each pass that changes the
    // text makes it shorter, so this ends.
    for (;;) {
        const qsizetype before = text.size();
        text.remove(specialToken);
        text.remove(markupToken);
        text.replace(openingPipes, QStringLiteral("<"));
        text.replace(closingPipes, QStringLiteral(">"));
        if (text.size() == before)
            return text;
    }
}

QString neutralizeLine(const QString &outside)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\R"));
    QString text = outside;
    text.replace(lineBreak, QStringLiteral(" "));
    // Removing a token may join two pieces of one: clean after the breaks are gone.
    return neutralize(text);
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
