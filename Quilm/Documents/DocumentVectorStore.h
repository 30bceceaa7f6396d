#pragma once

#include "DocumentChunk.h"
#include "Result.h"

#include <QList>
#include <QString>

/**
 * @brief The knowledge base's vector store as the document indexer needs it.
 *
 * Called from the indexer's worker thread, one call at a time; calls may block. insert() and
 * deleteDocument() fail with ragNotInitialized() until initialize() has opened the store.
 */
class DocumentVectorStore
{
public:
    virtual ~DocumentVectorStore() = default;

    /** @brief Opens the store, creating it when missing; does nothing when it is open already. */
    virtual Result<void> initialize() = 0;
    /**
     * @brief Stores one chunk with its embedding, as a document passage (record and document id =
     * the chunk's document id, its index, text, section and language; the page is not stored).
     * A second chunk with the same document id and index is refused.
     */
    virtual Result<void> insert(const DocumentChunk &chunk, const QList<float> &embedding) = 0;
    /** @brief Removes every chunk of the document; a document without chunks is no error. */
    virtual Result<void> deleteDocument(const QString &documentId) = 0;

    /** @brief "RAG system not initialized": the store is absent or not open. */
    [[nodiscard]] static Error ragNotInitialized()
    {
        return Error{Error::Kind::Unavailable, QStringLiteral("rag_not_initialized"), QStringLiteral("RAG system not initialized")};
    }
    /** @brief "Embedding model failed to load: " + @p message. */
    [[nodiscard]] static Error modelLoadFailed(const QString &message)
    {
        return Error{Error::Kind::Unavailable, QStringLiteral("model_load_failed"), modelLoadFailedPrefix() + message};
    }
    /** @brief How the message of modelLoadFailed() begins: a document's stored failure is known by it. */
    [[nodiscard]] static QString modelLoadFailedPrefix() { return QStringLiteral("Embedding model failed to load: "); }
};
