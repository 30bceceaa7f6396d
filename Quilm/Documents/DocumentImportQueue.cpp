/*
 * Runs documents through the indexer one at a time and keeps an entry with status, progress and
 * error for each. enqueue() adds pending entries and starts the chain when it is idle;
 * processNext() picks one and hands it to the indexer; recordOutcome() stores the result in the
 * entry and the repository, then posts processNext() again until nothing is pending. m_processing
 * keeps a second chain from starting, and m_stopped ends the current one. Callbacks carry a
 * document's id rather than its entry, because the list can change while the indexer works.
 */
#include "DocumentImportQueue.h"

#include "AppLogger.h"
#include "DocumentError.h"
#include "DocumentIndexer.h"
#include "DocumentRepository.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

DocumentImportQueue *DocumentImportQueue::makeShared()
{
    return new DocumentImportQueue(&DocumentRepository::shared(), &DocumentIndexer::shared());
}

// Both pointers are used later without a null check, so they must stay valid for as long as the
// queue works.
DocumentImportQueue::DocumentImportQueue(DocumentRepository *repository, DocumentIndexer *indexer, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_indexer(indexer)
{
}

QString DocumentImportQueue::rawValue(ImportStatus status)
{
    switch (status) {
    case ImportStatus::Pending: return QStringLiteral("pending");
    case ImportStatus::Parsing: return QStringLiteral("parsing");
    case ImportStatus::Indexing: return QStringLiteral("indexing");
    case ImportStatus::Completed: return QStringLiteral("completed");
    case ImportStatus::Failed: return QStringLiteral("failed");
    }
    return {};
}

QVariantList DocumentImportQueue::queuedDocumentMaps() const
{
    QVariantList maps;
    for (const QueuedDocument &e : m_entries) {
        maps.append(QVariantMap{{QStringLiteral("id"), e.id},
                                {QStringLiteral("title"), e.title},
                                {QStringLiteral("status"), rawValue(e.status)},
                                {QStringLiteral("progress"), e.progress},
                                {QStringLiteral("error"), e.error},
                                {QStringLiteral("chunkCount"), e.chunkCount}});
    }
    return maps;
}

int DocumentImportQueue::count(ImportStatus status) const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(), [status](const QueuedDocument &e) { return e.status == status; }));
}

// Averages one share per entry. A completed, a half indexed, a parsing and a failed entry give (1
// + 0.5 + 0.1 + 0) / 4 = 0.4. A failed entry counts as 0 but stays in the divisor, so a queue with
// a failure ends below 1.
double DocumentImportQueue::overallProgress() const
{
    if (m_entries.isEmpty())
        return 0;
    double sum = 0;
    for (const QueuedDocument &e : m_entries) {
        switch (e.status) {
        case ImportStatus::Pending:
        case ImportStatus::Failed: break;
        case ImportStatus::Parsing: sum += 0.1; break;
        case ImportStatus::Indexing: sum += e.progress; break;
        case ImportStatus::Completed: sum += 1; break;
        }
    }
    return sum / double(m_entries.size());
}

// True only while the document waits: once processNext() has picked it, the answer is false.
bool DocumentImportQueue::isQueued(const QString &id) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const QueuedDocument &e) { return e.id == id && e.status == ImportStatus::Pending; });
}

// The pointer leads into m_entries and holds only until the list is next changed; look the entry
// up again after adding or removing.
DocumentImportQueue::QueuedDocument *DocumentImportQueue::entry(const QString &id)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const QueuedDocument &e) { return e.id == id; });
    return it == m_entries.end() ? nullptr : &*it;
}

void DocumentImportQueue::setCurrentId(const QString &id)
{
    if (m_currentId == id)
        return;
    m_currentId = id;
    emit currentDocumentIdChanged();
}

void DocumentImportQueue::enqueue(QList<UserDocument> documents)
{
    // Oldest first, because processNext() takes pending entries from the back: of documents
    // created at 9:00 and 10:00 in one call, the 10:00 one runs first. The order holds within one
    // call; a later call's documents go behind these in the list and so run before those still
    // waiting.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const UserDocument &a, const UserDocument &b) { return a.createdAt < b.createdAt; });
    for (const UserDocument &document : std::as_const(documents)) {
        if (QueuedDocument *existing = entry(document.id)) {
            // A document that is waiting or running keeps its entry, so adding it twice does not
            // index it twice.
            if (existing->status != ImportStatus::Completed && existing->status != ImportStatus::Failed)
                continue;
            // A finished entry would keep the document from running again: a retry or re-index
            // replaces it with a new pending one (each id keeps a single entry).
            m_entries.removeIf([&](const QueuedDocument &e) { return e.id == document.id; });
        }
        m_entries.append({document.id, document.title, ImportStatus::Pending, 0, QString(), 0});
    }
    emit queueChanged();
    qCDebug(AppLogger::general).noquote()
        << QStringLiteral("📋 Queue: Added %1 documents, total: %2").arg(documents.size()).arg(m_entries.size());
    // While a chain runs, recordOutcome() posts the next step itself; another start here would put
    // two documents in the indexer at once.
    if (!m_processing) {
        m_processing = true;
        emit processingChanged();
        qCDebug(AppLogger::general).noquote() << QStringLiteral("📋 Queue: Starting processing...");
        QMetaObject::invokeMethod(this, &DocumentImportQueue::processNext, Qt::QueuedConnection);
    }
}

QFuture<Result<UserDocument>> DocumentImportQueue::importFile(const QString &path)
{
    return importFiles({path}).constFirst();
}

QList<QFuture<Result<UserDocument>>> DocumentImportQueue::importFiles(const QStringList &paths)
{
    QList<QFuture<Result<UserDocument>>> imports = m_repository->importFilesInBackground(paths);
    // Each import is queued on its own as soon as it succeeds, so documents enter in the order
    // they finish. The continuation runs in this object's thread, where the entries are changed. A
    // failed import gets no entry; its error reaches the caller through the returned future.
    for (QFuture<Result<UserDocument>> &import : imports) {
        import.then(this, [this](const Result<UserDocument> &document) {
            if (document)
                enqueue({*document});
        });
    }
    return imports;
}

void DocumentImportQueue::enqueueIds(const QStringList &ids)
{
    QList<UserDocument> documents;
    for (const QString &id : ids) {
        // Ids the repository does not know are dropped without a report.
        if (std::optional<UserDocument> document = m_repository->document(id))
            documents.append(*document);
    }
    enqueue(documents);
}

void DocumentImportQueue::stop()
{
    // The running document is not interrupted here; the flag takes effect when processNext() or
    // recordOutcome() next reads it.
    m_stopped = true;
}

void DocumentImportQueue::processNext()
{
    if (m_stopped)
        return;
    auto pending = std::find_if(m_entries.rbegin(), m_entries.rend(),
                                [](const QueuedDocument &e) { return e.status == ImportStatus::Pending; });
    if (pending == m_entries.rend()) {
        // The current id is cleared first, so listeners to processingChanged() already find no
        // current document.
        setCurrentId(QString());
        m_processing = false;
        emit processingChanged();
        qCInfo(AppLogger::general).noquote()
            << QStringLiteral("📋 Queue: Processing complete. %1 succeeded, %2 failed").arg(completedCount()).arg(failedCount());
        return;
    }

    const QString id = pending->id;
    pending->status = ImportStatus::Parsing;
    setCurrentId(id);
    const std::optional<UserDocument> document = m_repository->document(id);
    // The document may have left the repository while it waited. Going through recordOutcome()
    // marks the entry failed and still moves the queue on.
    if (!document) {
        recordOutcome(id, DocumentError::importFailed(QStringLiteral("Document not found in repository")));
        return;
    }
    pending->status = ImportStatus::Indexing;
    emit queueChanged();

    QPointer<DocumentImportQueue> self(this);
    m_indexer->indexDocument(
        *document,
        [self, id](const DocumentIndexer::IndexingProgress &report) {
            // 3 of 4 chunks give 0.75; a total of 0 gives 0 instead of a division by zero.
            const double fraction = report.totalChunks < 1 ? 0.0 : double(report.currentChunk) / double(report.totalChunks);
            QMetaObject::invokeMethod(self, [self, id, fraction] {
                if (!self)
                    return;
                QueuedDocument *e = self->entry(id);
                // The report was posted and can arrive after the outcome. Without the status check
                // it would pull a completed entry's progress back from 1.
                if (e && e->status == ImportStatus::Indexing) {
                    e->progress = fraction;
                    emit self->queueChanged();
                }
            }, Qt::QueuedConnection);
        },
        [self, id](Result<int> result) {
            // Called directly, not posted like the progress, so the indexer has to deliver the
            // result in the queue's thread.
            if (self)
                self->recordOutcome(id, result);
        });
}

void DocumentImportQueue::recordOutcome(const QString &id, const Result<int> &result)
{
    // A cancellation after stop() is not the document's failure: nothing is written to its record,
    // and no further step is posted. Other results that arrive after stop() are still recorded.
    if (m_stopped && !result && result.error().kind == Error::Kind::Cancelled)
        return;
    // Entry and stored document are looked up separately, and either may be gone by now; the other
    // is still updated.
    QueuedDocument *e = entry(id);
    std::optional<UserDocument> document = m_repository->document(id);
    if (result) {
        if (e) {
            e->status = ImportStatus::Completed;
            e->chunkCount = *result;
            e->progress = 1;
        }
        // The repository is written only when there is an old failure to remove.
        if (document && document->lastError) {
            document->lastError.reset();
            document->lastErrorAt.reset();
            // A failure that stays on disk would come back after a restart: the entry says so.
            QPointer<DocumentImportQueue> self(this);
            const auto cleared = [self, id](const Result<void> &saved) {
                if (saved || !self)
                    return;
                qCWarning(AppLogger::general).noquote() << QStringLiteral("📋 Queue: Could not clear the failure of %1: %2").arg(id, saved.error().message);
                // The save can finish much later. If the document was queued again meanwhile, its
                // new entry is not Completed and must not be marked failed by this old save.
                if (QueuedDocument *failed = self->entry(id); failed && failed->status == ImportStatus::Completed) {
                    failed->status = ImportStatus::Failed;
                    failed->error = saved.error().message;
                    emit self->queueChanged();
                }
            };
            // An error returned at once gets the same handling as one reported later through the
            // callback.
            if (Result<void> saved = m_repository->saveDocumentInBackground(*document, cleared); !saved)
                cleared(saved);
        }
        qCInfo(AppLogger::general).noquote()
            << QStringLiteral("📋 Queue: Completed %1 (%2 chunks)").arg(document ? document->title : id).arg(*result);
    } else {
        const QString description = result.error().message;
        if (e) {
            e->status = ImportStatus::Failed;
            e->error = description;
        }
        if (document) {
            // Store the message unaltered: DocumentError::failureText() recognises a stored
            // failure by its words alone.
            document->lastError = description;
            document->lastErrorAt = QDateTime::currentDateTimeUtc();
            // A failed save is only logged, since the entry already shows the document's own
            // error.
            if (Result<void> saved = m_repository->saveDocumentInBackground(*document); !saved)
                qCWarning(AppLogger::general).noquote() << QStringLiteral("📋 Queue: Could not record the failure of %1: %2").arg(id, saved.error().message);
        }
        qCWarning(AppLogger::general).noquote() << QStringLiteral("📋 Queue: Failed %1: %2").arg(id, description);
    }
    emit queueChanged();
    // The next document starts from the event loop, so a long queue never deepens the stack.
    QMetaObject::invokeMethod(this, &DocumentImportQueue::processNext, Qt::QueuedConnection);
}
