#pragma once

#include "DocumentImportQueue.h"
#include "DocumentIndexer.h"
#include "DocumentKnowledge.h"
#include "DocumentRepository.h"
#include "EmbeddingService.h"
#include "Installed.h"
#include "VectorStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

/**
 * A document library in a temporary data folder over the real knowledge base: the generated
 * 768-wide XLM-RoBERTa checkpoint and a sqlite-vec database on disk, installed as the application
 * installs them. Made afresh for every test function.
 */
struct DocumentLibraryFixture
{
    QTemporaryDir dir;
    EmbeddingService *embeddings = nullptr;
    std::unique_ptr<VectorStore> store;
    std::unique_ptr<DocumentKnowledgeStore> documentStore;
    std::unique_ptr<DocumentKnowledgeEmbedding> documentEmbedding;
    std::unique_ptr<DocumentRepository> repository;
    std::unique_ptr<DocumentIndexer> indexer;
    std::unique_ptr<DocumentImportQueue> queue;

    /** One model for the whole run: loading it is the slow part. */
    static EmbeddingService *sharedEmbeddings()
    {
        static EmbeddingService service(QStringLiteral(QUILM_TINY_XLMR768_DIR), QStringLiteral("http://127.0.0.1:9"));
        return &service;
    }

    DocumentLibraryFixture()
        : embeddings(sharedEmbeddings())
        , store(std::make_unique<VectorStore>(dir.filePath(QStringLiteral("rag/embeddings.db")), QStringLiteral(QUILM_VEC0)))
        , documentStore(std::make_unique<DocumentKnowledgeStore>(store.get()))
        , documentEmbedding(std::make_unique<DocumentKnowledgeEmbedding>(embeddings))
        , repository(std::make_unique<DocumentRepository>(dir.filePath(QStringLiteral("data"))))
        , indexer(std::make_unique<DocumentIndexer>(repository.get()))
        , queue(std::make_unique<DocumentImportQueue>(repository.get(), indexer.get()))
    {
        QDir().mkpath(dir.filePath(QStringLiteral("rag")));
        Installed<DocumentVectorStore>::set(documentStore.get());
        Installed<DocumentEmbedding>::set(documentEmbedding.get());
    }
    ~DocumentLibraryFixture()
    {
        indexer->cancelAllAndWait(30000);
        queue.reset();
        indexer.reset();
        Installed<DocumentVectorStore>::set(nullptr);
        Installed<DocumentEmbedding>::set(nullptr);
    }

    /** @brief Writes @p bytes to a file named @p name outside the library; its path. */
    QString file(const QString &name, const QByteArray &bytes) const
    {
        const QString path = dir.filePath(QStringLiteral("outside/") + name);
        QDir().mkpath(dir.filePath(QStringLiteral("outside")));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    /** @brief The stored chunks of the document, read back from the database. */
    qint64 chunksOf(const QString &documentId) const
    {
        Result<qint64> count = store->getDocumentChunkCount(documentId);
        return count ? *count : -1;
    }

    std::optional<UserDocument> byTitle(const QString &title) const
    {
        for (const UserDocument &d : repository->documents())
            if (d.title == title)
                return d;
        return std::nullopt;
    }

    bool waitQueueIdle(int timeoutMs = 60000) const
    {
        return QTest::qWaitFor([this] { return !queue->isProcessing(); }, timeoutMs);
    }
};
