#pragma once

#include "TextScript.h"

/** @brief Tells which writing system a text is written in, from the share of its letters. */
class ScriptAnalyzer
{
public:
    ScriptAnalyzer() = delete;

    /**
     * @brief The script whose letters make up more than 60 % of the counted letters (Cyrillic,
     * Latin, CJK and Arabic ranges only); mixed when none does or nothing is counted.
     */
    [[nodiscard]] static TextScript detectScript(const QString &text);
};
