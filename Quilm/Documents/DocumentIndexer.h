#pragma once

#include "SharedInstance.h"
#include "Result.h"
#include "UserDocument.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

class DocumentRepository;

/**
 * @brief Puts a document into the knowledge base: parse, chunk, embed and store each chunk, then
 * record the indexing time and chunk count. Also removes a document's chunks.
 *
 * Owned by the GUI thread; the work runs on one worker thread of its own, so runs and removals
 * never overlap and happen in the order they were asked for. Each run first removes the
 * document's earlier chunks, so a retry after a partial failure leaves no stray vectors. Removing
 * a document that is being indexed stops that run before its chunks are deleted.
 *
 * The embedding model and the vector store are the installed DocumentEmbedding and
 * DocumentVectorStore; without them runs fail with the model-load or not-initialised error.
 */
class DocumentIndexer : public QObject, public SharedInstance<DocumentIndexer>
{
    Q_OBJECT

public:
    struct IndexingProgress
    {
        QString documentId;
        QString documentTitle;
        /** Chunks stored so far in this run, from 1. */
        int currentChunk = 0;
        int totalChunks = 0;
    };
    /** @brief Called on the worker thread after each stored chunk. */
    using ProgressCallback = std::function<void(const IndexingProgress &)>;
    /** @brief Called on the GUI thread with the number of chunks stored, or the run's error. */
    using IndexCallback = std::function<void(Result<int>)>;
    using RemoveCallback = std::function<void(Result<void>)>;

    /** @brief The knowledge base's chunk limit, in user-perceived characters. */
    static constexpr int maxChunkChars = 1500;

    /** @brief An indexer saving results through @p repository (not owned). */
    explicit DocumentIndexer(DocumentRepository *repository, QObject *parent = nullptr);
    ~DocumentIndexer() override;

    /** @brief Indexes @p document; @p done gets the chunk count or the error. */
    void indexDocument(const UserDocument &document, ProgressCallback progress, IndexCallback done);
    /** @brief Stops a run of that document, opens the store when needed and deletes its chunks. */
    void removeDocument(const QString &documentId, RemoveCallback done = {});

    /**
     * @brief For quitting: stops every run at its next chunk and waits up to @p msecs for the
     * worker to finish. True when it finished in time.
     */
    bool cancelAllAndWait(int msecs);

    /**
     * @brief For quitting without blocking the GUI thread: stops every run at its next step (a
     * parse under way included) and refuses new ones; poll isIdle() for the worker's end.
     */
    void shutDown();
    /** @brief Nothing runs on the worker and nothing waits for it. */
    [[nodiscard]] bool isIdle();

    /** @brief A run of that document has been asked for and has not reported yet. */
    [[nodiscard]] bool isIndexing(const QString &documentId) const { return m_running.contains(documentId); }

    /** @brief "Import failed: Indexing was cancelled": a run stopped because its document is being removed. */
    [[nodiscard]] static Error cancelledError();

private:
    Result<void> ensureInitialized();
    Result<int> run(const UserDocument &document, const QString &contentPath, const ProgressCallback &progress,
                    const std::atomic_bool &cancelled);
    void finishRun(const UserDocument &document, Result<int> result, bool cancelled, const IndexCallback &done);

    DocumentRepository *m_repository = nullptr;
    QThreadPool m_worker;
    /** Touched on the worker thread only. */
    bool m_initialized = false;
    struct Running
    {
        std::shared_ptr<std::atomic_bool> cancelled;
        int runs = 0;
    };
    /** The runs asked for and not yet reported, by document id; GUI thread. */
    QHash<QString, Running> m_running;
    /** Set by shutDown(): runs asked for afterwards fail as cancelled at once. GUI thread. */
    bool m_shutDown = false;

    friend class SharedInstance<DocumentIndexer>;
    static DocumentIndexer *makeShared();
};
