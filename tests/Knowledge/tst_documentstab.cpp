/*
 * Drives a DocumentsTabModel against a real repository, import queue, indexer and on-disk vector
 * store, and checks flags, selection, imports, indexing, deletion and folder reveals. init()
 * builds a new fixture and model for each test, so no documents or selection carry over. Tests put
 * documents in either through the repository alone, which leaves them unindexed, or through the
 * queue as well. They then call a command on the model and compare its state with what the
 * repository and the store hold. Imports, indexing and deletion finish asynchronously, so results
 * are read only after a wait.
 */
#include "DocumentLibraryFixture.h"
#include "DocumentsTabModel.h"

#include <QSignalSpy>
#include <QtTest>

// The documents tab's state and commands over a real library, import queue and indexer, with the
// generated model and a sqlite-vec database on disk.
class TstDocumentsTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<DocumentLibraryFixture> m_lib;
    // Works on raw pointers to objects that m_lib owns, so it must be created after the fixture
    // and destroyed before it.
    std::unique_ptr<DocumentsTabModel> m_tab;
    // One entry per call of the revealer, holding the paths passed in that call, so tests can tell
    // one call with two paths from two calls with one.
    QList<QStringList> m_reveals;

    // Goes straight to the repository and bypasses the queue, so the returned document is not
    // indexed. Failures end in qFatal because QVERIFY returns without a value and cannot be used
    // in a function that returns a document.
    UserDocument imported(const QString &name, const QByteArray &bytes)
    {
        Result<UserDocument> document = m_lib->repository->importFile(m_lib->file(name, bytes));
        if (!document)
            qFatal("cannot import %s: %s", qPrintable(name), qPrintable(document.error().message));
        return *document;
    }
    /** Imported and indexed through the queue. */
    UserDocument indexed(const QString &name, const QByteArray &bytes)
    {
        const UserDocument document = imported(name, bytes);
        m_lib->queue->enqueue({document});
        if (!m_lib->waitQueueIdle())
            qFatal("queue did not finish");
        // Read again from the repository: the copy taken at import predates indexing and lacks its
        // chunk count and indexing time.
        return *m_lib->repository->document(document.id);
    }
    static QStringList titles(const QList<UserDocument> &documents)
    {
        QStringList t;
        for (const UserDocument &d : documents)
            t << d.title;
        return t;
    }
    QStringList queuedTitles() const
    {
        QStringList t;
        for (const auto &e : m_lib->queue->queuedDocuments())
            t << e.title;
        return t;
    }

private slots:
    void init()
    {
        m_lib = std::make_unique<DocumentLibraryFixture>();
        m_tab = std::make_unique<DocumentsTabModel>(m_lib->repository.get(), m_lib->queue.get(), m_lib->indexer.get());
        m_reveals.clear();
        // Records the paths instead of opening a file manager, which keeps the reveal test free of
        // desktop side effects.
        m_tab->setRevealer([this](const QStringList &paths) { m_reveals << paths; });
    }
    void cleanup()
    {
        // The model goes first, while the repository, queue and indexer it points to still exist.
        m_tab.reset();
        m_lib.reset();
    }

    void flagsFollowLibraryQueueAndSelection()
    {
        // Empty library: only the count and select-all.
        QCOMPARE(m_tab->documentCount(), 0);
        QCOMPARE(m_tab->showsIndexAll(), false);
        QCOMPARE(m_tab->showsSelectAll(), true);

        const UserDocument done = indexed(QStringLiteral("Done.txt"), "Budget figures for the spring quarter.");
        QVERIFY(done.isIndexed());
        QCOMPARE(m_tab->unindexedCount(), 0);
        QCOMPARE(m_tab->showsIndexAll(), false);

        const UserDocument fresh = imported(QStringLiteral("Fresh.md"), "# Hiring\nTwo engineers in May.");
        QCOMPARE(m_tab->documentCount(), 2);
        QCOMPARE(m_tab->unindexedCount(), 1);
        QCOMPARE(m_tab->showsIndexAll(), true);

        // Select all: the status bar's buttons go, the toolbar offers "index now" for the fresh one.
        QSignalSpy selectionChanged(m_tab.get(), &DocumentsTabModel::selectionChanged);
        m_tab->selectAll();
        // Newest first: Fresh.md was imported after Done.txt, so it leads the selection.
        QCOMPARE(m_tab->selection(), (QStringList{fresh.id, done.id}));
        // Selecting both documents emits one signal, not one per document.
        QCOMPARE(selectionChanged.size(), 1);
        QCOMPARE(m_tab->showsSelectAll(), false);
        // One document is still unindexed here; it is the selection that hides the button, and
        // showsIndexNow takes over for the selected documents.
        QCOMPARE(m_tab->showsIndexAll(), false);
        QCOMPARE(m_tab->selectedUnindexedCount(), 1);
        QCOMPARE(m_tab->showsIndexNow(), true);

        // While the queue works, neither index button shows; the flags come back when it is done.
        m_tab->indexUnindexed(m_tab->selection());
        // Both documents were passed in, but the one already indexed is filtered out before the
        // queue.
        QCOMPARE(m_tab->queuedIds(), QStringList{fresh.id});
        QCOMPARE(m_tab->isProcessing(), true);
        QCOMPARE(m_tab->showsIndexNow(), false);
        QVERIFY(m_lib->waitQueueIdle());
        QCOMPARE(m_tab->selectedUnindexedCount(), 0);
        QCOMPARE(m_tab->completedCount(), 2);
        QVERIFY(m_lib->chunksOf(fresh.id) > 0);

        m_tab->toggleSelection(done.id);
        QCOMPARE(m_tab->selection(), QStringList{fresh.id});
        m_tab->clearSelection();
        QCOMPARE(m_tab->showsSelectAll(), true);
        // Counts among the ids given, not the selection, which has just been cleared.
        QCOMPARE(m_tab->unindexedCountOf({fresh.id, done.id}), 0);
    }

    void importSkipsWhatTheLibraryRefuses_data()
    {
        QTest::addColumn<bool>("viaDrop");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");

        // "Known.txt" has the same content as the document already in the library.
        const QStringList mixed{QStringLiteral("Plan.txt"), QStringLiteral("Known.txt"), QStringLiteral("Notes.md")};
        // Three files are handed over and two get in. With the document already in the library the
        // count ends at 1 + 2 = 3.
        QTest::newRow("picker, one duplicate") << false << mixed << QStringList{QStringLiteral("Plan"), QStringLiteral("Notes")};
        QTest::newRow("drop, one duplicate") << true << mixed << QStringList{QStringLiteral("Plan"), QStringLiteral("Notes")};
        QTest::newRow("picker, log file") << false << QStringList{QStringLiteral("server.log")} << QStringList{};
        // The extension is matched without regard to case, and the title is the file name without
        // it.
        QTest::newRow("drop, capital extension") << true << QStringList{QStringLiteral("README.MD")} << QStringList{QStringLiteral("README")};
        QTest::newRow("drop, rich text") << true << QStringList{QStringLiteral("memo.rtf")} << QStringList{};
        // The trailing slash tells the test to create a directory. Its name ends in an accepted
        // extension, so the refusal cannot come from the extension.
        QTest::newRow("drop, folder") << true << QStringList{QStringLiteral("folder.md/")} << QStringList{};
    }
    void importSkipsWhatTheLibraryRefuses()
    {
        QFETCH(bool, viaDrop);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        // Has another name than "Known.txt" but the same bytes, so that row shows duplicates being
        // found by content.
        imported(QStringLiteral("Library.txt"), "Already here.");

        QList<QUrl> urls;
        for (const QString &name : names) {
            if (name.endsWith(QLatin1Char('/'))) {
                const QString folder = m_lib->dir.filePath(QStringLiteral("outside/") + name.chopped(1));
                QVERIFY(QDir().mkpath(folder));
                urls << QUrl::fromLocalFile(folder);
            } else {
                // Putting the file's own name in its text keeps the other files from being
                // duplicates of each other.
                urls << QUrl::fromLocalFile(m_lib->file(name, name == QLatin1String("Known.txt") ? QByteArray("Already here.")
                                                                                                   : "Text of " + name.toUtf8()));
            }
        }
        const int count = viaDrop ? m_tab->handleDroppedUrls(urls) : m_tab->importUrls(urls);
        // Every local file is handed to the import; what the library refuses ends on a row with its reason.
        QCOMPARE(count, names.size());
        // A row without an error is still being copied. Refused files keep their row with an
        // error, so waiting for an empty list would never end for them; with no rows at all this
        // is false.
        const auto copying = [this] {
            const QVariantList imports = m_tab->imports();
            return std::any_of(imports.cbegin(), imports.cend(), [](const QVariant &row) { return row.toMap().value("error").toString().isEmpty(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!copying() && !m_lib->repository->isImporting(), 30000);
        // Each imported file is queued once it is in, and indexed into the store.
        QStringList sorted = expected;
        // Both lists are sorted so the comparison does not depend on the order in which the copies
        // finish.
        sorted.sort();
        QStringList queued = queuedTitles();
        queued.sort();
        QCOMPARE(queued, sorted);
        QCOMPARE(m_tab->documentCount(), 1 + expected.size());
        QVERIFY(m_lib->waitQueueIdle());
        for (const QString &title : expected) {
            const std::optional<UserDocument> document = m_lib->byTitle(title);
            QVERIFY(document && document->isIndexed());
            // The count recorded on the document must match the rows actually in the store.
            QCOMPARE(m_lib->chunksOf(document->id), qint64(document->chunkCount));
        }
    }

    void indexActionsQueueOnlyWhatTheyShould()
    {
        const UserDocument done = indexed(QStringLiteral("Done.txt"), "Indexed already.");
        const UserDocument a = imported(QStringLiteral("A.txt"), "First unindexed.");
        const UserDocument b = imported(QStringLiteral("B.txt"), "Second unindexed.");
        m_tab->indexAllUnindexed();
        // the indexed document is left alone
        const QStringList queued = m_tab->queuedIds();
        // Compared as sets, since the order of queueing does not matter here.
        QCOMPARE(QSet<QString>(queued.begin(), queued.end()), (QSet<QString>{a.id, b.id}));
        QVERIFY(m_lib->waitQueueIdle());
        QCOMPARE(m_tab->unindexedCount(), 0);

        // A row's index action queues its document whatever its state.
        m_tab->indexDocument(done.id);
        QCOMPARE(m_tab->queuedIds(), QStringList{done.id});
        QVERIFY(m_lib->waitQueueIdle());
        // Still one chunk after a second run: the old one was replaced, not joined by a copy.
        QCOMPARE(m_lib->chunksOf(done.id), 1);
    }

    void reindexRunsAFinishedDocumentAgain()
    {
        const UserDocument before = indexed(QStringLiteral("Report.md"), "# Report\nSales grew.\n\n## Risks\nShipping costs.");
        QVERIFY(before.isIndexed());
        const qint64 chunks = m_lib->chunksOf(before.id);
        QVERIFY(chunks > 0);
        // The check below needs a strictly later time. A first run at 12.9 s is stored as 12 and a
        // rerun after 14.0 s as 14 or more; without the pause both could be stored as 12.
        QTest::qSleep(1100);  // stored times have whole seconds

        m_tab->reindexDocument(before.id);
        // Waits for the newer time rather than only for an idle queue, because a queue that has
        // not yet begun the rerun is idle too.
        QTRY_VERIFY_WITH_TIMEOUT(m_lib->repository->document(before.id)->indexedAt > before.indexedAt, 30000);
        QVERIFY(m_lib->waitQueueIdle());
        const UserDocument after = *m_lib->repository->document(before.id);
        QCOMPARE(after.chunkCount, before.chunkCount);
        QCOMPARE(m_lib->chunksOf(before.id), chunks);  // replaced, not added
        // The document went through the queue twice but is listed once.
        QCOMPARE(m_lib->queue->queuedDocuments().size(), 1);
    }

    void deleteRemovesChunksThenTheDocument()
    {
        const UserDocument keep = indexed(QStringLiteral("Keep.txt"), "Stays in the library.");
        const UserDocument gone1 = indexed(QStringLiteral("Gone1.txt"), "Leaves the library.");
        const UserDocument gone2 = imported(QStringLiteral("Gone2.txt"), "Never indexed.");
        // Taken while the document still exists, so that the removal of its folder on disk can be
        // checked afterwards.
        const QString folder = QFileInfo(m_lib->repository->contentPath(gone1)).absolutePath();
        QVERIFY(QFileInfo::exists(folder));

        // One document with chunks and one that never had any, so deletion is shown to work for
        // both.
        m_tab->setSelection({gone1.id, gone2.id});
        m_tab->deleteSelected();
        // The call returns while the deletion is still running; the wait below lets the event loop
        // finish it.
        QCOMPARE(m_tab->isDeleting(), true);
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->isDeleting(), false, 20000);
        QCOMPARE(m_tab->selection(), QStringList{});
        QCOMPARE(titles(m_lib->repository->documents()), QStringList{QStringLiteral("Keep")});
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(m_lib->chunksOf(gone1.id), 0);
        QCOMPARE(m_lib->chunksOf(keep.id), 1);
    }

    void documentWhoseChunksCannotBeRemovedIsKept()
    {
        const UserDocument doc = indexed(QStringLiteral("Stuck.txt"), "Its vectors must not outlive it.");
        const UserDocument other = imported(QStringLiteral("Other.txt"), "Kept too: the store fails for it as well.");
        // The store fails to delete: the document stays, so its chunks can still be removed later.
        struct FailingDelete : DocumentVectorStore
        {
            // The other operations succeed, so the failing deletion is the only thing that can
            // keep the documents.
            Result<void> initialize() override { return {}; }
            Result<void> insert(const DocumentChunk &, const QList<float> &) override { return {}; }
            Result<void> deleteDocument(const QString &) override
            {
                return Error{Error::Kind::Io, "db", QStringLiteral("Vector database error: disk I/O error")};
            }
        } failing;
        Installed<DocumentVectorStore>::set(&failing);
        // Each ignoreMessage accounts for a single message, and a warning is expected for each of
        // the two documents, hence the same line twice.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Document .* kept: its chunks could not be removed")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Document .* kept: its chunks could not be removed")));
        m_tab->setSelection({doc.id, other.id});
        m_tab->deleteSelected();
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->isDeleting(), false, 20000);
        // Restored only after isDeleting turns false, since the deletion runs in the background
        // and must meet the failing store for both documents.
        Installed<DocumentVectorStore>::set(m_lib->documentStore.get());
        // The selection is cleared even though nothing was deleted, which is why the retry below
        // has to select the document again.
        QCOMPARE(m_tab->selection(), QStringList{});
        QCOMPARE(m_lib->repository->documentCount(), 2);
        QCOMPARE(m_lib->chunksOf(doc.id), 1);

        // Once the store works again the same deletion goes through.
        m_tab->setSelection({doc.id});
        m_tab->deleteSelected();
        QTRY_COMPARE_WITH_TIMEOUT(m_tab->isDeleting(), false, 20000);
        QCOMPARE(titles(m_lib->repository->documents()), QStringList{QStringLiteral("Other")});
        QCOMPARE(m_lib->chunksOf(doc.id), 0);
    }

    void revealAsksOnceForTheSelectionOrOncePerDocument()
    {
        const UserDocument a = imported(QStringLiteral("A.txt"), "a");
        const UserDocument b = imported(QStringLiteral("B.md"), "b");
        const QString pathA = m_lib->repository->contentPath(a), pathB = m_lib->repository->contentPath(b);
        QVERIFY(pathB.endsWith(QLatin1String("/content.md")));

        // With no selection the revealer is not called at all, not even with an empty list.
        m_tab->showInFolderSelected();
        QCOMPARE(m_reveals.size(), 0);  // nothing selected
        m_tab->setSelection({a.id, b.id});
        m_tab->showInFolderSelected();
        // Unlike the selection command, this one calls the revealer once per id. The three
        // expected entries are thus one call with both paths, then one for B and one for A.
        m_tab->showInFolder({a.id, b.id});
        // list order (newest first), whatever the order of the ids
        QCOMPARE(m_reveals, (QList<QStringList>{{pathB, pathA}, {pathB}, {pathA}}));
    }
};

QTEST_MAIN(TstDocumentsTab)
#include "tst_documentstab.moc"
