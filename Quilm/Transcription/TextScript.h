#pragma once

#include <QString>
#include <QStringList>
#include <optional>

/** @brief The writing system a piece of transcript text is mostly written in. */
enum class TextScript {
    Cyrillic,
    Latin,
    Cjk,
    Arabic,
    Mixed,
};

namespace TextScripts {

/** @brief "cyrillic", "latin", "cjk", "arabic" or "mixed". */
[[nodiscard]] QString rawValue(TextScript script);

/** @brief The script of an exact raw value; anything else gives none. */
[[nodiscard]] std::optional<TextScript> fromRawValue(const QString &raw);

/** @brief The recognizer's two-letter language codes written in @p script (empty for mixed). */
[[nodiscard]] const QStringList &languageCodes(TextScript script);

/**
 * @brief True when @p language is exactly one of the script's codes (no case folding, no region
 * part); mixed matches every code, the empty one included.
 */
[[nodiscard]] bool matches(TextScript script, const QString &language);

} // namespace TextScripts
