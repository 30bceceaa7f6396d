/*
 * Maps each meeting type to the fixed texts that stand for it: its stored form, string-table key,
 * symbol, colour and suggestion categories. Each mapping is a switch without a default, so a
 * compiler that checks enum switches can point out a type that was left out. Unknown breaks out to
 * the return below the switch, which also serves a value outside the enum. Only the stored form is
 * mapped back, by fromRawValue.
 */
#include "MeetingType.h"


namespace MeetingTypes {

// Records hold these texts, so changing one makes fromRawValue give none for records saved with
// the old spelling.
QString rawValue(MeetingType type)
{
    switch (type) {
    case MeetingType::Interview: return QStringLiteral("interview");
    case MeetingType::Sales: return QStringLiteral("sales");
    case MeetingType::Standup: return QStringLiteral("standup");
    case MeetingType::OneOnOne: return QStringLiteral("oneOnOne");
    case MeetingType::TeamMeeting: return QStringLiteral("teamMeeting");
    case MeetingType::ClientCall: return QStringLiteral("clientCall");
    case MeetingType::Presentation: return QStringLiteral("presentation");
    case MeetingType::Brainstorm: return QStringLiteral("brainstorm");
    case MeetingType::Unknown: break;
    }
    return QStringLiteral("unknown");
}

// Searches allCases through rawValue, so both directions share one table and cannot drift apart.
// For example "teamMeeting" matches at the fifth entry, "Sales" matches nothing because of its
// capital, and "unknown" gives MeetingType::Unknown rather than none. A new type must also be
// added to allCases, or its text is written but not recognised here.
std::optional<MeetingType> fromRawValue(const QString &raw)
{
    for (MeetingType type : allCases) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

// The keys cannot be derived from the raw values: "teamMeeting" has "meeting_type_team" and
// "oneOnOne" has "meeting_type_one_on_one".
QString displayNameKey(MeetingType type)
{
    switch (type) {
    case MeetingType::Interview: return QStringLiteral("meeting_type_interview");
    case MeetingType::Sales: return QStringLiteral("meeting_type_sales");
    case MeetingType::Standup: return QStringLiteral("meeting_type_standup");
    case MeetingType::OneOnOne: return QStringLiteral("meeting_type_one_on_one");
    case MeetingType::TeamMeeting: return QStringLiteral("meeting_type_team");
    case MeetingType::ClientCall: return QStringLiteral("meeting_type_client");
    case MeetingType::Presentation: return QStringLiteral("meeting_type_presentation");
    case MeetingType::Brainstorm: return QStringLiteral("meeting_type_brainstorm");
    case MeetingType::Unknown: break;
    }
    return QStringLiteral("meeting_type_unknown");
}

QString iconName(MeetingType type)
{
    switch (type) {
    case MeetingType::Interview: return QStringLiteral("person.fill.questionmark");
    case MeetingType::Sales: return QStringLiteral("dollarsign.circle.fill");
    case MeetingType::Standup: return QStringLiteral("person.3.fill");
    case MeetingType::OneOnOne: return QStringLiteral("person.2.fill");
    case MeetingType::TeamMeeting: return QStringLiteral("person.3.sequence.fill");
    case MeetingType::ClientCall: return QStringLiteral("building.2.fill");
    case MeetingType::Presentation: return QStringLiteral("play.rectangle.fill");
    case MeetingType::Brainstorm: return QStringLiteral("lightbulb.fill");
    case MeetingType::Unknown: break;
    }
    return QStringLiteral("calendar");
}

QString colorName(MeetingType type)
{
    switch (type) {
    case MeetingType::Interview: return QStringLiteral("purple");
    case MeetingType::Sales: return QStringLiteral("green");
    case MeetingType::Standup: return QStringLiteral("orange");
    case MeetingType::OneOnOne: return QStringLiteral("blue");
    case MeetingType::TeamMeeting: return QStringLiteral("cyan");
    case MeetingType::ClientCall: return QStringLiteral("indigo");
    case MeetingType::Presentation: return QStringLiteral("pink");
    case MeetingType::Brainstorm: return QStringLiteral("yellow");
    case MeetingType::Unknown: break;
    }
    return QStringLiteral("secondaryLabel");
}

// The result is an unordered set, so callers cannot read a priority from it. It is not empty for
// any type: Unknown gets a general mix of three categories.
QSet<QString> suggestedCategoryNames(MeetingType type)
{
    switch (type) {
    case MeetingType::Interview: return {QStringLiteral("info"), QStringLiteral("question")};
    case MeetingType::Sales: return {QStringLiteral("insight"), QStringLiteral("action"), QStringLiteral("question")};
    case MeetingType::Standup: return {QStringLiteral("action")};
    case MeetingType::OneOnOne: return {QStringLiteral("question"), QStringLiteral("insight")};
    case MeetingType::TeamMeeting: return {QStringLiteral("action"), QStringLiteral("info")};
    case MeetingType::ClientCall: return {QStringLiteral("info"), QStringLiteral("action"), QStringLiteral("question")};
    case MeetingType::Presentation: return {QStringLiteral("info"), QStringLiteral("insight")};
    case MeetingType::Brainstorm: return {QStringLiteral("core"), QStringLiteral("insight")};
    case MeetingType::Unknown: break;
    }
    return {QStringLiteral("info"), QStringLiteral("question"), QStringLiteral("action")};
}

} // namespace MeetingTypes
