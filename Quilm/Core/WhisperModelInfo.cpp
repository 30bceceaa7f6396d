#include "WhisperModelInfo.h"

// Base keeps up with both sides of a meeting on four cores without a GPU (bench_speech_models); Small
// and the large models fall behind there.
const QString WhisperModelInfo::defaultModelId = QStringLiteral("openai_whisper-base");

QString WhisperModelInfo::rawValue(LanguageSupport support)
{
    return support == LanguageSupport::EnglishOnly ? QStringLiteral("English only") : QStringLiteral("99 languages");
}

// The sizes are those of the ggml files the downloads fetch (ggml-tiny.bin, ggml-base.bin,
// ggml-small.bin, ggml-distil-large-v3.bin, ggml-large-v3-turbo.bin, all 16-bit weights), shown in
// decimal units like the size of a downloaded model.
const QList<WhisperModelInfo> &WhisperModelInfo::availableModels()
{
    using LS = LanguageSupport;
    static const QList<WhisperModelInfo> models{
        {"openai_whisper-tiny", "Tiny", "~78 MB", 77'691'713, 1, "Ultra-fast", LS::Multilingual,
         "Fastest model with auto language detection. Best for quick testing or very low-resource devices. "
         "Lower accuracy, may struggle with accents or background noise."},
        {"openai_whisper-base", "Base", "~148 MB", 147'951'465, 2, "Fast & light", LS::Multilingual,
         "Good speed with improved accuracy over Tiny. Supports 99 languages with auto-detection. "
         "Suitable for basic transcription needs."},
        {"openai_whisper-small", "Small", "~488 MB", 487'601'967, 3, "Balanced", LS::Multilingual,
         "Best balance of speed and accuracy for most users. Supports 99 languages with reliable auto-detection. "
         "Good for real-time conversations on six or more cores; on a 4-core laptop without a GPU live transcription "
         "can fall behind in a talk with many short pauses."},
        {"distil-whisper_distil-large-v3_turbo", "Distil Large V3 Turbo", "~1.5 GB", 1'519'521'155, 4, "English only", LS::EnglishOnly,
         "High accuracy distilled model, 6x faster than Large V3. WARNING: English only - does not support other "
         "languages or auto-detection. Best for English-only users. Slower than real time on a 4-core laptop without a GPU: "
         "live transcription falls behind."},
        {"openai_whisper-large-v3_turbo", "Large V3 Turbo", "~1.6 GB", 1'624'555'275, 5, "Best quality", LS::Multilingual,
         "Highest accuracy with full multilingual support. Auto language detection for 99 languages. "
         "Recommended for quality-focused transcription. Requires more resources: slower than real time on a 4-core laptop "
         "without a GPU, where live transcription falls behind."},
    };
    return models;
}

std::optional<WhisperModelInfo> WhisperModelInfo::model(const QString &id)
{
    for (const WhisperModelInfo &info : availableModels()) {
        if (info.id == id)
            return info;
    }
    return std::nullopt;
}
