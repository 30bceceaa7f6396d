#include "MeetingContext.h"

QString MeetingContext::contextForUserPrompt() const
{
    // Fixed English whatever the interface language: the prompts around it are English too.
    QString block = QStringLiteral("MEETING CONTEXT:\n");
    block += QStringLiteral("- Event: ") + eventTitle + QLatin1Char('\n');
    block += QStringLiteral("- Type: ") + MeetingTypes::rawValue(type) + QLatin1Char('\n');
    block += QStringLiteral("- Duration: ") + QString::number(durationMinutes) + QStringLiteral(" minutes\n");
    if (!participants.isEmpty()) {
        constexpr qsizetype shown = 5;
        block += QStringLiteral("- Participants: ") + participants.mid(0, shown).join(QStringLiteral(", "));
        if (participants.size() > shown)
            block += QStringLiteral(" (+%1 more)").arg(participants.size() - shown);
        block += QLatin1Char('\n');
    }
    return block;
}
