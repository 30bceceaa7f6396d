#pragma once

#include "DocumentEmbedding.h"
#include "DocumentVectorStore.h"

class EmbeddingService;
class VectorStore;

/** @brief The knowledge base's vector store as the document indexer reaches it. */
class DocumentKnowledgeStore : public DocumentVectorStore
{
public:
    explicit DocumentKnowledgeStore(VectorStore *store) : m_store(store) {}
    Result<void> initialize() override;
    Result<void> insert(const DocumentChunk &chunk, const QList<float> &embedding) override;
    Result<void> deleteDocument(const QString &documentId) override;

private:
    VectorStore *m_store;
};

/** @brief The embedding service as the document indexer reaches it. */
class DocumentKnowledgeEmbedding : public DocumentEmbedding
{
public:
    explicit DocumentKnowledgeEmbedding(EmbeddingService *service) : m_service(service) {}
    bool checkModelAvailable() override;
    Result<QList<float>> embed(const QString &text) override;

private:
    EmbeddingService *m_service;
};
