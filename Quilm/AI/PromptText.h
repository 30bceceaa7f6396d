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
 * "<|eot_id|>" and the like, "<think>", "<tool_call>", Gemma's "<start_of_turn>" and
 * "<end_of_turn>", "<bos>", "</s>", "[INST]") and breaks any leftover "<|" or "|>", repeating until
 * nothing changes, so no token can be left over or formed by the removal: the server's tokenizer
 * never sees a special token in it. Everything else is kept as it stands.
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
