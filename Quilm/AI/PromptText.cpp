#include "PromptText.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace PromptText {

QString neutralize(const QString &outside)
{
    // Whole special tokens first, so "<|im_end|>" disappears instead of leaving "im_end" behind.
    static const QRegularExpression specialToken(QStringLiteral(R"(<\|[^<>|\s]{0,64}\|>)"));
    static const QRegularExpression markupToken(QStringLiteral(R"(</?(?:think|s)>|\[/?INST\])"),
                                                QRegularExpression::CaseInsensitiveOption);
    QString text = outside;
    text.remove(specialToken);
    text.remove(markupToken);
    // What is left of a broken-up token cannot form one again once its pipes are gone.
    text.replace(QStringLiteral("<|"), QStringLiteral("<"));
    text.replace(QStringLiteral("|>"), QStringLiteral(">"));
    return text;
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

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString trailingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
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

} // namespace PromptText
