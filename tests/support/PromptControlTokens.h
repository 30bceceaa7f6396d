#pragma once

// The control tokens of the chat formats of the language-model catalogue, as their tokenizers
// list them: text that must never reach a prompt from outside. Header-only, so the fuzz build
// (a build of its own) shares it with the unit tests.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace PromptControlTokens {

inline QStringList all()
{
    QStringList tokens{
        // Qwen 3 (ChatML), the 4B and 1.7B entries: special and added tokens
        QStringLiteral("<|endoftext|>"), QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>"),
        QStringLiteral("<|object_ref_start|>"), QStringLiteral("<|object_ref_end|>"), QStringLiteral("<|box_start|>"),
        QStringLiteral("<|box_end|>"), QStringLiteral("<|quad_start|>"), QStringLiteral("<|quad_end|>"),
        QStringLiteral("<|vision_start|>"), QStringLiteral("<|vision_end|>"), QStringLiteral("<|vision_pad|>"),
        QStringLiteral("<|image_pad|>"), QStringLiteral("<|video_pad|>"), QStringLiteral("<tool_call>"),
        QStringLiteral("</tool_call>"), QStringLiteral("<|fim_prefix|>"), QStringLiteral("<|fim_middle|>"),
        QStringLiteral("<|fim_suffix|>"), QStringLiteral("<|fim_pad|>"), QStringLiteral("<|repo_name|>"),
        QStringLiteral("<|file_sep|>"), QStringLiteral("<tool_response>"), QStringLiteral("</tool_response>"),
        QStringLiteral("<think>"), QStringLiteral("</think>"),
        // Gemma 3
        QStringLiteral("<pad>"), QStringLiteral("<eos>"), QStringLiteral("<bos>"), QStringLiteral("<unk>"),
        QStringLiteral("<mask>"), QStringLiteral("[@BOS@]"), QStringLiteral("<start_of_turn>"), QStringLiteral("<end_of_turn>"),
        QStringLiteral("<start_of_image>"), QStringLiteral("<end_of_image>"), QStringLiteral("<image_soft_token>"),
        QStringLiteral("[multimodal]"), QStringLiteral("<unused0>"), QStringLiteral("<unused98>"), QStringLiteral("<unused99>"),
        QStringLiteral("<unused999>"), QStringLiteral("<unused1000>"), QStringLiteral("<unused6241>"),
        // Llama 3 style headers, and the Llama 2 / Mistral instruction marks
        QStringLiteral("<|begin_of_text|>"), QStringLiteral("<|end_of_text|>"), QStringLiteral("<|start_header_id|>"),
        QStringLiteral("<|end_header_id|>"), QStringLiteral("<|eot_id|>"), QStringLiteral("<|eom_id|>"),
        QStringLiteral("<|python_tag|>"), QStringLiteral("<s>"), QStringLiteral("</s>"), QStringLiteral("[INST]"),
        QStringLiteral("[/INST]"), QStringLiteral("<<SYS>>"), QStringLiteral("<</SYS>>"),
    };
    return tokens;
}

/**
 * @brief The first control token in @p text, or an empty string; any "<|" or "|>" counts as one, and
 * so does each of Gemma's reserved "<unused0>" to "<unused6241>".
 */
inline QString firstIn(const QString &text)
{
    for (const QString &token : all()) {
        if (text.contains(token))
            return token;
    }
    static const QRegularExpression reserved(QStringLiteral(R"(<unused\d+>)"));
    if (const QRegularExpressionMatch match = reserved.match(text); match.hasMatch())
        return match.captured();
    for (const char *pipe : {"<|", "|>"}) {
        if (text.contains(QLatin1String(pipe)))
            return QLatin1String(pipe);
    }
    return {};
}

} // namespace PromptControlTokens
