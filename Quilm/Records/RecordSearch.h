#pragma once

#include "VoiceRecord.h"

#include <QString>
#include <optional>

/**
 * @brief The one search rule of the recordings browser: both sides lower-cased with the default
 * Unicode mapping (the same in every locale) and compared as exact substrings, canonically
 * equivalent sequences matching each other. The search text is never trimmed.
 */
namespace RecordSearch {

/** @brief @p text lower-cased and in canonical composed form: what searches compare. */
[[nodiscard]] QString fold(const QString &text);

/** @brief Whether @p text contains @p query (both as typed). An empty query matches everything. */
[[nodiscard]] bool contains(const QString &text, const QString &query);

/** @brief Whether @p record's title, else the text of one of its bubbles, contains @p query. */
[[nodiscard]] bool matches(const VoiceRecord &record, const QString &query);

/**
 * @brief The passage of the first bubble whose text contains @p query: up to 30 characters (as a
 * user counts them) on each side of the first hit, taken from the stored text, with "…" where
 * text was cut. None when no bubble contains it.
 */
[[nodiscard]] std::optional<QString> passage(const VoiceRecord &record, const QString &query);

} // namespace RecordSearch
