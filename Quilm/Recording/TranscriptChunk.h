#pragma once

#include "VoiceRecord.h"

#include <QList>
#include <QString>
#include <optional>

/** @brief A run of consecutive bubbles of one speaker, as the knowledge base embeds it. */
struct TranscriptChunk
{
    QString recordId;
    qint64 chunkIndex = 0;
    QString text;
    /** @brief The bubbles' source text ("microphone" or "speaker"). */
    QString speaker;
    /** @brief Start of the speaker turn the chunk belongs to. */
    qint64 timestampMs = 0;
    std::optional<QString> language;
};

/** @brief Cuts saved transcripts into chunks closed once they pass 1500 characters. */
namespace TranscriptChunker {

inline constexpr qsizetype maxChunkCharacters = 1500;

[[nodiscard]] QList<TranscriptChunk> chunkTranscript(const VoiceRecord &record);
/** @brief "[You]: <text>" for "microphone", "[They]: <text>" for every other speaker. */
[[nodiscard]] QString formatForEmbedding(const TranscriptChunk &chunk);

} // namespace TranscriptChunker
