#include "PromptText.h"

#include <QLocale>
#include <QRegularExpression>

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

} // namespace PromptText
