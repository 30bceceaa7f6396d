#pragma once

#include "RecordIndexing.h"
#include "RecordSnapshot.h"
#include "SharedInstance.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

class EmbeddingProviding;
class VectorStore;
struct TranscriptChunk;

/** @brief One progress report of a recordings-indexing pass. */
struct IndexingProgress
{
    int currentRecord = 0;  ///< 1-based
    int totalRecords = 0;
    int currentChunk = 0;   ///< 0 when the record is announced, then the 1-based chunk about to be embedded
    int totalChunks = 0;
    QString recordTitle;
};

/**
 * @brief Puts saved recordings into the knowledge base: chunks each transcript, embeds the chunks
 * and stores them, and remembers the fully indexed records in "rag/index_status.json" (written
 * atomically). A record's chunks are replaced as a whole, so a retry or a second indexing never
 * duplicates them. Thread-safe; every call blocks, so call it off the GUI thread. ragIndexingCompleted()
 * is emitted at the end of every pass that had records to index.
 */
class RAGIndexer : public QObject, public RecordIndexing, public SharedInstance<RAGIndexer>
{
    Q_OBJECT

public:
    using ProgressCallback = std::function<void(const IndexingProgress &)>;

    /** @brief Over @p records, the saved recordings a pass looks at (asked with the indexer's stop flag). */
    RAGIndexer(EmbeddingProviding *embeddings, VectorStore *store, QString statusPath,
               StoppableRecordListSource records = stoppableRecordStoreSnapshot, QObject *parent = nullptr);

    /** @brief "rag/index_status.json" under the data folder. */
    [[nodiscard]] static QString defaultStatusPath();

    /** @brief Opens the store and reads the status; does nothing once it has succeeded. */
    [[nodiscard]] Result<void> initialize();
    /** @brief Indexes one saved record; the number of chunks stored, 0 when skipped or already indexed. */
    [[nodiscard]] Result<int> indexSavedRecord(const VoiceRecord &record);
    /** @brief RecordIndexing, for the save pipeline. */
    Result<void> indexRecord(const VoiceRecord &record) override;
    /** @brief Indexes every saved record not yet indexed; the number of chunks stored. */
    [[nodiscard]] Result<int> indexAllUnindexed(const ProgressCallback &progress = {});
    /** @brief Removes a recording's passages and forgets it (opens the store when needed). */
    [[nodiscard]] Result<void> removeRecord(const QString &recordId);
    [[nodiscard]] int getIndexedCount() const;
    [[nodiscard]] bool isIndexingInProgress() const;
    /**
     * @brief At quit: running and later indexing stop soon (a pass waiting for the record store's
     * load, between records, between chunks, inside a chunk's embedding). A record stopped midway
     * stores nothing and stays unindexed.
     */
    void requestStop() { m_stopRequested = true; }
    /** @brief Where this run kept a damaged knowledge base it replaced; empty when it found none. */
    [[nodiscard]] QString damagedStoreCopy() const;
    /** @brief Why the knowledge base could not be opened at the last try; empty once it opened. */
    [[nodiscard]] QString openError() const;
    /** @brief Why the last write of the status file failed; empty once it was written. */
    [[nodiscard]] QString statusSaveError() const;

signals:
    void ragIndexingCompleted();
    /** @brief The indexed count changed (any thread; connect queued). */
    void indexedCountChanged();
    /**
     * @brief The knowledge base was damaged: it was kept as @p aside and replaced by an empty one,
     * and every record counts as not indexed (any thread; connect queued).
     */
    void storeRebuilt(const QString &aside);
    /** @brief A write of the status file failed, or succeeded after a failure (any thread; connect queued). */
    void statusSaveErrorChanged();
    /** @brief The knowledge base could not be opened, or opened after such a failure (any thread; connect queued). */
    void openErrorChanged();

private:
    friend class SharedInstance<RAGIndexer>;
    static RAGIndexer *makeShared();

    Result<int> indexChunks(const VoiceRecord &record, const QList<TranscriptChunk> &chunks, int recordIndex,
                            int totalRecords, const ProgressCallback &progress);
    void loadIndexedRecords();
    void ensureStatusLoaded();
    /**
     * Writes the status file; a failure (a full disk) is logged, returned and kept as
     * statusSaveError until a later write succeeds, the old file left whole.
     */
    Result<void> saveIndexStatus();
    void forgetIndexedRecords(const QString &aside);
    void setOpenError(const QString &error);

    EmbeddingProviding *m_embeddings;
    VectorStore *m_store;
    QString m_statusPath;
    StoppableRecordListSource m_records;

    std::mutex m_initMutex;     // one initialisation at a time
    std::mutex m_recordMutex;   // one record indexed or removed at a time
    mutable std::mutex m_stateMutex;
    QSet<QString> m_indexedRecordIds;
    QSet<QString> m_removedRecordIds;  // deleted in this run: never indexed again by a late call
    bool m_initialized = false;
    bool m_statusLoaded = false;
    bool m_passRunning = false;
    QString m_damagedStoreCopy;
    QString m_statusSaveError;
    QString m_openError;
    std::atomic<bool> m_stopRequested{false};
};
