#include "DocumentIndexer.h"

#include "AppLogger.h"
#include "DocumentChunker.h"
#include "DocumentEmbedding.h"
#include "DocumentError.h"
#include "DocumentExtraction.h"
#include "DocumentParser.h"
#include "DocumentRepository.h"
#include "DocumentVectorStore.h"
#include "Installed.h"

#include <QMetaObject>

DocumentIndexer *DocumentIndexer::makeShared()
{
    return new DocumentIndexer(&DocumentRepository::shared());
}

DocumentIndexer::DocumentIndexer(DocumentRepository *repository, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
{
    m_worker.setMaxThreadCount(1);
    // An idle worker thread is not worth keeping: indexing comes in bursts.
    m_worker.setExpiryTimeout(5000);
}

DocumentIndexer::~DocumentIndexer()
{
    for (const Running &running : std::as_const(m_running))
        running.cancelled->store(true);
    m_worker.waitForDone();
}

bool DocumentIndexer::cancelAllAndWait(int msecs)
{
    for (const Running &running : std::as_const(m_running))
        running.cancelled->store(true);
    return m_worker.waitForDone(msecs);
}

void DocumentIndexer::shutDown()
{
    m_shutDown = true;
    for (const Running &running : std::as_const(m_running))
        running.cancelled->store(true);
}

bool DocumentIndexer::isIdle()
{
    return m_worker.waitForDone(0);
}

Error DocumentIndexer::cancelledError()
{
    return DocumentError::importFailed(QStringLiteral("Indexing was cancelled"), Error::Kind::Cancelled);
}

void DocumentIndexer::indexDocument(const UserDocument &document, ProgressCallback progress, IndexCallback done)
{
    if (m_shutDown) {
        // Quitting: the worker must end, not take up a new document.
        QMetaObject::invokeMethod(this, [done = std::move(done)] {
            if (done)
                done(cancelledError());
        }, Qt::QueuedConnection);
        return;
    }
    const QString contentPath = m_repository->contentPath(document);
    Running &running = m_running[document.id];
    if (!running.cancelled || running.cancelled->load())
        running.cancelled = std::make_shared<std::atomic_bool>(false);
    ++running.runs;
    const std::shared_ptr<std::atomic_bool> cancelled = running.cancelled;

    m_worker.start([this, document, contentPath, progress = std::move(progress), done = std::move(done), cancelled] {
        Result<int> result = run(document, contentPath, progress, *cancelled);
        QMetaObject::invokeMethod(this, [this, document, result = std::move(result), done, cancelled] {
            finishRun(document, result, cancelled->load(), done);
        }, Qt::QueuedConnection);
    });
}

void DocumentIndexer::finishRun(const UserDocument &document, Result<int> result, bool cancelled, const IndexCallback &done)
{
    if (auto it = m_running.find(document.id); it != m_running.end()) {
        if (--it->runs <= 0)
            m_running.erase(it);
    }
    if (result && cancelled)
        result = cancelledError();
    if (result) {
        // Save over the library's current record, so a change made while the run was under way
        // (a new title, a failure the queue noted) is not undone by the indexing result.
        std::optional<UserDocument> current = m_repository->document(document.id);
        if (!current) {
            // The document left the library without its chunks being removed: remove them now.
            removeDocument(document.id);
            result = DocumentError::importFailed(QStringLiteral("Document not found in repository"));
        } else {
            const UserDocument before = *current;
            current->indexedAt = QDateTime::currentDateTimeUtc();
            current->chunkCount = *result;
            // The run has succeeded once its outcome is on disk: a write that fails ends it with
            // that error, and the list is put back to what the disk holds (not indexed), unless a
            // later save has changed the document meanwhile.
            const int chunks = *result;
            QPointer<DocumentRepository> repository(m_repository);
            const Result<void> saved = m_repository->saveDocumentInBackground(
                *current, [repository, done, chunks, before, indexed = *current](Result<void> written) {
                    if (written) {
                        qCInfo(AppLogger::general).noquote() << QStringLiteral("Document indexed: %1 (%2 chunks)").arg(before.title).arg(chunks);
                    } else if (repository && repository->document(before.id) == indexed) {
                        (void)repository->saveDocumentInBackground(before);
                    }
                    if (done)
                        done(written ? Result<int>(chunks) : Result<int>(written.error()));
                });
            if (saved)
                return;
            result = saved.error();
        }
    }
    if (done)
        done(std::move(result));
}

Result<void> DocumentIndexer::ensureInitialized()
{
    if (m_initialized)
        return {};
    qCDebug(AppLogger::general).noquote() << QStringLiteral("DocumentIndexer: Initializing...");
    DocumentVectorStore *store = Installed<DocumentVectorStore>::get();
    if (!store)
        return DocumentVectorStore::ragNotInitialized();
    if (Result<void> opened = store->initialize(); !opened)
        return opened;
    DocumentEmbedding *embedding = Installed<DocumentEmbedding>::get();
    if (!embedding || !embedding->checkModelAvailable()) {
        qCWarning(AppLogger::general).noquote() << QStringLiteral("DocumentIndexer: Embedding model not available");
        return DocumentVectorStore::modelLoadFailed(QStringLiteral("Embedding model not ready"));
    }
    m_initialized = true;
    qCInfo(AppLogger::general).noquote() << QStringLiteral("DocumentIndexer: Initialized successfully");
    return {};
}

Result<int> DocumentIndexer::run(const UserDocument &document, const QString &contentPath, const ProgressCallback &progress,
                                 const std::atomic_bool &cancelled)
{
    if (cancelled)
        return cancelledError();
    if (contentPath.isEmpty())
        return DocumentError::importFailed(QStringLiteral("Invalid document id"));
    if (Result<void> ready = ensureInitialized(); !ready)
        return cancelled ? cancelledError() : ready.error();  // a quit gives up the wait for the model
    DocumentVectorStore *store = Installed<DocumentVectorStore>::get();
    DocumentEmbedding *embedding = Installed<DocumentEmbedding>::get();
    if (!store || !embedding)
        return DocumentVectorStore::ragNotInitialized();

    qCDebug(AppLogger::general).noquote() << QStringLiteral("Indexing document: %1").arg(document.title);
    // Outside input: read in a child process under limits of memory and time, ended on cancel.
    Result<ParsedDocument> parsed = DocumentExtraction::extract(contentPath, document.fileType, cancelled, cancelledError());
    if (!parsed)
        return parsed.error();
    if (cancelled)
        return cancelledError();
    // The size in code units: counting characters would be one more pass over a long text.
    qsizetype units = 0;
    for (const ParsedSection &section : std::as_const(parsed->sections))
        units += section.content.size();
    qCDebug(AppLogger::general).noquote() << QStringLiteral("Parsed %1 sections, %2 code units").arg(parsed->sections.size()).arg(units);
    // A long document takes a while to cut: a quit or a removal stops that too.
    const QList<DocumentChunk> chunks = DocumentChunker::chunk(*parsed, document.id, maxChunkChars, &cancelled);
    if (cancelled)
        return cancelledError();
    qCDebug(AppLogger::general).noquote() << QStringLiteral("Created %1 chunks").arg(chunks.size());
    if (chunks.isEmpty())
        return DocumentError::importFailed(QStringLiteral("No content to index"));

    // Chunks of an earlier, partly failed or repeated run would make the store refuse this run's
    // chunk indexes (or linger beside them): start from none.
    if (Result<void> cleared = store->deleteDocument(document.id); !cleared)
        return cleared.error();

    const int total = int(chunks.size());
    for (int i = 0; i < total; ++i) {
        if (cancelled)
            return cancelledError();
        Result<QList<float>> vector = embedding->embed(chunks.at(i).text);
        if (!vector)
            return vector.error();
        if (vector->size() != DocumentEmbedding::dimensions)
            return Error{Error::Kind::Internal, QStringLiteral("embedding_failed"),
                         QStringLiteral("Embedding generation failed: expected %1 values, got %2")
                             .arg(DocumentEmbedding::dimensions)
                             .arg(vector->size())};
        if (Result<void> stored = store->insert(chunks.at(i), *vector); !stored)
            return stored.error();
        if (progress)
            progress({document.id, document.title, i + 1, total});
    }
    return total;
}

void DocumentIndexer::removeDocument(const QString &documentId, RemoveCallback done)
{
    if (auto it = m_running.find(documentId); it != m_running.end())
        it->cancelled->store(true);
    m_worker.start([this, documentId, done = std::move(done)] {
        Result<void> result;
        DocumentVectorStore *store = Installed<DocumentVectorStore>::get();
        if (!store)
            result = DocumentVectorStore::ragNotInitialized();
        else if (Result<void> opened = store->initialize(); !opened)
            result = opened;
        else
            result = store->deleteDocument(documentId);
        QMetaObject::invokeMethod(this, [documentId, result, done] {
            if (result)
                qCDebug(AppLogger::general).noquote() << QStringLiteral("Removed document from index: %1").arg(documentId);
            if (done)
                done(result);
        }, Qt::QueuedConnection);
    });
}
