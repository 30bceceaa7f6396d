#pragma once

#include <QSet>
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

/** @brief The string-table key of the type's name ("meeting_type_interview", ..., "meeting_type_unknown"). */
[[nodiscard]] QString displayNameKey(MeetingType type);
/** @brief The type's name in the interface language (the key itself when the table lacks it). */
[[nodiscard]] QString displayName(MeetingType type);
/** @brief The name of the type's symbol ("person.fill.questionmark", ..., "calendar"). */
[[nodiscard]] QString iconName(MeetingType type);
/** @brief The name of the type's system colour ("purple", ..., "secondaryLabel" for unknown). */
[[nodiscard]] QString colorName(MeetingType type);
/** @brief Raw values of the suggestion categories that suit a meeting of this type. */
[[nodiscard]] QSet<QString> suggestedCategoryNames(MeetingType type);

} // namespace MeetingTypes
