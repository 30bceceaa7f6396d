#pragma once

#include "SharedInstance.h"
#include "VectorStoring.h"

#include <QString>
#include <functional>
#include <mutex>
#include <optional>

struct sqlite3;
struct TranscriptChunk;

/**
 * @brief The knowledge base on disk: "rag/embeddings.db", a SQLite database with sqlite-vec's vec0
 * table "chunks" (768 floats, L2 distance) and the metadata table "chunk_metadata" whose id is the
 * vector's rowid. One connection, one statement at a time (thread-safe); every value is bound,
 * nothing is spliced into SQL; the file is memory-mapped so a search reads the vectors at memory speed.
 *
 * A record's or document's chunks are replaced as a whole in one transaction, so a retry after a
 * failure, or indexing twice, never leaves duplicates or vectors without metadata.
 */
class VectorStore : public VectorStoring, public SharedInstance<VectorStore>
{
public:
    /** @brief A store over @p databasePath; @p vec0Path is the sqlite-vec extension. Opens nothing yet. */
    VectorStore(QString databasePath, QString vec0Path);
    ~VectorStore() override;

    /** @brief "rag/embeddings.db" under the data folder. */
    [[nodiscard]] static QString defaultDatabasePath();
    /** @brief vec0.so: $QUILM_VEC0, else the one in the package's private folder (InstallLayout). */
    [[nodiscard]] static QString defaultVec0Path();

    [[nodiscard]] QString databasePath() const { return m_path; }
    [[nodiscard]] bool isInitialized() const;

    /**
     * @brief Opens the database and creates or migrates the schema; does nothing once done. A file
     * that is not a sound database of this layout (random bytes, truncated, another schema) is
     * renamed to "embeddings.db.damaged-<time>" and a new, empty database takes its place.
     */
    [[nodiscard]] Result<void> initialize();
    /**
     * @brief Called (on the opening thread, inside the store's lock: it must not call the store)
     * with the path of the damaged copy after a new database replaced a damaged one.
     */
    void setRebuildHandler(std::function<void(const QString &aside)> handler);
    /** @brief Where the damaged database of this run was kept; nullopt when none was found. */
    [[nodiscard]] std::optional<QString> damagedCopy() const;

    /** @brief Stores one transcript chunk (the chunk's record id and index must be new). */
    [[nodiscard]] Result<void> insert(const TranscriptChunk &chunk, const std::vector<float> &embedding);
    /** @brief Stores one document chunk. */
    [[nodiscard]] Result<void> insert(const DocumentChunk &chunk, const std::vector<float> &embedding);
    /** @brief Replaces every chunk of the record @p recordId with @p chunks, all or nothing. */
    [[nodiscard]] Result<void> replaceRecord(const QString &recordId, const QList<TranscriptChunk> &chunks,
                                             const QList<std::vector<float>> &embeddings);
    /** @brief Replaces every chunk of the document @p documentId with @p chunks, all or nothing. */
    [[nodiscard]] Result<void> replaceDocument(const QString &documentId, const QList<DocumentChunk> &chunks,
                                               const QList<std::vector<float>> &embeddings);

    Result<QList<RAGSearchResult>> search(const std::vector<float> &query, int topK,
                                          const std::optional<QString> &language,
                                          const std::optional<QString> &excludeRecordId) override;

    /** @brief Removes every chunk of the recording (opens the store first when needed). */
    [[nodiscard]] Result<void> deleteRecord(const QString &recordId);
    /** @brief Removes every chunk of the document (opens the store first when needed). */
    [[nodiscard]] Result<void> deleteDocument(const QString &documentId);

    [[nodiscard]] Result<bool> isRecordIndexed(const QString &recordId);
    [[nodiscard]] Result<bool> isDocumentIndexed(const QString &documentId);
    [[nodiscard]] Result<qint64> getTotalChunkCount();
    [[nodiscard]] Result<qint64> getDocumentChunkCount(const QString &documentId);
    /** @brief The distinct ids of recordings with stored chunks. */
    [[nodiscard]] Result<QStringList> indexedRecordIds();

private:
    friend class SharedInstance<VectorStore>;
    static VectorStore *makeShared();

    Result<void> initializeLocked();
    Result<void> openLocked(bool *damaged);
    /** What the file holds before anything is written to it: sound, and empty or of this layout. */
    Result<void> checkExistingLayout();
    Result<void> checkLayout();
    Result<void> createTables();
    void migrateForDocuments();
    Result<void> exec(const char *sql);
    Result<void> insertTranscriptLocked(const TranscriptChunk &chunk, const std::vector<float> &embedding);
    Result<void> insertDocumentLocked(const DocumentChunk &chunk, const std::vector<float> &embedding);
    Result<void> deleteWhereLocked(const char *column, const QString &id);
    /**
     * @brief In one transaction: the chunks whose @p column is @p ownerId are replaced by @p chunks,
     * each of which must belong to that owner (@p ownerOf), stored with @p insert.
     */
    template<typename Chunk, typename OwnerOf, typename Insert>
    Result<void> replaceOwned(const char *column, const QString &ownerId, const QList<Chunk> &chunks,
                              const QList<std::vector<float>> &embeddings, OwnerOf ownerOf, Insert insert,
                              const QString &strangerError);
    Result<qint64> countLocked(const char *sql, const std::optional<QString> &id);
    Result<void> inTransaction(const std::function<Result<void>()> &body);
    [[nodiscard]] Error sqlError(const QString &prefix = {}) const;

    QString m_path;
    QString m_vec0Path;
    mutable std::recursive_mutex m_mutex;
    sqlite3 *m_db = nullptr;
    bool m_initialized = false;
    std::function<void(const QString &)> m_onRebuilt;
    std::optional<QString> m_damagedCopy;
};
