#pragma once

#include "PromptText.h"
#include "Suggestion.h"

#include <QList>
#include <QSet>
#include <QString>

/**
 * @brief The two texts of every live-suggestion request: a system prompt fixing the number of
 * lines, the language, the categories and the rules, and a user prompt carrying the recent
 * conversation and any passages of earlier ones. Pure functions.
 */
namespace SuggestionPrompts {

/** @brief @p types in prompt order: by raw value (action, answer, core, info, insight, question). */
[[nodiscard]] QList<Suggestion::Category> ordered(const QSet<Suggestion::Category> &types);

/** @brief The system prompt for the non-empty set @p types, answers written in @p language. */
[[nodiscard]] QString buildSystemPrompt(const QSet<Suggestion::Category> &types, const QString &language);

/** @brief The most user-perceived characters of the conversation a prompt holds: the last ones. */
inline constexpr qsizetype transcriptWindow = 800;

/**
 * @brief The user prompt: the last transcriptWindow characters of @p transcript after @p ragContext
 * (when not empty), ending with the instruction to begin with the lead prefix. Sized for a model
 * context of @p contextTokens tokens (what the server said it holds): @p ragContext is cut to what
 * the rest of the request (this system prompt included) leaves of PromptText::promptChars(), and
 * when even the conversation does not fit, its excerpt is shortened too (to no less than
 * PromptText::minExcerptChars), so the request fits the model's context. @p language only sizes
 * that system prompt.
 */
[[nodiscard]] QString buildUserPrompt(const QString &transcript, const QString &language,
                                      const QSet<Suggestion::Category> &types, const QString &ragContext,
                                      qsizetype contextTokens = PromptText::contextTokens);

} // namespace SuggestionPrompts
