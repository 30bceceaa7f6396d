#pragma once

#include <QString>
#include <optional>

/**
 * @brief Outside text (the other side's speech, calendar titles and attendees, document passages)
 * made safe to place inside a prompt: it can no longer end or open a chat turn of the model.
 * Also the small text helpers the prompt builders share.
 */
namespace PromptText {

/**
 * @brief Tokens of context assumed for one request when the server does not say how many it holds
 * (the size the application asks its server for).
 */
inline constexpr qsizetype contextTokens = 8192;
/** @brief Tokens the server may generate for one answer. */
inline constexpr qsizetype answerTokens = 1000;
/** @brief Room for the chat template's markup around the two prompts. */
inline constexpr qsizetype templateTokens = 192;

/**
 * @brief The most user-perceived characters the system and the user prompt of one request may hold
 * together in a context of @p contextTokens tokens: what the chat markup and the answer leave (the
 * answer gets a quarter of a small context, at most answerTokens). Counted at one token a
 * character: the catalogue models' tokenizers need fewer for words of any common script (several
 * letters a token in Latin or Cyrillic, about one an ideograph), so a prompt within it leaves the
 * answer its room in the server's context. 0 when the context holds no more than that markup.
 */
[[nodiscard]] constexpr qsizetype promptChars(qsizetype contextTokens)
{
    const qsizetype answer = contextTokens / 4 < answerTokens ? contextTokens / 4 : answerTokens;
    const qsizetype room = contextTokens - answer - templateTokens;
    return room > 0 ? room : 0;
}
/** @brief promptChars() of the assumed context. */
inline constexpr qsizetype maxPromptChars = promptChars(contextTokens);
/**
 * @brief The least of the conversation a prompt keeps when the context leaves less for it: the
 * instructions without any of it would be no use, and the server's tokenizer needs fewer tokens
 * than characters for it.
 */
inline constexpr qsizetype minExcerptChars = 200;

/**
 * @brief @p block (a block of retrieved passages) cut to at most @p maxChars user-perceived
 * characters: at the last line break within them when that keeps at least half of them, else
 * between words, else between characters; an ellipsis ends a cut block. "" when @p maxChars
 * leaves no useful room (under 80 characters). Linear in the length kept.
 */
[[nodiscard]] QString fitBlock(const QString &block, qsizetype maxChars);

/**
 * @brief Removes the control tokens of every catalogue model's chat format ("<|im_start|>",
 * "<|eot_id|>" and the like, "<think>", "<tool_call>", Gemma's "<start_of_turn>", "<end_of_turn>",
 * "<unused0>"... and "[multimodal]", "<bos>", "</s>", "[INST]"), including tokens that a removal
 * forms from the pieces around it, and breaks any leftover "<|" or "|>", so the server's tokenizer
 * never sees a special token in it. Everything else is kept as it stands. Linear in the text's length.
 */
[[nodiscard]] QString neutralize(const QString &outside);

/**
 * @brief neutralize() for a one-line field (a title, a name, one spoken turn): line breaks of any
 * kind become blanks as well, so the text cannot start a line of its own and pass for a heading.
 */
[[nodiscard]] QString neutralizeLine(const QString &outside);

/** @brief The name of the language @p code in that language ("English", "русский"); none when unknown. */
[[nodiscard]] std::optional<QString> nativeLanguageName(const QString &code);

} // namespace PromptText
