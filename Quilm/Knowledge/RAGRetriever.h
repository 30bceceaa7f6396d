#pragma once

#include "RAGTypes.h"
#include "RecordSnapshot.h"
#include "SharedInstance.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

class EmbeddingProviding;
class VectorStoring;

/** @brief One passage of an earlier recording or of an imported document for a prompt. */
struct RetrievedContext
{
    QString text;
    QString speaker;
    /** @brief The recording's title, or the document's for a document passage. */
    QString recordTitle;
    QDateTime recordDate;
    float relevanceScore = 0;
    /** @brief A passage of an imported document: no speaker, no date in the prompt. */
    bool fromDocument = false;
    /** @brief The document section's title, when it has one. */
    std::optional<QString> documentSection;
};

/**
 * @brief Passages of saved recordings and imported documents similar to a piece of conversation,
 * for the AI prompts, and the prompt block that presents them. Keeps each query's vector for a minute. Thread-safe; every
 * call blocks, so call it off the GUI thread.
 *
 * A retrieval does not wait for the embedding model's first download (about a gigabyte): while
 * the model is not loaded it starts its load in the background and gives it modelWaitMs; a model
 * not ready by then fails the retrieval with "rag.modelNotReady", a load that failed with
 * "rag.modelLoadFailed", and the AI features go on without passages.
 */
class RAGRetriever : public SharedInstance<RAGRetriever>
{
public:
    using Clock = std::function<QDateTime()>;

    RAGRetriever(EmbeddingProviding *embeddings, VectorStoring *store, RecordListSource records = recordStoreSnapshot,
                 Clock clock = [] { return QDateTime::currentDateTimeUtc(); },
                 DocumentListSource documents = documentLibrarySnapshot);

    /**
     * @brief At most @p topK passages with a similarity of at least 0.3, most relevant first, from
     * saved recordings other than @p excludeCurrentRecordId (whose passages never take a place) and
     * from the documents of the library; passages of deleted recordings or documents are left out.
     */
    [[nodiscard]] Result<QList<RetrievedContext>> retrieve(const QString &query, int topK,
                                                           const std::optional<QString> &language,
                                                           const std::optional<QString> &excludeCurrentRecordId);
    /** @brief The most user-perceived characters of a prompt block (three chunks of the knowledge base). */
    static constexpr qsizetype maxPromptBlockChars = 4500;

    /**
     * @brief The prompt block: Russian for exactly "ru", English otherwise; "" without passages. A
     * recording's passage is headed by its title and date, a document's by "Document" and its title.
     * The block holds at most @p maxChars user-perceived characters: passages are taken in order
     * while they fit, the first one that does not is cut between words (when a useful part of it
     * fits) and ends the block, so a long passage never takes a prompt beyond the model's context.
     */
    [[nodiscard]] static QString formatForPrompt(const QList<RetrievedContext> &contexts, const QString &language,
                                                 qsizetype maxChars = maxPromptBlockChars);
    /** @brief How long a retrieval waits for an embedding model that is not loaded (default 5 s). */
    void setModelWait(int ms) { m_modelWaitMs = ms; }
    static constexpr int defaultModelWaitMs = 5000;

    /** @brief retrieve() then formatForPrompt() (English when @p language is none). */
    [[nodiscard]] Result<QString> retrieveAndFormat(const QString &query, int topK, const std::optional<QString> &language,
                                                    const std::optional<QString> &excludeCurrentRecordId);

private:
    friend class SharedInstance<RAGRetriever>;
    static RAGRetriever *makeShared();

    struct CacheEntry
    {
        std::vector<float> embedding;
        QDateTime timestamp;
    };

    [[nodiscard]] Result<std::vector<float>> cachedEmbedding(const QString &query);
    /** The model loaded, or why it is not after the wait. */
    [[nodiscard]] Result<void> awaitModel();

    EmbeddingProviding *m_embeddings;
    VectorStoring *m_store;
    RecordListSource m_records;
    Clock m_clock;
    DocumentListSource m_documents;
    std::mutex m_cacheMutex;
    QHash<QByteArray, CacheEntry> m_cache;  // keyed on a hash of the whole query
    std::atomic<int> m_modelWaitMs{defaultModelWaitMs};
    std::mutex m_loadMutex;
    std::shared_future<bool> m_load;  // the background load of the embedding model, once started
};
