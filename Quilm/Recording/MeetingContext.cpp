#include "MeetingContext.h"

#include "Graphemes.h"

#include <QRegularExpression>

namespace {

/** A calendar field on one line: a title with line breaks could otherwise start a prompt section of its own. */
QString oneLine(const QString &field)
{
    static const QRegularExpression lineBreak(QStringLiteral("\\R"));
    QString text = field;
    return text.replace(lineBreak, QStringLiteral(" "));
}

} // namespace

QString MeetingContext::boundedTitle(const QString &title)
{
    // A grapheme of more than 16 code units is a pile of combining marks: the cut goes through it.
    if (title.size() <= maxTitleGraphemes)
        return title;
    const QString leading = Graphemes::leading(QStringView(title).left(maxTitleGraphemes * 16).toString(), maxTitleGraphemes);
    if (leading.size() == title.size())
        return title;
    return leading + QChar(0x2026);
}

QString MeetingContext::contextForUserPrompt() const
{
    // Fixed English whatever the interface language: the prompts around it are English too.
    QString block = QStringLiteral("MEETING CONTEXT:\n");
    block += QStringLiteral("- Event: ") + oneLine(boundedTitle(eventTitle)) + QLatin1Char('\n');
    block += QStringLiteral("- Type: ") + MeetingTypes::rawValue(type) + QLatin1Char('\n');
    block += QStringLiteral("- Duration: ") + QString::number(durationMinutes) + QStringLiteral(" minutes\n");
    if (!participants.isEmpty()) {
        constexpr qsizetype shown = 5;
        block += QStringLiteral("- Participants: ") + oneLine(participants.mid(0, shown).join(QStringLiteral(", ")));
        if (participants.size() > shown)
            block += QStringLiteral(" (+%1 more)").arg(participants.size() - shown);
        block += QLatin1Char('\n');
    }
    return block;
}
