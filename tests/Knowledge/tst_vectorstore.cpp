/*
 * Runs VectorStore against a real SQLite file and checks both what its calls return and, through a
 * second plain connection, what they left on disk. The vectors used lie on a single axis, so the
 * distance a search has to report can be worked out by hand. The test functions share one
 * temporary directory, and init() empties the database folder before each function and data row,
 * so none relies on rows left by another. Several tests let one store go out of scope and build
 * another on the same path to play a restart of the program. The later ones first put a broken or
 * blocked database in place and then look at how initialize() deals with it.
 */
#include "DocumentError.h"
#include "StringTable.h"
#include "TranscriptChunk.h"
#include "VectorStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace {

// Two vectors on the same axis are as far apart as their scales differ: scales 1 and 3 give
// distance 2. On different axes the distance is the root of the summed squares, so two unit
// vectors lie about 1.41 apart. The axis must be at least 0 and below embeddingDimensions, because
// operator[] does not check it.
std::vector<float> axisVector(int axis, float scale = 1.0f)
{
    std::vector<float> v(RAGConfiguration::embeddingDimensions, 0.0f);
    v[size_t(axis)] = scale;
    return v;
}

// The fields follow from the index, so a result can be predicted: index 0 gives speaker
// "microphone" at 0 ms, index 1 gives "speaker" at 1000 ms. Passing std::nullopt as the language
// makes a chunk whose language is not known.
TranscriptChunk chunk(const QString &record, qint64 index, std::optional<QString> language = QStringLiteral("en"))
{
    return TranscriptChunk{record, index, QStringLiteral("%1 chunk %2").arg(record).arg(index),
                           index % 2 ? QStringLiteral("speaker") : QStringLiteral("microphone"), 1000 * index, language};
}

/** Rows of a query on a separate connection (vec0 not needed for plain tables). */
QStringList queryColumn(const QString &path, const char *sql)
{
    // Opening read-only keeps the check from creating a missing file or changing the store's data.
    // If the open or the prepare fails, st stays null, sqlite3_step returns an error instead of
    // SQLITE_ROW and the list comes back empty, so the caller's comparison with the expected rows
    // fails.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    QStringList values;
    // Only the first column is read, so callers that need several join them in SQL with ||. A NULL
    // value arrives as an empty string.
    while (sqlite3_step(st) == SQLITE_ROW)
        values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return values;
}

// Keeps the order of the hits, so one comparison with a list such as "a#0", "b#0" checks both
// which chunks were found and how they were ranked.
QStringList idsOf(const QList<RAGSearchResult> &hits)
{
    QStringList ids;
    for (const RAGSearchResult &h : hits)
        ids << QStringLiteral("%1#%2").arg(h.recordId).arg(h.chunkIndex);
    return ids;
}

} // namespace

// The vector store on a real database file with Debian's SQLite and sqlite-vec.
class TstVectorStore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString dbPath() const { return m_dir.filePath(QStringLiteral("rag/embeddings.db")); }
    // Gives a store that is ready for use, or null after logging the reason. Callers therefore
    // test the pointer with QVERIFY before they use it. The store is closed when the returned
    // pointer goes out of scope.
    std::unique_ptr<VectorStore> openStore()
    {
        auto store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        const Result<void> opened = store->initialize();
        if (!opened)
            qWarning("%s", qPrintable(opened.error().message));
        return opened ? std::move(store) : nullptr;
    }

private slots:
    // Qt Test calls this before each test function and again before each data row. It removes the
    // whole folder, not just the database file, so copies set aside by an earlier row go as well.
    // Afterwards the folder does not exist: a test that writes the file by hand has to create it
    // with mkpath first.
    void init() { QDir(m_dir.filePath(QStringLiteral("rag"))).removeRecursively(); }

    // The store is constructed but never opened, and each call has to return the same error value
    // instead of touching a database. deleteRecord is not among these calls, because it works on
    // an unopened store, as deleteBeforeAnythingOpenedTheStoreStillDeletes() shows.
    void operationsBeforeInitializeFail()
    {
        VectorStore store(dbPath(), QStringLiteral(QUILM_VEC0));
        const Error expected = RAGError::notInitialized();
        QCOMPARE(expected.message, QStringLiteral("RAG system not initialized"));
        QCOMPARE(store.insert(chunk(QStringLiteral("r1"), 0), axisVector(0)).error(), expected);
        QCOMPARE(store.search(axisVector(0), 5, std::nullopt, std::nullopt).error(), expected);
        QCOMPARE(store.getTotalChunkCount().error(), expected);
        QCOMPARE(store.isRecordIndexed(QStringLiteral("r1")).error(), expected);
    }

    // The folder is absent at this point, so initialize() has to create it along with the file.
    // The inner scope ends the first store before the file is inspected and opened again.
    void freshFolderGetsTheWholeSchemaAndReopens()
    {
        {
            auto store = openStore();
            QVERIFY(store);
            QVERIFY(store->initialize().ok());  // a second call does nothing
            QVERIFY(QFile::exists(dbPath()));
            const Result<QList<RAGSearchResult>> empty = store->search(axisVector(0), 5, std::nullopt, std::nullopt);
            QVERIFY(empty.ok() && empty->isEmpty());
        }
        // The order counts here too: the last three columns are the ones the older layout in
        // olderDatabaseIsMigrated() lacks, and SQLite's ALTER TABLE ADD COLUMN can only append at
        // the end.
        QCOMPARE(queryColumn(dbPath(), "SELECT name FROM pragma_table_info('chunk_metadata')"),
                 QStringList({"id", "record_id", "chunk_index", "text", "speaker", "timestamp_ms", "language", "created_at",
                              "source_type", "document_id", "document_section"}));
        // The name filter leaves out the index SQLite creates by itself for a UNIQUE constraint,
        // whose name starts with sqlite_autoindex. Sorting makes the comparison independent of the
        // order in which the indexes were created.
        QStringList indexes = queryColumn(dbPath(), "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'");
        indexes.sort();
        QCOMPARE(indexes, QStringList({"idx_document_id", "idx_language", "idx_record_id", "idx_source_type"}));
        auto again = openStore();  // a new process on the same file runs every step again
        QVERIFY(again);
    }

    // Builds the table without the source and document columns, with one row in it, and lets
    // initialize() bring it up to date. The old row has to survive and count as a recording.
    void olderDatabaseIsMigrated()
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("rag")));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE chunk_metadata (id INTEGER PRIMARY KEY, record_id TEXT NOT NULL, chunk_index "
                                  "INTEGER NOT NULL, text TEXT NOT NULL, speaker TEXT, timestamp_ms INTEGER, language TEXT, "
                                  "created_at TEXT NOT NULL, UNIQUE(record_id, chunk_index));"
                                  "INSERT INTO chunk_metadata VALUES (7, 'old', 0, 'old text', 'speaker', 5, 'en', 'x')",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        // The store returned here is a temporary, destroyed at the end of this statement, so the
        // query below reads the file after it has been closed.
        QVERIFY(openStore());
        // In SQL, joining text with NULL gives NULL for the whole expression. The ifnull calls
        // turn the two empty document columns into visible text, so the row reads
        // "recording|NULL|NULL".
        QCOMPARE(queryColumn(dbPath(), "SELECT source_type || '|' || ifnull(document_id, 'NULL') || '|' || "
                                       "ifnull(document_section, 'NULL') FROM chunk_metadata"),
                 QStringList{"recording|NULL|NULL"});
    }

    // From the query at scale 1 on axis 0, the three "current" chunks lie at about 0, 0.1 and 0.2,
    // a#0 at 1, b#0 at 2, and a#1 on axis 5 at about 10.05.
    void searchExcludesInsideTheQueryAndOrdersByDistance()
    {
        auto store = openStore();
        QVERIFY(store);
        // "current" owns the three vectors nearest to the query; "a" and "b" lie further out.
        for (int i = 0; i < 3; ++i)
            QVERIFY(store->insert(chunk(QStringLiteral("current"), i), axisVector(0, 1.0f + 0.1f * i)).ok());
        // "b" goes in before the nearer "a", so a result in insertion order would not pass for one
        // sorted by distance.
        QVERIFY(store->insert(chunk(QStringLiteral("b"), 0), axisVector(0, 3.0f)).ok());
        QVERIFY(store->insert(chunk(QStringLiteral("a"), 0), axisVector(0, 2.0f)).ok());
        QVERIFY(store->insert(chunk(QStringLiteral("a"), 1, std::nullopt), axisVector(5, 10.0f)).ok());

        Result<QList<RAGSearchResult>> all = store->search(axisVector(0), 3, std::nullopt, std::nullopt);
        QVERIFY(all.ok());
        QCOMPARE(idsOf(*all), QStringList({"current#0", "current#1", "current#2"}));
        QCOMPARE(all->first().distance, 0.0f);
        QCOMPARE(all->first().similarity(), 1.0f);

        // The limit has to count only chunks that pass the exclusion. If the two nearest were
        // picked first and filtered afterwards, they would be current#0 and current#1, and nothing
        // would be left to return.
        Result<QList<RAGSearchResult>> others = store->search(axisVector(0), 2, std::nullopt, QStringLiteral("current"));
        QVERIFY(others.ok());
        QCOMPARE(idsOf(*others), QStringList({"a#0", "b#0"}));  // nearest first
        QCOMPARE(others->at(0).distance, 1.0f);
        QCOMPARE(others->at(0).speaker, QStringLiteral("microphone"));
        QCOMPARE(others->at(0).language, std::optional<QString>(QStringLiteral("en")));
        // The trailing Z marks the creation time as UTC in ISO 8601 form.
        QVERIFY(others->at(0).createdAt.endsWith(QLatin1Char('Z')));

        // The query equals the vector of a#1, the chunk stored without a language, so that is the
        // single hit. The missing language is read back as the text "unknown", not as an empty
        // optional.
        Result<QList<RAGSearchResult>> far = store->search(axisVector(5, 10.0f), 1, std::nullopt, std::nullopt);
        QVERIFY(far.ok());
        QCOMPARE(far->at(0).language, std::optional<QString>(QStringLiteral("unknown")));
    }

    void deleteRemovesVectorsAndPersistsAcrossReopen()
    {
        {
            auto store = openStore();
            QVERIFY(store);
            QVERIFY(store->insert(chunk(QStringLiteral("keep"), 0), axisVector(1)).ok());
            // This vector is only 0.5 away from the query used after reopening, and the other
            // "gone" chunk about 1.41. With a limit of 5 both would show up in that search if the
            // delete had left them behind.
            QVERIFY(store->insert(chunk(QStringLiteral("gone"), 0), axisVector(1, 1.5f)).ok());
            QVERIFY(store->insert(chunk(QStringLiteral("gone"), 1), axisVector(2)).ok());
            QVERIFY(store->deleteRecord(QStringLiteral("gone")).ok());
            // Deleting a record that was never stored counts as success, so callers need not check
            // for it first.
            QVERIFY(store->deleteRecord(QStringLiteral("never-there")).ok());
            QCOMPARE(*store->isRecordIndexed(QStringLiteral("gone")), false);
        }
        // chunks_rowids is an ordinary table that sqlite-vec keeps behind the virtual table
        // chunks, one row for each stored vector. It can be read without loading the extension,
        // and it reveals vectors that the metadata table no longer knows about.
        QCOMPARE(queryColumn(dbPath(), "SELECT count(*) FROM chunks_rowids"), QStringList{"1"});  // no stray vector
        auto reopened = openStore();
        QVERIFY(reopened);
        QCOMPARE(*reopened->getTotalChunkCount(), qint64(1));
        QCOMPARE(idsOf(*reopened->search(axisVector(1), 5, std::nullopt, std::nullopt)), QStringList{"keep#0"});
    }

    void deleteBeforeAnythingOpenedTheStoreStillDeletes()
    {
        {
            auto store = openStore();
            QVERIFY(store);
            QVERIFY(store->insert(chunk(QStringLiteral("r"), 0), axisVector(3)).ok());
        }
        // No initialize() call here on purpose: deleteRecord has to open the database itself. The
        // count that follows would return the not-initialized error if it had not, so 0 shows both
        // that the store is open and that the row is gone.
        VectorStore fresh(dbPath(), QStringLiteral(QUILM_VEC0));  // as at the start of a new run
        QVERIFY(fresh.deleteRecord(QStringLiteral("r")).ok());
        QCOMPARE(*fresh.getTotalChunkCount(), qint64(0));
    }

    void duplicateChunkFailsWithoutLeavingAnOrphanVector()
    {
        auto store = openStore();
        QVERIFY(store);
        QVERIFY(store->insert(chunk(QStringLiteral("r"), 0), axisVector(0)).ok());
        // The same record and index again, with a different vector, so only the pair of record and
        // index can cause the refusal. The expected message shows that it is the metadata insert
        // that fails.
        const Result<void> twice = store->insert(chunk(QStringLiteral("r"), 0), axisVector(1));
        QVERIFY(!twice.ok());
        QVERIFY2(twice.error().message.startsWith(QStringLiteral("Vector database error: Insert metadata: ")),
                 qPrintable(twice.error().message));
        // A count of 2 would mean that the second vector stayed behind without a metadata row. The
        // 1 is the vector from the first insert.
        QCOMPARE(queryColumn(dbPath(), "SELECT count(*) FROM chunks_rowids"), QStringList{"1"});
    }

    void replacingARecordIsAllOrNothing()
    {
        auto store = openStore();
        QVERIFY(store);
        const QList<TranscriptChunk> chunks{chunk(QStringLiteral("r"), 0), chunk(QStringLiteral("r"), 1)};
        QVERIFY(store->replaceRecord(QStringLiteral("r"), chunks, {axisVector(0), axisVector(1)}).ok());
        // The second call reuses the same record and indexes with new vectors. The old rows must
        // go first, or the unique pair of record and index would refuse the new ones; the total
        // stays 2 instead of growing to 4.
        QVERIFY(store->replaceRecord(QStringLiteral("r"), chunks, {axisVector(2), axisVector(3)}).ok());
        QCOMPARE(*store->getTotalChunkCount(), qint64(2));
        QCOMPARE(idsOf(*store->search(axisVector(2), 1, std::nullopt, std::nullopt)), QStringList{"r#0"});

        // A vector of the wrong width halfway through: the earlier content stays, nothing half-written.
        const Result<void> broken = store->replaceRecord(QStringLiteral("r"), chunks, {axisVector(4), std::vector<float>(3)});
        QVERIFY(!broken.ok());
        QCOMPARE(*store->getTotalChunkCount(), qint64(2));
        QCOMPARE(queryColumn(dbPath(), "SELECT count(*) FROM chunks_rowids"), QStringList{"2"});
        // Distance 0 shows that the vector on axis 2 from the last good call is still stored. Had
        // the failed call put its own first vector on axis 4 in its place, no stored vector would
        // lie at distance 0 from this query.
        QCOMPARE(store->search(axisVector(2), 1, std::nullopt, std::nullopt)->first().distance, 0.0f);
    }

    // Documents and recordings share the same tables and the same search. The document id comes
    // back in recordId, and fields that only a recording has are filled with fixed values:
    // "unknown" for the speaker and 0 for the time.
    void documentChunksReadLikeRecordsWithoutSpeaker()
    {
        auto store = openStore();
        QVERIFY(store);
        const DocumentChunk doc{.documentId = QStringLiteral("doc-1"), .chunkIndex = 0, .text = QStringLiteral("contract terms"),
                                .section = QStringLiteral("Terms"), .pageNumber = 3};
        QVERIFY(store->insert(doc, axisVector(7)).ok());
        QCOMPARE(*store->isDocumentIndexed(QStringLiteral("doc-1")), true);
        const Result<QList<RAGSearchResult>> hits = store->search(axisVector(7), 5, std::nullopt, std::nullopt);
        QVERIFY(hits.ok());
        QCOMPARE(hits->size(), 1);
        QCOMPARE(hits->first().recordId, QStringLiteral("doc-1"));
        QCOMPARE(hits->first().speaker, QStringLiteral("unknown"));
        QCOMPARE(hits->first().timestampMs, qint64(0));
        QCOMPARE(hits->first().language, std::optional<QString>(QStringLiteral("unknown")));
        QCOMPARE(queryColumn(dbPath(), "SELECT source_type || '|' || document_section FROM chunk_metadata"),
                 QStringList{"document|Terms"});
        QVERIFY(store->deleteDocument(QStringLiteral("doc-1")).ok());
        QCOMPARE(*store->getDocumentChunkCount(QStringLiteral("doc-1")), qint64(0));
    }

    // Each row names a way to prepare the file before the store opens it; the test function turns
    // the name into an actual file. All five must end in the same way.
    void damagedDatabaseIsKeptAsideAndReplaced_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("random bytes") << QStringLiteral("random");
        QTest::newRow("truncated") << QStringLiteral("truncated");
        QTest::newRow("another schema") << QStringLiteral("schema");
        // Sound databases whose layout is found wrong only after CREATE ... IF NOT EXISTS and the
        // migration would have written to them.
        QTest::newRow("vectors of another width") << QStringLiteral("width");
        QTest::newRow("another program's database") << QStringLiteral("foreign");
    }

    void damagedDatabaseIsKeptAsideAndReplaced()
    {
        QFETCH(QString, damage);
        QDir().mkpath(m_dir.filePath(QStringLiteral("rag")));
        if (damage == QLatin1String("random")) {
            QFile file(dbPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray bytes(64 * 1024, Qt::Uninitialized);
            // The fixed seed gives the same bytes on each run, so a failure can be repeated. The
            // 65536 bytes are filled as 16384 numbers of four bytes.
            QRandomGenerator generator(7);
            generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            file.write(bytes);
        } else if (damage == QLatin1String("truncated")) {
            {
                auto store = openStore();
                QVERIFY(store);
                QList<TranscriptChunk> chunks;
                QList<std::vector<float>> vectors;
                // 300 chunks make the file large enough to cut. The modulo keeps the axis within
                // the vector, and the growing scale keeps the vectors different even where an axis
                // comes round again.
                for (int i = 0; i < 300; ++i) {
                    chunks.append(chunk(QStringLiteral("rec"), i));
                    vectors.append(axisVector(i % RAGConfiguration::embeddingDimensions, 1.0f + i));
                }
                QVERIFY(store->replaceRecord(QStringLiteral("rec"), chunks, vectors));
            }
            QFile file(dbPath());
            // The size check makes sure that the cut leaves real content: a third of more than 256
            // KiB is over 85 KiB. The header at the start of the file survives, while later pages
            // it counts on are gone.
            QVERIFY(file.size() > 256 * 1024);
            QVERIFY(file.resize(file.size() / 3));
        } else if (damage == QLatin1String("width")) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
            // SQLite refuses to load extensions through this call until they are enabled on the
            // connection, and the vec0 table below cannot be created without the module.
            sqlite3_enable_load_extension(db, 1);
            QCOMPARE(sqlite3_load_extension(db, QUILM_VEC0, "sqlite3_vec_init", nullptr), SQLITE_OK);
            // The layout is valid and the metadata holds a row, but the vectors are 384 wide. The
            // case works only as long as embeddingDimensions is a different number.
            QCOMPARE(sqlite3_exec(db, "CREATE VIRTUAL TABLE chunks USING vec0(embedding float[384]);"
                                      "CREATE TABLE chunk_metadata (id INTEGER PRIMARY KEY, record_id TEXT NOT NULL, chunk_index "
                                      "INTEGER NOT NULL, text TEXT NOT NULL, speaker TEXT, timestamp_ms INTEGER, language TEXT, "
                                      "created_at TEXT NOT NULL, UNIQUE(record_id, chunk_index));"
                                      "INSERT INTO chunk_metadata VALUES (1, 'rec', 0, 'small model', 'speaker', 5, 'en', 'x')",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        } else if (damage == QLatin1String("foreign")) {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
            // Neither of the store's own tables is present, so the file looks like one that merely
            // lacks them. The test requires it to be set aside all the same, not extended with the
            // store's tables.
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                                      "INSERT INTO notes (body) VALUES ('not ours');",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        } else {
            // The "schema" row: both table names match, but chunks is an ordinary table and
            // chunk_metadata lacks the expected columns. CREATE TABLE IF NOT EXISTS would accept
            // these by name alone.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE chunks (id INTEGER PRIMARY KEY, body TEXT);"
                                      "CREATE TABLE chunk_metadata (id INTEGER PRIMARY KEY, owner TEXT);"
                                      "INSERT INTO chunks (body) VALUES ('something else');",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        // The bytes are taken before the store touches the file, to be compared later with the
        // copy that was set aside.
        QFile original(dbPath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray damaged = original.readAll();
        original.close();

        VectorStore store(dbPath(), QStringLiteral(QUILM_VEC0));
        QStringList told;
        // The handler has to be set before initialize(), because the replacement happens during
        // that call. Collecting the paths in a list lets the test count the calls as well as read
        // the path.
        store.setRebuildHandler([&told](const QString &aside) { told.append(aside); });
        const Result<void> opened = store.initialize();
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().message));
        // The damaged file is kept as it was, beside the new one, and the owner is told once.
        QCOMPARE(told.size(), 1);
        QCOMPARE(store.damagedCopy().value_or(QString()), told.first());
        QVERIFY(told.first().startsWith(dbPath() + QStringLiteral(".damaged-")));
        QFile kept(told.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
        // The new database works: nothing of the old one, and new chunks go in and come out.
        QCOMPARE(store.getTotalChunkCount().value(), 0);
        QVERIFY(store.insert(chunk(QStringLiteral("fresh"), 0), axisVector(1)));
        QCOMPARE(idsOf(store.search(axisVector(1), 1, std::nullopt, std::nullopt).value()), QStringList{QStringLiteral("fresh#0")});
        // Leaves the new database without chunks, so the next opening also shows that an empty
        // store is not taken for a damaged one.
        QVERIFY(store.deleteRecord(QStringLiteral("fresh")));

        // A sound database opens as it is at the next start: nothing is set aside again.
        VectorStore again(dbPath(), QStringLiteral(QUILM_VEC0));
        bool toldAgain = false;
        again.setRebuildHandler([&toldAgain](const QString &) { toldAgain = true; });
        QVERIFY(again.initialize());
        QVERIFY(!toldAgain);
        QVERIFY(!again.damagedCopy());
    }

    // What keeps the store from opening, as the window says it: SQLite's own words name a cause the
    // string table says in both languages (never the words themselves).
    void openFailuresAreSaidByTheirCause_data()
    {
        QTest::addColumn<QString>("cause");  // "folder", "extension" or "locked"
        QTest::addColumn<QString>("key");
        QTest::newRow("a folder where the database belongs") << "folder" << "knowledge_store_cannot_open";
        QTest::newRow("no vector search module") << "extension" << "knowledge_store_extension";
        QTest::newRow("held by another program") << "locked" << "knowledge_store_locked";
    }
    void openFailuresAreSaidByTheirCause()
    {
        QFETCH(QString, cause);
        QFETCH(QString, key);
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("rag"))));
        // A directory at the path of the database file itself makes the open fail, although the
        // parent folder exists.
        if (cause == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(dbPath()));
        sqlite3 *holder = nullptr;
        if (cause == QLatin1String("locked")) {
            // another program's connection in the middle of a write
            QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &holder), SQLITE_OK);
            // The exclusive transaction is left open, so this connection keeps its lock on the
            // file while the store tries to open it.
            QCOMPARE(sqlite3_exec(holder, "CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1);", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
        VectorStore store(dbPath(), cause == QLatin1String("extension") ? m_dir.filePath(QStringLiteral("no-such-vec0.so"))
                                                                        : QStringLiteral(QUILM_VEC0));
        const Result<void> opened = store.initialize();
        // The holder is closed before the first check on the result, because a failing QVERIFY
        // returns from the function at once and would leave the connection open. Closing it also
        // rolls back the unfinished transaction.
        if (holder)
            sqlite3_close(holder);
        QVERIFY(!opened.ok());
        QCOMPARE(DocumentError::causeKey(opened.error().message), key);
        // a document whose indexing met the same failure says it by the same cause
        const DocumentError::FailureText text = DocumentError::failureText(opened.error().message);
        // The document message is made of two parts: a general key saying that storing failed, and
        // the cause as a second key passed as its argument. Each can then be looked up in the
        // user's language.
        QCOMPARE(text.key, QStringLiteral("document_failed_store"));
        QCOMPARE(text.argumentKeys, QStringList{key});
        const StringTable english = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("en"));
        const StringTable russian = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("ru"));
        QVERIFY(english.contains(key) && russian.contains(key));
        // A translation that merely repeats the English text would pass the check for the key but
        // fails here.
        QVERIFY(english.text(key) != russian.text(key));
    }

    // The path of the module has to appear in the error message, so that a reader of the log can
    // see which file could not be loaded.
    void missingExtensionIsAClearError()
    {
        VectorStore store(dbPath(), m_dir.filePath(QStringLiteral("no-such-vec0.so")));
        const Result<void> opened = store.initialize();
        QVERIFY(!opened.ok());
        QVERIFY(opened.error().message.contains(QStringLiteral("no-such-vec0.so")));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstVectorStore)
#include "tst_vectorstore.moc"
