/*
 * Runs the import queue against a repository and an indexer in a temporary folder, with a fake
 * embedding and chunk store that the tests can inspect, switch off or hold up. import() brings a
 * file into the library, enqueue() or enqueueIds() hands it to the queue, and waitIdle() runs the
 * event loop until the pass has ended; after that the queue's entries, the repository and the fake
 * store show the outcome. Embedding happens off the main thread, so tests that look at a pass
 * halfway stop it with a pair of semaphores. init() builds the whole chain anew for each test and
 * cleanup() takes it down in reverse.
 */
#include "DocumentImportQueue.h"
#include "DocumentIndexer.h"
#include "DocumentRepository.h"
#include "FakeKnowledgeStore.h"
#include "TestDocuments.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The import queue over a real library and indexer: order, counts and progress, failures noted in
// the document, retry and re-index of finished entries, and documents enqueued during a pass.
class TstDocumentQueue : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The indexer is not handed this object, yet its chunks arrive in this store. It is therefore
    // created before the indexer and destroyed after it.
    std::unique_ptr<InstalledKnowledge> m_knowledge;
    std::unique_ptr<DocumentRepository> m_repository;
    std::unique_ptr<DocumentIndexer> m_indexer;
    // Declared last, so that plain member destruction also takes the queue down before the indexer
    // and repository it was given raw pointers to.
    std::unique_ptr<DocumentImportQueue> m_queue;

    using Status = DocumentImportQueue::ImportStatus;

    // Writes a source file and imports it as a user would. Without a time the document keeps the
    // createdAt of its import, since a default QTime is invalid. With one, createdAt is moved to
    // that time on a fixed UTC day and saved, so the repository and the returned copy agree on an
    // order the test has chosen.
    UserDocument import(const QString &name, const QByteArray &bytes, const QTime &created = {})
    {
        const QString path = m_dir->filePath(name);
        if (!TestDocuments::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        UserDocument document = *m_repository->importFile(path);
        if (created.isValid()) {
            document.createdAt = QDateTime(QDate(2026, 5, 4), created, Qt::UTC);
            if (!m_repository->saveDocument(document))
                qFatal("cannot save");
        }
        return document;
    }

    QStringList entryTitles() const
    {
        QStringList titles;
        for (const auto &e : m_queue->queuedDocuments())
            titles.append(e.title);
        return titles;
    }
    // The result refers to an element, so it should be read at once and asked for again after the
    // queue has moved on, as the tests do. An unknown id stops the run.
    const DocumentImportQueue::QueuedDocument &entry(const QString &id) const
    {
        for (const auto &e : m_queue->queuedDocuments())
            if (e.id == id)
                return e;
        qFatal("no entry %s", qPrintable(id));
    }
    // Runs the event loop while it waits, which the queue needs to make progress, and gives false
    // after 20 seconds. It relies on enqueue() setting isProcessing() before it returns; otherwise
    // it would report an idle queue at once.
    bool waitIdle() { return QTest::qWaitFor([&] { return !m_queue->isProcessing(); }, 20000); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_knowledge = std::make_unique<InstalledKnowledge>();
        m_repository = std::make_unique<DocumentRepository>(m_dir->filePath("data"));
        m_indexer = std::make_unique<DocumentIndexer>(m_repository.get());
        m_queue = std::make_unique<DocumentImportQueue>(m_repository.get(), m_indexer.get());
    }
    void cleanup()
    {
        // Users go before what they use: queue, indexer, repository, then the fakes. Resetting an
        // empty pointer does nothing, so a test may already have closed some of them itself.
        m_queue.reset();
        m_indexer.reset();
        m_repository.reset();
        m_knowledge.reset();
    }

    void entriesAreOldestFirstAndTheNewestRunsFirst()
    {
        // Imported as 10, 9, 11 o'clock, so neither the order of the list nor the order of the run
        // can match the import order by chance.
        const UserDocument ten = import("ten.txt", "Ten.", QTime(10, 0));
        const UserDocument nine = import("nine.txt", "Nine.", QTime(9, 0));
        const UserDocument eleven = import("eleven.txt", "Eleven.", QTime(11, 0));
        m_queue->enqueue({ten, nine, eleven});
        // Enqueued again while still pending: nothing changes.
        m_queue->enqueue({nine});
        // No event loop has run since enqueue(), so all three entries are still pending although
        // the queue already counts as processing.
        QCOMPARE(entryTitles(), (QStringList{"nine", "ten", "eleven"}));
        QCOMPARE(m_queue->pendingCount(), 3);
        QVERIFY(m_queue->isProcessing());

        QVERIFY(waitIdle());
        // The store records the order of the run: newest first, the reverse of the list above.
        QCOMPARE(m_knowledge->store.insertOrder, (QStringList{eleven.id, ten.id, nine.id}));
        QCOMPARE(m_queue->completedCount(), 3);
        QCOMPARE(m_queue->overallProgress(), 1.0);
        QVERIFY(m_queue->currentDocumentId().isEmpty());
        for (const auto &e : m_queue->queuedDocuments()) {
            QCOMPARE(e.status, Status::Completed);
            QCOMPARE(e.chunkCount, 1);
            QCOMPARE(m_repository->document(e.id)->chunkCount, 1);
        }
    }

    void countsAndProgressDuringAPass()
    {
        // Processed newest first: "done" completes, "gone" fails (deleted after enqueueing),
        // then "half" stops after the first of its two chunks.
        const UserDocument half = import("half.txt", "First half.\n\nSecond half.", QTime(8, 0));
        const UserDocument gone = import("gone.txt", "Gone.", QTime(9, 0));
        const UserDocument done = import("done.txt", "Done.", QTime(10, 0));
        // The hook releases the first to say it has arrived and then waits on the second until the
        // test lets it go on.
        QSemaphore reached, goOn;
        m_knowledge->embedding.hook = [&](int call) {
            // Call 1 is the only chunk of "done", "gone" fails before it gets to the embedding,
            // and calls 2 and 3 are the chunks of "half". Stopping at call 3 leaves "half" with
            // one chunk of two finished.
            if (call == 3) {
                reached.release();
                goOn.acquire();
            }
        };
        // An empty queue reports 0, not the result of a division by zero.
        QCOMPARE(m_queue->overallProgress(), 0.0);
        m_queue->enqueue({half, gone, done});
        QVERIFY(m_repository->deleteDocument(gone.id));

        // Polls instead of blocking on acquire(): the main thread's event loop has to keep running
        // for the pass to get this far.
        QVERIFY(QTest::qWaitFor([&] { return reached.available() > 0; }, 10000));
        // The progress may reach the main thread a little after the hook has stopped the worker,
        // so this check is repeated until it holds.
        QTRY_COMPARE(entry(half.id).progress, 0.5);
        QCOMPARE(m_queue->currentDocumentId(), half.id);
        QCOMPARE(entry(half.id).status, Status::Indexing);
        // An entry that is running counts neither as queued nor as pending.
        QVERIFY(!m_queue->isQueued(half.id));
        QCOMPARE(m_queue->pendingCount(), 0);
        QCOMPARE(m_queue->completedCount(), 1);
        QCOMPARE(m_queue->failedCount(), 1);
        // The completed entry adds 1, the running one 0.5 and the failed one nothing: 1.5 over 3
        // entries is 0.5.
        QCOMPARE(m_queue->overallProgress(), 0.5);
        QCOMPARE(entry(gone.id).error, QStringLiteral("Import failed: Document not found in repository"));

        goOn.release();
        QVERIFY(waitIdle());
        QCOMPARE(entry(half.id).status, Status::Completed);
        QCOMPARE(entry(half.id).chunkCount, 2);
        QVERIFY(m_queue->currentDocumentId().isEmpty());
        // The failed entry stays in the divisor, so a pass with a failure ends below 1.0.
        QCOMPARE(m_queue->overallProgress(), 2.0 / 3.0);
    }

    void failuresAreNotedAndClearedByTheNextSuccess()
    {
        const UserDocument document = import("notes.md", "# Notes\nSome text.");
        m_knowledge->embedding.available = false;
        m_queue->enqueue({document});
        QVERIFY(waitIdle());
        QCOMPARE(entry(document.id).status, Status::Failed);
        const QString expected = QStringLiteral("Embedding model failed to load: Embedding model not ready");
        QCOMPARE(entry(document.id).error, expected);
        // The failure is kept twice, in the queue's entry and in the document, where it outlives
        // the queue.
        const UserDocument failed = *m_repository->document(document.id);
        QCOMPARE(failed.lastError, std::optional<QString>(expected));
        QVERIFY(failed.lastErrorAt);
        QVERIFY(failed.hasFailed());
        QVERIFY(m_queue->currentDocumentId().isEmpty());

        // Retry: the failed entry is replaced by a new one that really runs.
        m_knowledge->embedding.available = true;
        m_queue->enqueueIds({document.id});
        QCOMPARE(m_queue->queuedDocuments().size(), 1);
        QVERIFY(m_queue->isQueued(document.id));
        QVERIFY(waitIdle());
        QCOMPARE(entry(document.id).status, Status::Completed);
        const UserDocument indexed = *m_repository->document(document.id);
        QVERIFY(indexed.isIndexed());
        QVERIFY(!indexed.lastError && !indexed.lastErrorAt);
    }

    // The outcome of a run that cannot be written (its metadata.json is now a folder, which no
    // write replaces) ends the run with that error: the entry fails, and the list says what the
    // disk holds, not indexed, with the failure, instead of "indexed" until the next restart.
    void outcomeThatCannotBeSavedFailsTheRun()
    {
        const UserDocument document = import("notes.md", "# Notes\nSome text.");
        const QString metadata = m_repository->documentsPath() + "/" + document.id + "/metadata.json";
        QFile saved(metadata);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray onDisk = saved.readAll();
        saved.close();
        QVERIFY(QFile::remove(metadata));
        // Makes metadata.json itself a folder with another one inside it. The file's bytes were
        // read first so that they can be put back later.
        QVERIFY(QDir().mkpath(metadata + "/in the way"));

        m_queue->enqueue({document});
        QVERIFY(waitIdle());
        QCOMPARE(entry(document.id).status, Status::Failed);
        // Only the start is fixed; the rest is the reason the write failed.
        QVERIFY2(entry(document.id).error.startsWith("Cannot write metadata.json: "), qPrintable(entry(document.id).error));
        QCOMPARE(m_queue->completedCount(), 0);
        QTRY_VERIFY(m_repository->document(document.id)->lastError);
        const UserDocument listed = *m_repository->document(document.id);
        QVERIFY(!listed.isIndexed());
        QCOMPARE(listed.chunkCount, 0);
        QCOMPARE(listed.lastError, std::optional<QString>(entry(document.id).error));

        // Once the file can be written again, a retry indexes it for good.
        QVERIFY(QDir(metadata).removeRecursively());
        // Puts back the record as it was before the failed run, neither indexed nor marked as
        // failed.
        QVERIFY(TestDocuments::writeFile(metadata, onDisk));
        m_queue->enqueueIds({document.id});
        QVERIFY(waitIdle());
        QCOMPARE(entry(document.id).status, Status::Completed);
        QTRY_VERIFY(!m_repository->document(document.id)->lastError);
        // The objects on this folder are closed first, then a new repository reads it. This shows
        // that the outcome is on disk and not only in memory.
        m_queue.reset();
        m_indexer.reset();
        m_repository.reset();
        DocumentRepository reloaded(m_dir->filePath("data"));
        QVERIFY(reloaded.document(document.id)->isIndexed());
        QVERIFY(!reloaded.document(document.id)->lastError);
    }

    void reindexOfACompletedDocumentRunsAgain()
    {
        const UserDocument document = import("report.txt", "Report.");
        m_queue->enqueue({document});
        QVERIFY(waitIdle());
        QCOMPARE(m_knowledge->embedding.calls.load(), 1);

        // What the documents tab does: remove the chunks, reset the document, enqueue it.
        std::optional<Result<void>> removed;
        // The outcome comes through a callback. The optional stays empty until then, which tells
        // "not finished yet" from "failed".
        m_indexer->removeDocument(document.id, [&](Result<void> r) { removed = r; });
        QTRY_VERIFY(removed && removed->ok());
        // Fetched again because the copy from import() dates from before the indexing.
        UserDocument reset = *m_repository->document(document.id);
        reset.indexedAt.reset();
        reset.chunkCount = 0;
        QVERIFY(m_repository->saveDocument(reset));
        m_queue->enqueue({reset});
        QVERIFY(waitIdle());
        // The second embedding call proves that the finished entry really ran again and was not
        // skipped.
        QCOMPARE(m_knowledge->embedding.calls.load(), 2);
        QCOMPARE(m_queue->queuedDocuments().size(), 1);
        QCOMPARE(entry(document.id).status, Status::Completed);
        QVERIFY(m_repository->document(document.id)->isIndexed());
        // One chunk, not two: those of the first run are gone.
        QCOMPARE(m_knowledge->store.chunksOf(document.id).size(), 1);
    }

    void documentsEnqueuedDuringAPassJoinIt()
    {
        const UserDocument first = import("first.txt", "First.");
        const UserDocument later = import("later.txt", "Later.");
        QSemaphore reached, goOn;
        m_knowledge->embedding.hook = [&](int call) {
            if (call == 1) {
                reached.release();
                goOn.acquire();
            }
        };
        // Attached before enqueue(), so that the change to processing is counted too.
        QSignalSpy processing(m_queue.get(), &DocumentImportQueue::processingChanged);
        m_queue->enqueue({first});
        QVERIFY(QTest::qWaitFor([&] { return reached.available() > 0; }, 10000));
        // "first" is running at this moment; enqueueing it again adds no second entry, so the list
        // holds 2 and not 3.
        m_queue->enqueue({later, first});
        QCOMPARE(m_queue->queuedDocuments().size(), 2);
        QVERIFY(m_queue->isQueued(later.id));
        goOn.release();
        QVERIFY(waitIdle());
        QCOMPARE(m_queue->completedCount(), 2);
        // one pass: started once, ended once
        QCOMPARE(processing.count(), 2);
    }
};

QTEST_MAIN(TstDocumentQueue)
#include "tst_documentqueue.moc"
