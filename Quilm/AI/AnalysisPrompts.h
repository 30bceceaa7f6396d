#pragma once

#include "AnalysisItem.h"
#include "PromptText.h"

#include <QString>

/**
 * @brief The fixed English prompts of the analyses of a saved recording. The labels YOU and THEY
 * are passed in as they appear in the transcript ("[You]", "[They]").
 */
namespace AnalysisPrompts {

/** @brief Characters of the text to analyse that go into a prompt: the last ones are kept. */
inline constexpr int transcriptWindow = 4000;

/** @brief "You are analyzing a YOU/THEY conversation transcript.\n" and the task of @p type. */
[[nodiscard]] QString systemPrompt(AnalysisType type, const QString &speakerYou, const QString &speakerThey);

/** @brief The task text of @p type. */
[[nodiscard]] QString taskInstruction(AnalysisType type, const QString &speakerYou, const QString &speakerThey);

/**
 * @brief The user prompt: the retrieval block (when not empty) and a separator, then the last
 * transcriptWindow characters of @p text inside <transcript> tags, then the demand to answer in
 * @p languageName. Both outside texts are expected neutralized already. Sized for a model context
 * of @p contextTokens tokens (what the server said it holds): the block is cut to what the rest of
 * the request leaves of PromptText::promptChars() (PromptText::fitBlock()), and when even the
 * transcript does not fit, its excerpt is shortened too (to no less than
 * PromptText::minExcerptChars), so the request fits the model's context.
 */
[[nodiscard]] QString userPrompt(const QString &retrievalBlock, const QString &text, const QString &speakerYou,
                                 const QString &speakerThey, const QString &languageName,
                                 qsizetype contextTokens = PromptText::contextTokens);

/**
 * @brief The name of the language @p code in that language ("English", "русский"); the code in
 * upper case when the locale data know no name for it.
 */
[[nodiscard]] QString languageName(const QString &code);

/**
 * @brief Outside text made safe for the prompt: the chat format's control tokens removed and the
 * transcript tags taken apart, so it can neither end the transcript nor open a turn.
 */
[[nodiscard]] QString neutralized(const QString &outside);

/** @brief The model's answer without a leading "Response:"-like prefix and outer white space. */
[[nodiscard]] QString cleanupResponse(const QString &answer);

} // namespace AnalysisPrompts
