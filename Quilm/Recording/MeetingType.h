#pragma once

#include <QString>
#include <array>
#include <optional>

/** @brief The classified kind of a calendar meeting; stored in records as its raw text. */
enum class MeetingType {
    Interview,
    Sales,
    Standup,
    OneOnOne,
    TeamMeeting,
    ClientCall,
    Presentation,
    Brainstorm,
    Unknown,
};

namespace MeetingTypes {

inline constexpr std::array<MeetingType, 9> allCases{
    MeetingType::Interview, MeetingType::Sales,        MeetingType::Standup,
    MeetingType::OneOnOne,  MeetingType::TeamMeeting,  MeetingType::ClientCall,
    MeetingType::Presentation, MeetingType::Brainstorm, MeetingType::Unknown,
};

/** @brief "interview", "sales", "standup", "oneOnOne", "teamMeeting", "clientCall", "presentation", "brainstorm" or "unknown". */
[[nodiscard]] QString rawValue(MeetingType type);

/** @brief Exact, case-sensitive match of a raw value; anything else gives none. */
[[nodiscard]] std::optional<MeetingType> fromRawValue(const QString &raw);

} // namespace MeetingTypes
