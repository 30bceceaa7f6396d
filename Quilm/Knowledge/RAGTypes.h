#pragma once

#include "Result.h"

#include <QString>
#include <optional>

/** @brief The knowledge base's constants. */
namespace RAGConfiguration {
inline constexpr const char *embeddingModel = "FacebookAI/xlm-roberta-base";
inline constexpr const char *weightPrefix = "roberta.";
inline constexpr int embeddingDimensions = 768;
inline constexpr int maxChunkChars = 1500;
inline constexpr int defaultTopK = 5;
inline constexpr float minSimilarity = 0.3f;
inline constexpr int maxTokens = 512;
/**
 * OpenBLAS threads of the embedding runner. Embeddings are made while whisper.cpp and llama-server
 * keep the cores busy, where OpenBLAS's threads mostly wait on each other: on 8 cores beside half a
 * meeting's load 2 threads took 3.3 times as long as 1, and 8 threads 8.7 times; on a machine
 * without that load 2 threads saved a fifth (bench_embedding_threads).
 */
inline constexpr int embeddingThreads = 1;
} // namespace RAGConfiguration

/** @brief The knowledge base's errors, as Error values with fixed English descriptions. */
namespace RAGError {
inline Error embeddingFailed(const QString &message)
{
    return Error{Error::Kind::Internal, QStringLiteral("rag.embeddingFailed"),
                 QStringLiteral("Embedding generation failed: ") + message};
}
inline Error databaseError(const QString &message)
{
    return Error{Error::Kind::Io, QStringLiteral("rag.databaseError"), QStringLiteral("Vector database error: ") + message};
}
inline Error modelLoadFailed(const QString &message)
{
    return Error{Error::Kind::Unavailable, QStringLiteral("rag.modelLoadFailed"),
                 QStringLiteral("Embedding model failed to load: ") + message};
}
/** The embedding model was not ready within the wait a retrieval gives it (its first download runs). */
inline Error modelNotReady()
{
    return Error{Error::Kind::Unavailable, QStringLiteral("rag.modelNotReady"),
                 QStringLiteral("Embedding model not ready yet: it is still being downloaded or loaded")};
}
inline Error notInitialized()
{
    return Error{Error::Kind::Unavailable, QStringLiteral("rag.notInitialized"), QStringLiteral("RAG system not initialized")};
}
} // namespace RAGError

/** @brief One nearest-neighbour hit of the vector store. */
struct RAGSearchResult
{
    QString recordId;
    qint64 chunkIndex = 0;
    QString text;
    QString speaker;
    qint64 timestampMs = 0;
    std::optional<QString> language;
    QString createdAt;
    float distance = 0;
    /** @brief Set for a passage of an imported document (its record id is then the document's id). */
    std::optional<QString> documentId;
    /** @brief The document section's title, when the passage is a document's and its section has one. */
    std::optional<QString> documentSection;

    /** @brief 1 / (distance / 27.7 + 1), in single precision: 1 at distance 0, 0.5 at 27.7. */
    [[nodiscard]] float similarity() const { return 1.0f / (distance / 27.7f + 1.0f); }
};
