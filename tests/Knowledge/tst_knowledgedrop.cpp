#include "DocumentLibraryFixture.h"
#include "KnowledgeDropDelegate.h"
#include "TestDocuments.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

// Files dropped on the knowledge base screen around its documents tab: imported and indexed
// straight away into the real store, each on its own; what is refused is only logged.
class TstKnowledgeDrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<DocumentLibraryFixture> m_lib;
    std::unique_ptr<KnowledgeDropDelegate> m_drop;

    QUrl pdf(const QString &name, const QStringList &pages)
    {
        const QString path = m_lib->dir.filePath(QStringLiteral("outside/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!TestDocuments::writePdf(path, pages))
            qFatal("cannot write %s", qPrintable(path));
        return QUrl::fromLocalFile(path);
    }
    QUrl text(const QString &name, const QByteArray &bytes) { return QUrl::fromLocalFile(m_lib->file(name, bytes)); }

    /**
     * Waits for a step posted now to the event loop: the drop reads its files in a step it posts,
     * so afterwards that step has run too, and an import it began is already pending in the
     * library (the library registers each import when it is asked for it).
     */
    static void waitForThePostedSteps()
    {
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        QTRY_VERIFY(ran);
    }

private slots:
    void initTestCase()
    {
        // the drop path's progress lines are at debug level
        QLoggingCategory::setFilterRules(QStringLiteral("com.quilm.app.General.debug=true"));
    }
    void init()
    {
        m_lib = std::make_unique<DocumentLibraryFixture>();
        m_drop = std::make_unique<KnowledgeDropDelegate>(m_lib->repository.get(), m_lib->indexer.get());
        m_drop->setDocumentsTab(true);
    }
    void cleanup()
    {
        m_drop.reset();
        m_lib.reset();
    }

    void refusedAwayFromTheDocumentsTab()
    {
        const QList<QUrl> urls{pdf(QStringLiteral("Plan.pdf"), {QStringLiteral("Plan for the launch.")})};
        m_drop->setDocumentsTab(false);
        QCOMPARE(m_drop->validateDrop(urls), false);
        QCOMPARE(m_drop->dropEntered(urls), false);
        QSignalSpy imports(m_lib->repository.get(), &DocumentRepository::importsChanged);
        QCOMPARE(m_drop->performDrop(urls), false);
        waitForThePostedSteps();
        QCOMPARE(imports.count(), 0);
        QCOMPARE(m_lib->repository->documentCount(), 0);

        m_drop->setDocumentsTab(true);
        QCOMPARE(m_drop->validateDrop({QUrl(QStringLiteral("https://example.org/a.pdf"))}), false);
        QCOMPARE(m_drop->performDrop({}), false);
        QTest::ignoreMessage(QtDebugMsg, "📂 Drop entered knowledge base");
        QCOMPARE(m_drop->dropEntered(urls), true);
    }

    void supportedFilesAreImportedAndIndexedDirectly()
    {
        const QUrl plan = pdf(QStringLiteral("Launch PLAN.PDF"), {QStringLiteral("The launch moves to June."),
                                                                QStringLiteral("Marketing starts in May.")});
        const QUrl memo = text(QStringLiteral("memo.rtf"), "{\\rtf1 memo}");
        QSignalSpy finished(m_drop.get(), &KnowledgeDropDelegate::documentFinished);
        QTest::ignoreMessage(QtDebugMsg, "📂 Performing drop: 2 items");
        QTest::ignoreMessage(QtWarningMsg, "📂 Unsupported: rtf");
        QTest::ignoreMessage(QtDebugMsg, "📂 Processing 2 files");
        QTest::ignoreMessage(QtWarningMsg, "📂 Import failed: Unsupported file format: .rtf");
        QTest::ignoreMessage(QtDebugMsg, "📂 Imported: Launch PLAN");
        QTest::ignoreMessage(QtDebugMsg, "📂 Indexed: Launch PLAN");
        QCOMPARE(m_drop->performDrop({plan, memo}), true);
        // answered before anything is read
        QCOMPARE(m_lib->repository->documentCount(), 0);
        // the rich-text file is refused at once, on a row of its own that says why
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
        const QVariantList imports = m_lib->repository->imports();
        QCOMPARE(imports.size(), 1);
        QCOMPARE(imports.first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("memo.rtf"));
        QCOMPARE(imports.first().toMap().value(QStringLiteral("errorCode")).toString(), QStringLiteral("unsupported_format"));
        // one report per file: the refused one without a document, the plan indexed
        if (finished.first().at(0).toString().isEmpty())
            finished.removeFirst();
        else
            finished.removeLast();
        QCOMPARE(finished.first().at(1).toBool(), true);

        // Straight to the indexer: the import queue never saw it.
        QCOMPARE(m_lib->queue->queuedDocuments().size(), 0);
        const UserDocument document = *m_lib->repository->document(finished.first().at(0).toString());
        QCOMPARE(document.title, QStringLiteral("Launch PLAN"));
        QVERIFY(document.isIndexed());
        QVERIFY(document.chunkCount > 0);
        QCOMPARE(m_lib->chunksOf(document.id), qint64(document.chunkCount));
    }

    void failuresAreLoggedAndTheOthersGoOn()
    {
        // already in the library
        Result<UserDocument> known = m_lib->repository->importFile(m_lib->file(QStringLiteral("Known.txt"), "Known content."));
        QVERIFY(known.ok());
        const QUrl duplicate = text(QStringLiteral("Copy of known.txt"), "Known content.");
        // a PDF with a drawing and no text: imported, not indexed
        const QUrl scan = pdf(QStringLiteral("Scan.pdf"), {QString()});
        const QUrl notes = text(QStringLiteral("Notes.markdown"), "# Notes\nCall the supplier.");

        QSignalSpy finished(m_drop.get(), &KnowledgeDropDelegate::documentFinished);
        QTest::ignoreMessage(QtWarningMsg, "📂 Import failed: Document already exists: Known");
        QTest::ignoreMessage(QtWarningMsg, "📂 Import failed: Import failed: PDF contains no extractable text");
        QCOMPARE(m_drop->performDrop({duplicate, scan, notes}), true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 60000);

        QCOMPARE(m_lib->repository->documentCount(), 3);
        const std::optional<UserDocument> scanned = m_lib->byTitle(QStringLiteral("Scan"));
        QVERIFY(scanned && !scanned->isIndexed());
        QCOMPARE(m_lib->chunksOf(scanned->id), 0);
        const std::optional<UserDocument> noted = m_lib->byTitle(QStringLiteral("Notes"));
        QVERIFY(noted && noted->isIndexed());
        QVERIFY(m_lib->chunksOf(noted->id) > 0);
        QVERIFY(!m_lib->byTitle(QStringLiteral("Copy of known")));
    }

    void onlyUnsupportedFilesImportNothing()
    {
        QTest::ignoreMessage(QtWarningMsg, "📂 Unsupported: docx");
        QTest::ignoreMessage(QtWarningMsg, "📂 Unsupported: ");
        QTest::ignoreMessage(QtDebugMsg, "📂 Processing 2 files");
        QTest::ignoreMessage(QtWarningMsg, "📂 Import failed: Unsupported file format: .docx");
        QTest::ignoreMessage(QtWarningMsg, "📂 Import failed: Unsupported file format: .");
        QSignalSpy finished(m_drop.get(), &KnowledgeDropDelegate::documentFinished);
        QCOMPARE(m_drop->performDrop({text(QStringLiteral("a.docx"), "x"), text(QStringLiteral("Makefile"), "all:")}), true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
        QCOMPARE(m_lib->repository->documentCount(), 0);
        // each refused file keeps a row that says why
        const QVariantList imports = m_lib->repository->imports();
        QCOMPARE(imports.size(), 2);
        for (const QVariant &row : imports)
            QCOMPARE(row.toMap().value(QStringLiteral("errorCode")).toString(), QStringLiteral("unsupported_format"));
    }
};

QTEST_MAIN(TstKnowledgeDrop)
#include "tst_knowledgedrop.moc"
