/*
 * Stores embeddings in a SQLite file and finds the passages nearest to a query vector. A passage
 * is two rows, its vector in the vec0 table chunks and its text and origin in chunk_metadata,
 * joined by the same id; writes go through inTransaction() so that both change together. m_mutex
 * guards the connection, and methods ending in Locked expect it held. initialize() has to succeed
 * before inserting, replacing, searching or counting, while the deletions open the store
 * themselves. An existing file is checked on opening, and one that is damaged or laid out
 * differently is moved aside for an empty store.
 */
#include "VectorStore.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "InstallLayout.h"
#include "TranscriptChunk.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <functional>
#include <sqlite3.h>

namespace {

/** A prepared statement; values are only ever bound, never spliced into the text. */
class Statement
{
public:
    // A failed prepare leaves m_stmt null and its code in m_rc; callers ask prepared() before they
    // bind, or see the failure as an error from step().
    Statement(sqlite3 *db, const char *sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    [[nodiscard]] bool prepared() const { return m_rc == SQLITE_OK && m_stmt; }
    void bind(int i, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT has SQLite copy the bytes at once, which it must because utf8 is gone
        // when bind() returns.
        sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // None is stored as SQL NULL, not as an empty string, so a reader can tell the two apart with
    // isNull().
    void bind(int i, const std::optional<QString> &text)
    {
        if (text)
            bind(i, *text);
        else
            sqlite3_bind_null(m_stmt, i);
    }
    void bind(int i, qint64 value) { sqlite3_bind_int64(m_stmt, i, value); }
    /** Little-endian IEEE floats, as vec0 expects (the host is little-endian). */
    void bind(int i, const std::vector<float> &vector)
    {
        sqlite3_bind_blob(m_stmt, i, vector.data(), int(vector.size() * sizeof(float)), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_stmt); }
    // Result columns count from 0, while the parameters of bind() count from 1.
    [[nodiscard]] qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    [[nodiscard]] double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    [[nodiscard]] bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    // NULL reads as an empty string here; where that differs from a real empty text, ask isNull()
    // first.
    [[nodiscard]] QString text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column)),
                                 sqlite3_column_bytes(m_stmt, column));
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
};

QString nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

VectorStore::VectorStore(QString databasePath, QString vec0Path)
    : m_path(std::move(databasePath))
    , m_vec0Path(std::move(vec0Path))
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());  // a failure shows when opening
}

VectorStore::~VectorStore()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

QString VectorStore::defaultDatabasePath()
{
    return QDir(AppDataFolder::quilmApplicationSupport()).filePath(QStringLiteral("rag/embeddings.db"));
}

QString VectorStore::defaultVec0Path()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILM_VEC0");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return InstallLayout::privateFile(QStringLiteral("vec0.so"));
}

VectorStore *VectorStore::makeShared()
{
    return new VectorStore(defaultDatabasePath(), defaultVec0Path());
}

bool VectorStore::isInitialized() const
{
    std::lock_guard lock(m_mutex);
    return m_initialized;
}

// SQLite keeps only the latest error per connection, so this has to be called before any further
// call on m_db.
Error VectorStore::sqlError(const QString &prefix) const
{
    return RAGError::databaseError(prefix + QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "no connection"));
}

Result<void> VectorStore::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before sqlite3_free() releases SQLite's buffer; if no buffer was
        // allocated, the connection's own message is used.
        const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return RAGError::databaseError(text);
    }
    return {};
}

Result<void> VectorStore::initialize()
{
    std::lock_guard lock(m_mutex);
    return initializeLocked();
}

// Set the handler before the store is first opened: it is called from within initializeLocked(),
// and a rebuild that happened earlier is not reported again.
void VectorStore::setRebuildHandler(std::function<void(const QString &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_onRebuilt = std::move(handler);
}

std::optional<QString> VectorStore::damagedCopy() const
{
    std::lock_guard lock(m_mutex);
    return m_damagedCopy;
}

// Opens the store once; later calls return at once. Opening failures split in two: a momentary or
// outside cause (a busy file, vec0 not loadable) is returned and the next call tries again,
// whereas damage leads to one fresh start with an empty file. m_mutex must be held.
Result<void> VectorStore::initializeLocked()
{
    if (m_initialized)
        return {};
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Initializing vector store at: %1").arg(m_path);
    bool damaged = false;
    Result<void> opened = openLocked(&damaged);
    if (opened || !damaged)
        return opened;
    // A file that is no database, a broken one, or one of another layout: kept aside for
    // inspection, never written over; the knowledge base starts again empty beside it.
    const QString aside = m_path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // openLocked() has closed the connection by now, so the file can be moved. QFile::rename()
    // does not overwrite an existing target; if it fails, the first error is returned and the file
    // stays where it is.
    if (!QFile::rename(m_path, aside)) {
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ The damaged vector store could not be moved aside");
        return opened;
    }
    // SQLite finds these side files by the database's name. Moved along, they keep the set-aside
    // copy complete, and a stale journal is not applied to the new database.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (QFile::exists(m_path + QLatin1String(suffix)))
            QFile::rename(m_path + QLatin1String(suffix), aside + QLatin1String(suffix));
    qCWarning(AppLogger::general()).noquote()
        << QStringLiteral("❌ Vector store damaged (%1); kept as %2, starting a new one").arg(opened.error().message, aside);
    opened = openLocked(&damaged);
    if (!opened)
        return opened;
    // Set only once the new store is open. The handler runs with m_mutex still held, so other
    // threads wait for the store until it returns.
    m_damagedCopy = aside;
    if (m_onRebuilt)
        m_onRebuilt(aside);
    return {};
}

// One attempt to open. On failure the connection is closed again, m_initialized stays false, and
// damaged tells initializeLocked() whether to set the file aside.
Result<void> VectorStore::openLocked(bool *damaged)
{
    *damaged = false;
    auto fail = [this, damaged](const QString &message, bool isDamage = false) -> Result<void> {
        if (m_db) {
            // The low byte of an extended code is the primary one: 779 (SQLITE_CORRUPT_INDEX) &
            // 0xff is 11, SQLITE_CORRUPT. It is read before the close, which ends the handle and
            // its error state.
            const int code = sqlite3_extended_errcode(m_db) & 0xff;
            if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
                isDamage = true;
        }
        *damaged = isDamage;
        qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ Vector store initialization failed: %1").arg(message);
        if (m_db) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
        return RAGError::databaseError(message);
    };
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // NOMUTEX switches off SQLite's own connection mutex, so m_mutex alone keeps threads apart on
    // m_db. Opening does not read the content yet; a file that is no database shows up only in
    // later statements.
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK)
        return fail(QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "out of memory"));
    // A lock held by another connection is waited for up to 5 seconds; after that the statement
    // fails with SQLITE_BUSY, which isLayoutProblem() does not count as damage.
    sqlite3_busy_timeout(m_db, 5000);
    // Only our own vec0 is loaded, and the door closes again right after.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *message = nullptr;
    const int loaded = sqlite3_load_extension(m_db, QFile::encodeName(m_vec0Path).constData(), "sqlite3_vec_init", &message);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // No damage flag here: a missing or unusable vec0 says nothing about the database, which must
    // stay in place.
    if (loaded != SQLITE_OK) {
        const QString text = QStringLiteral("cannot load %1: %2").arg(m_vec0Path, QString::fromUtf8(message ? message : ""));
        sqlite3_free(message);
        return fail(text);
    }
    // Memory-mapped pages: sqlite-vec's exhaustive scan is then bound by memory, not by page copies.
    if (Result<void> mapped = exec("PRAGMA mmap_size = 1073741824"); !mapped)
        return fail(mapped.error().message);
    // Our own statements fail on a sound file only for reasons of the moment or of the disk
    // (busy, full, read-only): anything else means the file is not ours to use.
    const auto isLayoutProblem = [this] {
        // Failures without an SQLite error, such as a foreign table found by the checks, fall to
        // the default as well and count as a layout problem.
        switch (sqlite3_extended_errcode(m_db) & 0xff) {
        case SQLITE_BUSY: case SQLITE_LOCKED: case SQLITE_IOERR: case SQLITE_NOMEM: case SQLITE_FULL:
        case SQLITE_READONLY: case SQLITE_CANTOPEN: case SQLITE_PERM: case SQLITE_AUTH: case SQLITE_INTERRUPT:
            return false;
        default:
            return true;
        }
    };
    // A file of another layout is found before anything is created or migrated in it, so what is
    // kept aside is the file exactly as it was.
    if (Result<void> found = checkExistingLayout(); !found)
        return fail(found.error().message.mid(int(qstrlen("Vector database error: "))), isLayoutProblem());
    // databaseError() has put its prefix in front of the message already, and fail() adds it
    // again, so it is cut off first.
    if (Result<void> tables = createTables(); !tables)
        return fail(tables.error().message.mid(int(qstrlen("Vector database error: "))), isLayoutProblem());
    if (Result<void> sound = checkLayout(); !sound)
        return fail(sound.error().message, isLayoutProblem());
    m_initialized = true;
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Vector store initialized successfully");
    return {};
}

Result<void> VectorStore::createTables()
{
    // checkExistingLayout() and checkLayout() look for this float[768] in the stored CREATE text.
    // Changing embeddingDimensions therefore makes existing files count as another layout, and
    // they are set aside and started over.
    const std::string vectorTable = "CREATE VIRTUAL TABLE IF NOT EXISTS chunks\nUSING vec0(embedding float["
                                    + std::to_string(RAGConfiguration::embeddingDimensions) + "])";
    for (const char *sql : {vectorTable.c_str(),
                            "CREATE TABLE IF NOT EXISTS chunk_metadata (\n    id INTEGER PRIMARY KEY,\n    record_id TEXT "
                            "NOT NULL,\n    chunk_index INTEGER NOT NULL,\n    text TEXT NOT NULL,\n    speaker TEXT,\n    "
                            "timestamp_ms INTEGER,\n    language TEXT,\n    created_at TEXT NOT NULL,\n    "
                            "UNIQUE(record_id, chunk_index)\n)",
                            "CREATE INDEX IF NOT EXISTS idx_record_id ON chunk_metadata(record_id)",
                            "CREATE INDEX IF NOT EXISTS idx_language ON chunk_metadata(language)"}) {
        if (Result<void> done = exec(sql); !done)
            return done;
    }
    migrateForDocuments();
    return {};
}

// Reads only, as it may be looking at a file that is not ours. A new, empty file passes, since it
// has no tables; so does one holding only one of our two tables, which createTables() completes.
Result<void> VectorStore::checkExistingLayout()
{
    {
        // quick_check(1) stops at the first problem and returns one row, either ok or that
        // problem.
        Statement check(m_db, "PRAGMA quick_check(1)");
        if (!check.prepared() || check.step() != SQLITE_ROW)
            return sqlError();
        if (const QString verdict = check.text(0); verdict != QLatin1String("ok"))
            return RAGError::databaseError(QStringLiteral("integrity check: ") + verdict);
    }
    Statement tables(m_db, "SELECT name, ifnull(sql, '') FROM sqlite_master WHERE type = 'table'");
    if (!tables.prepared())
        return sqlError();
    bool anyTable = false;
    bool ours = false;
    bool hasMetadata = false;
    int rc;
    while ((rc = tables.step()) == SQLITE_ROW) {
        const QString name = tables.text(0);
        if (name.startsWith(QLatin1String("sqlite_")))
            continue;
        // The vec0 table keeps its data in further tables of its own, which land here too; that is
        // fine because chunks itself sets ours.
        anyTable = true;
        if (name == QLatin1String("chunks")) {
            ours = true;
            const QString wanted = QStringLiteral("float[%1]").arg(RAGConfiguration::embeddingDimensions);
            if (!tables.text(1).contains(QLatin1String("vec0")) || !tables.text(1).contains(wanted))
                return RAGError::databaseError(QStringLiteral("the table \"chunks\" has another layout"));
        } else if (name == QLatin1String("chunk_metadata")) {
            ours = true;
            hasMetadata = true;
        }
    }
    if (rc != SQLITE_DONE)
        return sqlError();
    if (anyTable && !ours)
        return RAGError::databaseError(QStringLiteral("the database holds no knowledge base"));
    if (hasMetadata) {
        // The columns of every version; the document columns are added to older ones.
        Statement columns(m_db, "SELECT id, record_id, chunk_index, text, speaker, timestamp_ms, language, created_at "
                                "FROM chunk_metadata LIMIT 0");
        // Preparing is enough: SQLite resolves the column names then, so a missing one fails here
        // without a row being read.
        if (!columns.prepared())
            return RAGError::databaseError(QStringLiteral("the table \"chunk_metadata\" has another layout"));
    }
    return {};
}

// Checks the file again after createTables(), now with the document columns required: this is
// where an ALTER that failed for a reason other than a duplicate column comes to light.
Result<void> VectorStore::checkLayout()
{
    // A truncated or overwritten file can still open and take CREATE ... IF NOT EXISTS.
    {
        Statement check(m_db, "PRAGMA quick_check(1)");
        if (!check.prepared() || check.step() != SQLITE_ROW)
            return sqlError();
        if (const QString verdict = check.text(0); verdict != QLatin1String("ok"))
            return RAGError::databaseError(QStringLiteral("integrity check: ") + verdict);
    }
    // Tables of another layout under our names are kept by CREATE ... IF NOT EXISTS.
    {
        Statement vectors(m_db, "SELECT sql FROM sqlite_master WHERE name = 'chunks'");
        const QString wanted = QStringLiteral("float[%1]").arg(RAGConfiguration::embeddingDimensions);
        if (!vectors.prepared() || vectors.step() != SQLITE_ROW || !vectors.text(0).contains(QLatin1String("vec0"))
            || !vectors.text(0).contains(wanted))
            return RAGError::databaseError(QStringLiteral("the table \"chunks\" has another layout"));
    }
    Statement columns(m_db, "SELECT id, record_id, chunk_index, text, speaker, timestamp_ms, language, created_at, "
                            "source_type, document_id, document_section FROM chunk_metadata LIMIT 0");
    if (!columns.prepared())
        return RAGError::databaseError(QStringLiteral("the table \"chunk_metadata\" has another layout"));
    return {};
}

// Existing rows take the default 'recording' when source_type is added, so passages from before
// the migration still count as recordings in indexedRecordIds().
void VectorStore::migrateForDocuments()
{
    // On a database that has them already the ALTERs fail with a duplicate column: expected.
    for (const char *sql : {"ALTER TABLE chunk_metadata ADD COLUMN source_type TEXT DEFAULT 'recording'",
                            "ALTER TABLE chunk_metadata ADD COLUMN document_id TEXT",
                            "ALTER TABLE chunk_metadata ADD COLUMN document_section TEXT",
                            "CREATE INDEX IF NOT EXISTS idx_document_id ON chunk_metadata(document_id)",
                            "CREATE INDEX IF NOT EXISTS idx_source_type ON chunk_metadata(source_type)"})
        (void)exec(sql);
}

// Runs body between BEGIN and COMMIT and undoes everything if either it or the COMMIT fails; the
// error returned is that first one, not the outcome of the ROLLBACK. Not to be nested: SQLite
// refuses a BEGIN inside a transaction.
Result<void> VectorStore::inTransaction(const std::function<Result<void>()> &body)
{
    // IMMEDIATE takes the write lock at the start, so a busy database is reported before any row
    // has changed.
    if (Result<void> begun = exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    Result<void> done = body();
    if (done)
        done = exec("COMMIT");
    if (!done)
        (void)exec("ROLLBACK");
    return done;
}

// Has to run inside inTransaction(), as it writes two rows. A repeated recordId and chunkIndex
// breaks the UNIQUE constraint in the second insert, and the rollback then takes the vector away
// again.
Result<void> VectorStore::insertTranscriptLocked(const TranscriptChunk &chunk, const std::vector<float> &embedding)
{
    if (embedding.size() != size_t(RAGConfiguration::embeddingDimensions))
        return RAGError::databaseError(QStringLiteral("Insert embedding: expected %1 values, got %2")
                                           .arg(RAGConfiguration::embeddingDimensions)
                                           .arg(embedding.size()));
    Statement vector(m_db, "INSERT INTO chunks(embedding) VALUES (?)");
    if (!vector.prepared())
        return sqlError(QStringLiteral("Insert embedding: "));
    vector.bind(1, embedding);
    if (vector.step() != SQLITE_DONE)
        return sqlError(QStringLiteral("Insert embedding: "));
    const qint64 rowId = sqlite3_last_insert_rowid(m_db);  // same connection, under the lock
    Statement meta(m_db, "INSERT INTO chunk_metadata(id, record_id, chunk_index, text, speaker, timestamp_ms, language, "
                         "created_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!meta.prepared())
        return sqlError(QStringLiteral("Insert metadata: "));
    // The vector's rowid becomes the metadata's id; search() and deleteWhereLocked() find one from
    // the other by it.
    meta.bind(1, rowId);
    meta.bind(2, chunk.recordId);
    meta.bind(3, chunk.chunkIndex);
    meta.bind(4, chunk.text);
    meta.bind(5, chunk.speaker);
    meta.bind(6, chunk.timestampMs);
    meta.bind(7, chunk.language.value_or(QStringLiteral("unknown")));
    meta.bind(8, nowIso());
    if (meta.step() != SQLITE_DONE)
        return sqlError(QStringLiteral("Insert metadata: "));
    return {};
}

// Works like insertTranscriptLocked(), but record_id is filled with the document's id as well, so
// the NOT NULL and UNIQUE rules hold for documents too. Speaker and time stay NULL, which search()
// reports as "unknown" and 0.
Result<void> VectorStore::insertDocumentLocked(const DocumentChunk &chunk, const std::vector<float> &embedding)
{
    if (embedding.size() != size_t(RAGConfiguration::embeddingDimensions))
        return RAGError::databaseError(QStringLiteral("expected %1 values, got %2")
                                           .arg(RAGConfiguration::embeddingDimensions)
                                           .arg(embedding.size()));
    Statement vector(m_db, "INSERT INTO chunks(embedding) VALUES (?)");
    if (!vector.prepared())
        return sqlError();
    vector.bind(1, embedding);
    if (vector.step() != SQLITE_DONE)
        return sqlError();
    const qint64 rowId = sqlite3_last_insert_rowid(m_db);
    Statement meta(m_db, "INSERT INTO chunk_metadata(id, record_id, chunk_index, text, speaker, timestamp_ms, language, "
                         "created_at, source_type, document_id, document_section)\nVALUES (?, ?, ?, ?, NULL, NULL, ?, ?, "
                         "'document', ?, ?)");
    if (!meta.prepared())
        return sqlError();
    meta.bind(1, rowId);
    meta.bind(2, chunk.documentId);
    meta.bind(3, chunk.chunkIndex);
    meta.bind(4, chunk.text);
    meta.bind(5, chunk.language.value_or(QStringLiteral("unknown")));
    meta.bind(6, nowIso());
    meta.bind(7, chunk.documentId);
    meta.bind(8, chunk.section);
    if (meta.step() != SQLITE_DONE)
        return sqlError();
    return {};
}

Result<void> VectorStore::insert(const TranscriptChunk &chunk, const std::vector<float> &embedding)
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    // Vector and metadata together: a failed metadata insert leaves no orphan vector behind.
    return inTransaction([&] { return insertTranscriptLocked(chunk, embedding); });
}

Result<void> VectorStore::insert(const DocumentChunk &chunk, const std::vector<float> &embedding)
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    return inTransaction([&] { return insertDocumentLocked(chunk, embedding); });
}

// Swaps all passages of one owner for new ones in a single transaction: until the COMMIT succeeds
// the old ones stay, and an error at any chunk brings them back. Empty lists simply remove the
// owner's passages. The insert callback must be a Locked variant, because m_mutex is already held
// here.
template<typename Chunk, typename OwnerOf, typename Insert>
Result<void> VectorStore::replaceOwned(const char *column, const QString &ownerId, const QList<Chunk> &chunks,
                                       const QList<std::vector<float>> &embeddings, OwnerOf ownerOf, Insert insert,
                                       const QString &strangerError)
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    if (chunks.size() != embeddings.size())
        return RAGError::databaseError(QStringLiteral("%1 chunks but %2 vectors").arg(chunks.size()).arg(embeddings.size()));
    return inTransaction([&]() -> Result<void> {
        // Deleting first frees the (record_id, chunk_index) pairs, which the new chunks may use
        // again.
        if (Result<void> cleared = deleteWhereLocked(column, ownerId); !cleared)
            return cleared;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // A chunk of another owner would survive the next replacement or deletion of this one,
            // so it fails the whole swap.
            if (ownerOf(chunks[i]) != ownerId)
                return RAGError::databaseError(strangerError);
            if (Result<void> stored = insert(chunks[i], embeddings[i]); !stored)
                return stored;
        }
        return {};
    });
}

Result<void> VectorStore::replaceRecord(const QString &recordId, const QList<TranscriptChunk> &chunks,
                                        const QList<std::vector<float>> &embeddings)
{
    return replaceOwned(
        "record_id", recordId, chunks, embeddings, [](const TranscriptChunk &chunk) { return chunk.recordId; },
        [this](const TranscriptChunk &chunk, const std::vector<float> &embedding) { return insertTranscriptLocked(chunk, embedding); },
        QStringLiteral("Insert metadata: chunk of another record"));
}

Result<void> VectorStore::replaceDocument(const QString &documentId, const QList<DocumentChunk> &chunks,
                                          const QList<std::vector<float>> &embeddings)
{
    return replaceOwned(
        "document_id", documentId, chunks, embeddings, [](const DocumentChunk &chunk) { return chunk.documentId; },
        [this](const DocumentChunk &chunk, const std::vector<float> &embedding) { return insertDocumentLocked(chunk, embedding); },
        QStringLiteral("chunk of another document"));
}

// Finds the topK nearest passages in two steps: the KNN query on chunks gives ids and distances,
// then each id's metadata is read. Hits come nearest first, possibly fewer than topK; no minimum
// similarity is applied here, so distant passages are returned too.
Result<QList<RAGSearchResult>> VectorStore::search(const std::vector<float> &query, int topK,
                                                   const std::optional<QString> &language,
                                                   const std::optional<QString> &excludeRecordId)
{
    Q_UNUSED(language);  // passages of every language are searched
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    if (topK < 1)
        return QList<RAGSearchResult>();
    if (query.size() != size_t(RAGConfiguration::embeddingDimensions))
        return RAGError::databaseError(QStringLiteral("query has %1 values").arg(query.size()));
    Result<qint64> total = countLocked("SELECT COUNT(*) FROM chunk_metadata", std::nullopt);
    if (!total)
        return total.error();
    if (*total <= 0)
        return QList<RAGSearchResult>();

    // The excluded record's chunks must not take places among the neighbours: ask for that many more.
    qint64 excluded = 0;
    if (excludeRecordId) {
        Result<qint64> count = countLocked("SELECT COUNT(*) FROM chunk_metadata WHERE record_id = ?", excludeRecordId);
        if (!count)
            return count.error();
        excluded = *count;
    }
    // With topK 5 and 120 excluded chunks k is 125: even if all 120 are nearest, 5 others remain.
    // The sum is capped at 4096.
    const qint64 k = std::min<qint64>(qint64(topK) + excluded, 4096);

    Statement knn(m_db, "SELECT rowid, distance FROM chunks WHERE embedding MATCH ? AND k = ? ORDER BY distance");
    if (!knn.prepared())
        return sqlError();
    knn.bind(1, query);
    knn.bind(2, k);
    QList<qint64> ids;
    QHash<qint64, float> distances;
    int rc;
    while ((rc = knn.step()) == SQLITE_ROW) {
        ids.append(knn.integer(0));
        distances.insert(knn.integer(0), float(knn.real(1)));
    }
    if (rc != SQLITE_DONE)
        return sqlError();

    QList<RAGSearchResult> results;
    for (qint64 id : ids) {  // nearest first
        Statement row(m_db, "SELECT record_id, chunk_index, text, speaker, timestamp_ms, language, created_at, "
                            "source_type, document_id, document_section FROM chunk_metadata WHERE id = ?");
        row.bind(1, id);
        rc = row.step();
        if (rc == SQLITE_DONE)
            continue;  // a vector without metadata
        if (rc != SQLITE_ROW)
            return sqlError();
        RAGSearchResult hit;
        hit.recordId = row.text(0);
        // The larger k only made room; the record's own passages are dropped here.
        if (excludeRecordId && hit.recordId == *excludeRecordId)
            continue;
        hit.chunkIndex = row.integer(1);
        hit.text = row.text(2);
        hit.speaker = row.isNull(3) ? QStringLiteral("unknown") : row.text(3);
        hit.timestampMs = row.isNull(4) ? 0 : row.integer(4);
        if (!row.isNull(5))
            hit.language = row.text(5);
        hit.createdAt = row.text(6);
        // Rows of recordings leave documentId unset, which is how a caller tells the two kinds
        // apart.
        if (!row.isNull(7) && row.text(7) == QLatin1String("document") && !row.isNull(8)) {
            hit.documentId = row.text(8);
            if (!row.isNull(9))
                hit.documentSection = row.text(9);
        }
        hit.distance = distances.value(id, 1.0f);
        results.append(hit);
        if (results.size() >= topK)
            break;
    }
    return results;
}

// Any column other than "document_id" is taken as record_id; the SQL texts are fixed because a
// column name cannot be bound. Deleting an id that has no rows succeeds.
Result<void> VectorStore::deleteWhereLocked(const char *column, const QString &id)
{
    const bool byDocument = qstrcmp(column, "document_id") == 0;
    // The vectors go first: they are found through the metadata rows, and without those they could
    // no longer be assigned to an owner.
    Statement vectors(m_db, byDocument ? "DELETE FROM chunks WHERE rowid IN (SELECT id FROM chunk_metadata WHERE document_id = ?)"
                                       : "DELETE FROM chunks WHERE rowid IN (SELECT id FROM chunk_metadata WHERE record_id = ?)");
    if (!vectors.prepared())
        return sqlError();
    vectors.bind(1, id);
    if (vectors.step() != SQLITE_DONE)
        return sqlError();
    Statement rows(m_db, byDocument ? "DELETE FROM chunk_metadata WHERE document_id = ?"
                                    : "DELETE FROM chunk_metadata WHERE record_id = ?");
    if (!rows.prepared())
        return sqlError();
    rows.bind(1, id);
    if (rows.step() != SQLITE_DONE)
        return sqlError();
    return {};
}

Result<void> VectorStore::deleteRecord(const QString &recordId)
{
    std::lock_guard lock(m_mutex);
    // A deletion early in a run must not leave the passages behind just because nothing opened the store yet.
    if (Result<void> opened = initializeLocked(); !opened)
        return opened;
    return inTransaction([&] { return deleteWhereLocked("record_id", recordId); });
}

Result<void> VectorStore::deleteDocument(const QString &documentId)
{
    std::lock_guard lock(m_mutex);
    if (Result<void> opened = initializeLocked(); !opened)
        return opened;
    return inTransaction([&] { return deleteWhereLocked("document_id", documentId); });
}

// The SQL has to be a COUNT with one placeholder when id is given and none otherwise.
Result<qint64> VectorStore::countLocked(const char *sql, const std::optional<QString> &id)
{
    Statement count(m_db, sql);
    if (!count.prepared())
        return sqlError();
    if (id)
        count.bind(1, *id);
    const int rc = count.step();
    if (rc == SQLITE_ROW)
        return count.integer(0);
    if (rc == SQLITE_DONE)
        return qint64(0);
    return sqlError();
}

Result<bool> VectorStore::isRecordIndexed(const QString &recordId)
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    // Documents store their id in record_id too, so an indexed document's id also yields true.
    Result<qint64> n = countLocked("SELECT COUNT(*) as count FROM chunk_metadata WHERE record_id = ?", recordId);
    if (!n)
        return n.error();
    return *n > 0;
}

Result<bool> VectorStore::isDocumentIndexed(const QString &documentId)
{
    // The lock and the check for an open store are in getDocumentChunkCount().
    Result<qint64> n = getDocumentChunkCount(documentId);
    if (!n)
        return n.error();
    return *n > 0;
}

Result<qint64> VectorStore::getTotalChunkCount()
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    return countLocked("SELECT COUNT(*) as count FROM chunk_metadata", std::nullopt);
}

Result<qint64> VectorStore::getDocumentChunkCount(const QString &documentId)
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    return countLocked("SELECT COUNT(*) as count FROM chunk_metadata WHERE document_id = ?", documentId);
}

Result<QStringList> VectorStore::indexedRecordIds()
{
    std::lock_guard lock(m_mutex);
    if (!m_db || !m_initialized)
        return RAGError::notInitialized();
    // Document rows are left out, since their record_id is a document's id. NULL is asked for
    // separately because a comparison with NULL is never true in SQL.
    Statement ids(m_db, "SELECT DISTINCT record_id FROM chunk_metadata WHERE source_type IS NULL OR source_type = 'recording'");
    if (!ids.prepared())
        return sqlError();
    QStringList out;
    int rc;
    while ((rc = ids.step()) == SQLITE_ROW)
        out.append(ids.text(0));
    // The loop also ends on an error, and a partial list must not pass for the full one.
    if (rc != SQLITE_DONE)
        return sqlError();
    return out;
}
