#pragma once

#include <QString>

/**
 * @brief Outside text (the other side's speech, calendar titles and attendees, document passages)
 * made safe to place inside a prompt: it can no longer end or open a chat turn of the model.
 */
namespace PromptText {

/**
 * @brief Removes the chat format's control tokens ("<|im_start|>", "<|eot_id|>" and the like,
 * "<think>", "</s>", "[INST]") and breaks any leftover "<|" or "|>", so the server's tokenizer
 * never sees a special token in it. Everything else is kept as it stands.
 */
[[nodiscard]] QString neutralize(const QString &outside);

} // namespace PromptText
