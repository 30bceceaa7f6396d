#pragma once

#include "Suggestion.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>

/**
 * @brief Turns the language model's answer to a live-suggestion request into at most three
 * suggestions. Tolerates what small local models do: a reasoning block, bold markers, prefixes in
 * another case or in Cyrillic look-alike letters, the prefix alone with the content on the next
 * line, pieces of the prompt, bracketed placeholders, list items and repeats. Pure functions.
 */
namespace SuggestionParser {

/** @brief The suggestions of @p answer in their order, at most three; empty when none is usable. */
[[nodiscard]] QList<Suggestion> parseResponse(const QString &answer);

/** @brief The parser's own log category, "com.quilm.app.Parsing". */
const QLoggingCategory &logging();

} // namespace SuggestionParser
