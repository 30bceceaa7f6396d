#include "Suggestion.h"

#include "LanguageManager.h"

Suggestion::Suggestion(Category category_, QString content_)
    : id(QUuid::createUuid())
    , category(category_)
    , content(std::move(content_))
    , timestamp(QDateTime::currentDateTimeUtc())
{
}

QVariantMap Suggestion::toVariant() const
{
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("category"), SuggestionCategories::rawValue(category)},
            {QStringLiteral("content"), content},
            {QStringLiteral("timestamp"), timestamp}};
}

namespace SuggestionCategories {

QString rawValue(Suggestion::Category category)
{
    switch (category) {
    case Suggestion::Category::Info: break;
    case Suggestion::Category::Answer: return QStringLiteral("answer");
    case Suggestion::Category::Question: return QStringLiteral("question");
    case Suggestion::Category::Insight: return QStringLiteral("insight");
    case Suggestion::Category::Action: return QStringLiteral("action");
    case Suggestion::Category::Core: return QStringLiteral("core");
    }
    return QStringLiteral("info");
}

std::optional<Suggestion::Category> fromRawValue(const QString &raw)
{
    for (Suggestion::Category category : allCases) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

QSet<Suggestion::Category> fromRawValues(const QSet<QString> &raws)
{
    QSet<Suggestion::Category> categories;
    for (const QString &raw : raws) {
        if (const auto category = fromRawValue(raw))
            categories.insert(*category);
    }
    return categories;
}

QString label(Suggestion::Category category)
{
    return LanguageManager::shared().currentBundle().text(rawValue(category));
}

} // namespace SuggestionCategories
