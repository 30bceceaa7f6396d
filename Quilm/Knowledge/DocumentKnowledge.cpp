#include "DocumentKnowledge.h"

#include "EmbeddingService.h"
#include "VectorStore.h"

Result<void> DocumentKnowledgeStore::initialize()
{
    return m_store->initialize();
}

Result<void> DocumentKnowledgeStore::insert(const DocumentChunk &chunk, const QList<float> &embedding)
{
    return m_store->insert(chunk, std::vector<float>(embedding.cbegin(), embedding.cend()));
}

Result<void> DocumentKnowledgeStore::deleteDocument(const QString &documentId)
{
    return m_store->deleteDocument(documentId);
}

bool DocumentKnowledgeEmbedding::checkModelAvailable()
{
    return m_service->checkModelAvailable();
}

Result<QList<float>> DocumentKnowledgeEmbedding::embed(const QString &text)
{
    Result<std::vector<float>> vector = m_service->embed(text);
    if (!vector)
        return vector.error();
    return QList<float>(vector->cbegin(), vector->cend());
}
