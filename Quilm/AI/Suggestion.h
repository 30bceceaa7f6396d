#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <array>
#include <optional>

/**
 * @brief One live hint for the user while a meeting runs. Kept in memory only: made by the
 * suggestion parser, published by the generator and shown by the suggestions panel.
 */
struct Suggestion
{
    /** @brief What kind of hint it is; raw values "info", "answer", "question", "insight", "action", "core". */
    enum class Category { Info, Answer, Question, Insight, Action, Core };

    QUuid id;
    Category category = Category::Info;
    /** @brief The hint itself, without its category prefix. */
    QString content;
    QDateTime timestamp;

    /** @brief A new suggestion with a fresh id, made now. */
    Suggestion(Category category_, QString content_);

    /** @brief The suggestion as QML reads it: id, category (raw value), content, timestamp. */
    [[nodiscard]] QVariantMap toVariant() const;
};

namespace SuggestionCategories {

/** @brief Every category in declaration order. */
inline constexpr std::array<Suggestion::Category, 6> allCases {
    Suggestion::Category::Info,    Suggestion::Category::Answer, Suggestion::Category::Question,
    Suggestion::Category::Insight, Suggestion::Category::Action, Suggestion::Category::Core,
};

[[nodiscard]] QString rawValue(Suggestion::Category category);
/** @brief Exact, case-sensitive match of a raw value; anything else gives none. */
[[nodiscard]] std::optional<Suggestion::Category> fromRawValue(const QString &raw);
/** @brief The categories named in @p raws; texts that are no raw value are left out. */
[[nodiscard]] QSet<Suggestion::Category> fromRawValues(const QSet<QString> &raws);
/** @brief The category's name in the interface language (the key itself when the table lacks it). */
[[nodiscard]] QString label(Suggestion::Category category);

} // namespace SuggestionCategories

inline size_t qHash(Suggestion::Category category, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(category), seed);
}
