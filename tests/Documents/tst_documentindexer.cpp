/*
 * Drives asynchronous indexing and removal to their end and compares three places afterwards: the
 * callback's result, the document's record in the repository, and the chunks and vectors in the
 * in-memory store. Each test gets a new temporary folder with source files beside the repository's
 * "data" folder. An InstalledKnowledge in scope supplies the store and an embedding model whose
 * failures the test switches on; the indexer is never handed it, and without one its runs fail.
 * Helpers turn callbacks into return values by processing events until they arrive.
 */
#include "DocumentIndexer.h"
#include "DocumentRepository.h"
#include "FakeKnowledgeStore.h"
#include "TestDocuments.h"

#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

// The indexer over a real library and parser and an in-memory store: results, progress, failures,
// retries that leave no stray vectors, and removal (also of a document being indexed).
class TstDocumentIndexer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // Writes the source file and imports it. Failures abort the program, since a helper that
    // returns a document cannot use the QVERIFY macros, which return nothing.
    UserDocument import(DocumentRepository &repository, const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir->filePath(name);
        if (!TestDocuments::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        Result<UserDocument> imported = repository.importFile(path);
        if (!imported)
            qFatal("import failed: %s", qPrintable(imported.error().message));
        return *imported;
    }

    /** Runs one indexing to its end; returns its result. */
    static Result<int> indexAndWait(DocumentIndexer &indexer, const UserDocument &document,
                                    DocumentIndexer::ProgressCallback progress = {})
    {
        std::optional<Result<int>> outcome;
        indexer.indexDocument(document, std::move(progress), [&](Result<int> r) { outcome = std::move(r); });
        // Waiting processes events, so a result delivered through the event loop can arrive. After
        // 20 seconds a made-up error is returned, which fails the test with a readable message
        // instead of hanging.
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
            return Error{Error::Kind::Internal, "timeout", "indexing did not report"};
        return *outcome;
    }
    static Result<void> removeAndWait(DocumentIndexer &indexer, const QString &id)
    {
        std::optional<Result<void>> outcome;
        indexer.removeDocument(id, [&](Result<void> r) { outcome = r; });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 20000))
            return Error{Error::Kind::Internal, "timeout", "removal did not report"};
        return *outcome;
    }
    // A failure becomes -1, which no expected chunk count equals, so one QCOMPARE checks both
    // success and number.
    static int countOf(const Result<int> &r) { return r.ok() ? *r : -1; }
    static QString messageOf(const Result<int> &r) { return r.ok() ? QString() : r.error().message; }

private slots:
    // Runs before each test and each data row, so no library or source file carries over.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void threeChunksReportProgressAndAreRecorded()
    {
        InstalledKnowledge knowledge;
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        const UserDocument document = import(repository, "guide.md", "# One\nFirst part.\n# Two\nSecond part.\n# Three\nThird part.\n");

        // Embedding runs off the test's thread, as the blocking hook in a later test relies on, so
        // the list of reports is guarded.
        QMutex mutex;
        QList<QList<int>> reports;
        Result<int> result = indexAndWait(indexer, document, [&](const DocumentIndexer::IndexingProgress &p) {
            QMutexLocker lock(&mutex);
            QCOMPARE(p.documentId, document.id);
            QCOMPARE(p.documentTitle, QStringLiteral("guide"));
            reports.append({p.currentChunk, p.totalChunks});
        });
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(*result, 3);
        // Progress counts from 1 and its total is known from the first report, so the last report
        // reads 3 of 3.
        QCOMPARE(reports, (QList<QList<int>>{{1, 3}, {2, 3}, {3, 3}}));
        // The local document is a copy taken at import; the index time and chunk count show up
        // only in the record read back.
        const UserDocument saved = *repository.document(document.id);
        QVERIFY(saved.indexedAt);
        QCOMPARE(saved.chunkCount, 3);

        const QList<DocumentChunk> stored = knowledge.store.chunksOf(document.id);
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored.at(1).section, std::optional<QString>(QStringLiteral("Two")));
        QCOMPARE(stored.at(1).text, QStringLiteral("Second part."));
        QVERIFY(!stored.at(1).language);

        // Indexed again without a removal first: the earlier chunks are replaced, not refused.
        QVERIFY(indexAndWait(indexer, *repository.document(document.id)));
        QCOMPARE(knowledge.store.chunksOf(document.id).size(), 3);
        // Chunks and vectors are counted separately, because a replacement that dropped the old
        // chunks but kept their vectors would give 3 and 6.
        QCOMPARE(knowledge.store.vectorsOf(document.id), 3);
    }

    void importedPdfEndsAsChunksWithPages()
    {
        InstalledKnowledge knowledge;
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        const QString path = m_dir->filePath("Quarterly report.pdf");
        QVERIFY(TestDocuments::writePdf(path, {QStringLiteral("Revenue grew by ten percent."), QStringLiteral("Выручка выросла.")}));
        const Result<UserDocument> imported = repository.importFile(path);
        QVERIFY(imported);
        // Each page with text becomes its own chunk here, in page order, with a section title and
        // a page number counted from 1.
        QCOMPARE(countOf(indexAndWait(indexer, *imported)), 2);
        const QList<DocumentChunk> stored = knowledge.store.chunksOf(imported->id);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).section, std::optional<QString>(QStringLiteral("Page 1")));
        QCOMPARE(stored.at(1).pageNumber, std::optional<int>(2));
        QVERIFY(stored.at(1).text.contains(QStringLiteral("Выручка")));
    }

    // The first two rows fail while the file is read, the last two when the embedding is made; all
    // must leave the same state behind.
    void failuresLeaveTheMetadataAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("headings only") << "headings.md" << QByteArray("# A\n## B\n") << "Import failed: Markdown file is empty";
        // The length is given explicitly because the first byte is zero, and a plain C string
        // would end there and be empty.
        QTest::newRow("binary text") << "blob.txt" << QByteArray("\0\1\2\3", 4) << "Import failed: The file is not a text file";
        QTest::newRow("model unavailable") << "ok.txt" << QByteArray("Fine text.") << "Embedding model failed to load: Embedding model not ready";
        QTest::newRow("wrong embedding length") << "ok.txt" << QByteArray("Fine text.")
                                                << "Embedding generation failed: expected 768 values, got 767";
    }
    void failuresLeaveTheMetadataAlone()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        InstalledKnowledge knowledge;
        // The row's tag selects the fault, so renaming a row here means changing these comparisons
        // too.
        knowledge.embedding.available = QByteArray(QTest::currentDataTag()) != "model unavailable";
        knowledge.embedding.wrongDimensions = QByteArray(QTest::currentDataTag()) == "wrong embedding length";
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        UserDocument document = import(repository, name, bytes);
        // An earlier error is stored first, so that a run which cleared or overwrote it would show
        // up in the comparison of the whole record below.
        document.lastError = QStringLiteral("an earlier failure");
        QVERIFY(repository.saveDocument(document));

        const Result<int> result = indexAndWait(indexer, document);
        QVERIFY(!result);
        QTEST(result.error().message, "message");
        QCOMPARE(*repository.document(document.id), document);
        QCOMPARE(knowledge.store.chunksOf(document.id).size(), 0);
        // A failed run must not close the store, whichever step it failed in.
        QVERIFY(knowledge.store.open);
    }

    void unavailableModelIsCheckedAgainUntilItLoads()
    {
        InstalledKnowledge knowledge;
        knowledge.embedding.available = false;
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        UserDocument document = import(repository, "notes.txt", "Some notes.");
        QVERIFY(!indexAndWait(indexer, document));
        // The second failure comes from the same indexer, and so does the later success, so a
        // failed load must not be remembered as final.
        QVERIFY(!indexAndWait(indexer, document));
        knowledge.embedding.available = true;
        document.lastError = QStringLiteral("Embedding model failed to load: Embedding model not ready");
        QVERIFY(repository.saveDocument(document));
        QCOMPARE(countOf(indexAndWait(indexer, document)), 1);
        // The indexer alone never clears a failure: that is the queue's record.
        QCOMPARE(repository.document(document.id)->lastError, document.lastError);
    }

    void retryAfterAPartialFailureLeavesNoStrayVectors()
    {
        InstalledKnowledge knowledge;
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        const UserDocument document = import(repository, "five.txt", "One.\n\nTwo.\n\nThree.\n\nFour.\n\nFive.");
        // Calls count from 1: "One." is embedded and stored, then the call for "Two." fails. That
        // leaves exactly one chunk behind, because chunks are stored as the run goes and not
        // together at the end.
        knowledge.embedding.failAtCall = 2;
        const Result<int> failed = indexAndWait(indexer, document);
        QCOMPARE(messageOf(failed), QStringLiteral("Embedding generation failed: test failure"));
        QCOMPARE(knowledge.store.chunksOf(document.id).size(), 1);
        QVERIFY(!repository.document(document.id)->indexedAt);

        // No call has the number -1, so the retry meets no failure. It must end with 5 chunks and
        // 5 vectors; adding to the leftover would give 6.
        knowledge.embedding.failAtCall = -1;
        QCOMPARE(countOf(indexAndWait(indexer, document)), 5);
        QCOMPARE(knowledge.store.chunksOf(document.id).size(), 5);
        QCOMPARE(knowledge.store.vectorsOf(document.id), 5);
    }

    void removalOpensTheStoreWhenNeeded()
    {
        InstalledKnowledge knowledge;
        DocumentRepository repository(m_dir->filePath("data"));
        const UserDocument document = import(repository, "old.txt", "Old text.");
        {
            // The inner scope destroys the first indexer before the store is marked closed, so the
            // second one starts with nothing remembered from it.
            DocumentIndexer earlierRun(&repository);
            QVERIFY(indexAndWait(earlierRun, document));
        }
        // A new run of the application: the store is closed until something opens it.
        knowledge.store.open = false;
        DocumentIndexer indexer(&repository);
        // The store is closed at this point, so the removal has to open it itself; otherwise the
        // old chunks would stay and could still be found.
        QVERIFY(removeAndWait(indexer, document.id));
        QCOMPARE(knowledge.store.chunksOf(document.id).size(), 0);
        QCOMPARE(knowledge.store.vectorsOf(document.id), 0);
        // A document without chunks is no error.
        QVERIFY(removeAndWait(indexer, document.id));
    }

    void removingADocumentBeingIndexedLeavesNoChunks()
    {
        InstalledKnowledge knowledge;
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        const UserDocument document = import(repository, "long.txt", "A.\n\nB.\n\nC.\n\nD.\n\nE.\n\nF.");
        QSemaphore reachedThird, goOn;
        // Holds the run inside its third embedding call until the test lets it go, which makes the
        // overlap of indexing and removal certain instead of a matter of timing.
        knowledge.embedding.hook = [&](int call) {
            if (call == 3) {
                reachedThird.release();
                goOn.acquire();
            }
        };
        std::optional<Result<int>> indexed;
        indexer.indexDocument(document, {}, [&](Result<int> r) { indexed = r; });
        // The semaphore is polled rather than acquired, so the test's thread keeps processing
        // events while it waits.
        QVERIFY(QTest::qWaitFor([&] { return reachedThird.available() > 0; }, 10000));
        QVERIFY(indexer.isIndexing(document.id));

        std::optional<Result<void>> removed;
        // Asked for while the run is still held, so the removal has to cancel that run and also
        // clear what it had stored before the third call.
        indexer.removeDocument(document.id, [&](Result<void> r) { removed = r; });
        QVERIFY(repository.deleteDocument(document.id));
        // The record is already deleted when the run wakes up, so its remaining steps meet a
        // document that no longer exists. Both callbacks must still report: the run as cancelled,
        // the removal as done.
        goOn.release();
        QTRY_VERIFY_WITH_TIMEOUT(indexed && removed, 10000);
        QCOMPARE(messageOf(*indexed), QStringLiteral("Import failed: Indexing was cancelled"));
        QVERIFY(removed->ok());
        QCOMPARE(knowledge.store.chunksOf(document.id).size(), 0);
        QCOMPARE(knowledge.store.vectorsOf(document.id), 0);
        QVERIFY(!indexer.isIndexing(document.id));
        // The ending run must not write its metadata back, which would bring the deleted document
        // to life again.
        QVERIFY(!repository.document(document.id));
    }

    void withoutAKnowledgeBaseRunsFailClearly()
    {
        // No InstalledKnowledge is created in this test. Both operations must still call back with
        // an error, as a caller waiting for the result would otherwise wait forever.
        DocumentRepository repository(m_dir->filePath("data"));
        DocumentIndexer indexer(&repository);
        const UserDocument document = import(repository, "alone.txt", "Alone.");
        QCOMPARE(messageOf(indexAndWait(indexer, document)), QStringLiteral("RAG system not initialized"));
        const Result<void> removed = removeAndWait(indexer, document.id);
        QVERIFY(!removed);
        QCOMPARE(removed.error().message, QStringLiteral("RAG system not initialized"));
        QVERIFY(!repository.document(document.id)->indexedAt);
    }
};

// Creates the application object whose event loop the waiting helpers run.
QTEST_MAIN(TstDocumentIndexer)
#include "tst_documentindexer.moc"
