#include "MeetingType.h"

namespace MeetingTypes {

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

std::optional<MeetingType> fromRawValue(const QString &raw)
{
    for (MeetingType type : allCases) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

} // namespace MeetingTypes
