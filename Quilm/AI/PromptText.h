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
