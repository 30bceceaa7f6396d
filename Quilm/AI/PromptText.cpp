#include "PromptText.h"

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

} // namespace PromptText
