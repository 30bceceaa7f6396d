/*
 * Backs the documents tab by reading from a shared repository and queue and sending commands back
 * to them. The tab itself stores little: the selection, the deletion flag and its error, the count
 * of non-local items and the revealer. Change signals of the repository and queue are re-emitted
 * here, and stateChanged is added wherever a flag derived from several sources may have moved.
 * Commands turn ids into current documents first, so an id without a document falls out.
 * Re-indexing and deletion finish in indexer callbacks that may run after the tab is destroyed, so
 * those callbacks hold the shared objects and never a bare pointer to the tab.
 */
#include "DocumentsTabModel.h"

#include "AppLogger.h"
#include "DocumentError.h"
#include "DocumentImportQueue.h"
#include "DocumentIndexer.h"
#include "DocumentImportRows.h"
#include "DocumentListModel.h"
#include "DocumentRepository.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

DocumentsTabModel::DocumentsTabModel(QObject *parent)
    : DocumentsTabModel(&DocumentRepository::shared(), &DocumentImportQueue::shared(), &DocumentIndexer::shared(), parent)
{
}

DocumentsTabModel::DocumentsTabModel(DocumentRepository *repository, DocumentImportQueue *queue, DocumentIndexer *indexer,
                                     QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_queue(queue)
    , m_indexer(indexer)
{
    connect(m_repository, &DocumentRepository::importsChanged, this, &DocumentsTabModel::importsChanged);
    // showsIndexAll and showsIndexNow depend on which documents are indexed but notify through
    // stateChanged, so a library change has to emit both signals.
    connect(m_repository, &DocumentRepository::documentsChanged, this, [this] {
        emit documentsChanged();
        emit stateChanged();
    });
    // Three queue signals become one, because every queue property of the tab notifies through
    // queueChanged. stateChanged follows because isProcessing() is part of showsIndexAll and
    // showsIndexNow.
    for (auto signal : {&DocumentImportQueue::queueChanged, &DocumentImportQueue::processingChanged,
                        &DocumentImportQueue::currentDocumentIdChanged}) {
        connect(m_queue, signal, this, [this] {
            emit queueChanged();
            emit stateChanged();
        });
    }
    // Signal to signal, so setSelection() emits only selectionChanged and the derived flags still
    // update.
    connect(this, &DocumentsTabModel::selectionChanged, this, &DocumentsTabModel::stateChanged);
}

QVariantList DocumentsTabModel::documents() const { return m_repository->documentMaps(); }
int DocumentsTabModel::documentCount() const { return m_repository->documentCount(); }

int DocumentsTabModel::unindexedCount() const
{
    const QList<UserDocument> &all = m_repository->documents();
    return int(std::count_if(all.begin(), all.end(), [](const UserDocument &d) { return !d.isIndexed(); }));
}

// Keeps the first occurrence of each id in the given order: b, a, b becomes b, a. Without this
// selectedCount would count an id twice. The comparison respects order, so a, b replacing b, a
// counts as a change, while setting an equal list emits nothing.
void DocumentsTabModel::setSelection(const QStringList &ids)
{
    QStringList unique;
    for (const QString &id : ids) {
        if (!unique.contains(id))
            unique.append(id);
    }
    if (unique == m_selection)
        return;
    m_selection = unique;
    emit selectionChanged();
}

bool DocumentsTabModel::isProcessing() const { return m_queue->isProcessing(); }
QString DocumentsTabModel::currentDocumentId() const { return m_queue->currentDocumentId(); }
int DocumentsTabModel::pendingCount() const { return m_queue->pendingCount(); }
QStringList DocumentsTabModel::queuedIds() const
{
    QStringList ids;
    for (const DocumentImportQueue::QueuedDocument &entry : m_queue->queuedDocuments()) {
        // The queue's list also holds finished entries, so only the pending ones count as waiting.
        if (entry.status == DocumentImportQueue::ImportStatus::Pending)
            ids.append(entry.id);
    }
    return ids;
}

int DocumentsTabModel::completedCount() const { return m_queue->completedCount(); }
int DocumentsTabModel::failedCount() const { return m_queue->failedCount(); }
int DocumentsTabModel::queuedCount() const { return int(m_queue->queuedDocuments().size()); }
double DocumentsTabModel::overallProgress() const { return m_queue->overallProgress(); }

const QSet<QString> &DocumentsTabModel::supportedExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("md"),
                                          QStringLiteral("markdown"), QStringLiteral("text")};
    return extensions;
}

bool DocumentsTabModel::isSupported(const QUrl &url)
{
    // suffix() is the part after the last dot: "Notes.MD" gives "md" and passes, "notes.md.gz"
    // gives "gz" and does not.
    return url.isLocalFile() && supportedExtensions().contains(QFileInfo(url.toLocalFile()).suffix().toLower());
}

QUrl DocumentsTabModel::importFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The platform may name a documents folder that does not exist, hence the check on disk before
    // it is offered.
    return QUrl::fromLocalFile(QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

bool DocumentsTabModel::isQueued(const QString &id) const { return m_queue->isQueued(id); }

int DocumentsTabModel::unindexedCountOf(const QStringList &ids) const { return int(unindexedAmong(ids).size()); }

// Walks the library rather than the ids, so the result is in library order, holds each document
// once and skips ids that have no document. With a library of a, b, c, the ids c, x, a give a, c.
QList<UserDocument> DocumentsTabModel::documentsAmong(const QStringList &ids) const
{
    QList<UserDocument> found;
    for (const UserDocument &d : m_repository->documents()) {
        if (ids.contains(d.id))
            found.append(d);
    }
    return found;
}

QList<UserDocument> DocumentsTabModel::unindexedAmong(const QStringList &ids) const
{
    QList<UserDocument> found = documentsAmong(ids);
    found.removeIf([](const UserDocument &d) { return d.isIndexed(); });
    return found;
}

// Replaces the non-local count on each call instead of adding to it. Five items with three local
// files hand over three paths, set the count to 2 and return 3; a later call with only local files
// sets it back to 0.
int DocumentsTabModel::importUrls(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    // Web addresses, the trash, data and relative paths name no file here: the user is told how many.
    const int notLocal = int(urls.size() - paths.size());
    if (notLocal > 0)
        qCInfo(AppLogger::general).noquote() << QStringLiteral("📂 %1 of %2 chosen items are not local files").arg(notLocal).arg(urls.size());
    if (notLocal != m_notLocalCount) {
        m_notLocalCount = notLocal;
        emit notLocalCountChanged();
    }
    // Read and copied off the GUI thread, a few at a time. A file that cannot be imported
    // (unreadable, another kind, too large, already in the library) shows why on its row; the
    // others go on. The queue, not this tab, queues the document once it is in: the tab may be
    // gone by then.
    if (!paths.isEmpty())
        m_queue->importFiles(paths);
    return int(paths.size());
}

QVariantList DocumentsTabModel::imports() const { return m_repository->imports(); }
DocumentImportRows *DocumentsTabModel::importRows() const { return m_repository->importRows(); }
DocumentListModel *DocumentsTabModel::documentList() const { return m_repository->documentList(); }

void DocumentsTabModel::dismissNotLocal()
{
    if (m_notLocalCount == 0)
        return;
    m_notLocalCount = 0;
    emit notLocalCountChanged();
}

void DocumentsTabModel::dismissImport(int key) { m_repository->dismissImport(key); }

int DocumentsTabModel::handleDroppedUrls(const QList<QUrl> &urls)
{
    // Every dropped file is tried: one of a kind the library cannot read gets a row saying so.
    return importUrls(urls);
}

void DocumentsTabModel::toggleSelection(const QString &id)
{
    QStringList ids = m_selection;
    // removeOne() returns false when the id was not selected, which is the case for adding it. The
    // edit is made on a copy because setSelection() compares the new list with the member to
    // decide whether to signal.
    if (!ids.removeOne(id))
        ids.append(id);
    setSelection(ids);
}

void DocumentsTabModel::clearSelection() { setSelection({}); }

void DocumentsTabModel::selectAll()
{
    QStringList ids;
    for (const UserDocument &d : m_repository->documents())
        ids.append(d.id);
    setSelection(ids);
}

void DocumentsTabModel::indexAllUnindexed()
{
    // A copy of the repository's list, so removing the indexed entries leaves the library itself
    // untouched.
    QList<UserDocument> unindexed = m_repository->documents();
    unindexed.removeIf([](const UserDocument &d) { return d.isIndexed(); });
    if (!unindexed.isEmpty())
        m_queue->enqueue(unindexed);
}

void DocumentsTabModel::indexUnindexed(const QStringList &ids)
{
    const QList<UserDocument> unindexed = unindexedAmong(ids);
    if (!unindexed.isEmpty())
        m_queue->enqueue(unindexed);
}

void DocumentsTabModel::indexDocument(const QString &id)
{
    // An id the library does not hold gives no document, and nothing is queued.
    if (std::optional<UserDocument> document = m_repository->document(id))
        m_queue->enqueue({*document});
}

void DocumentsTabModel::reindexDocument(const QString &id)
{
    // The work outlives the tab: it holds the process-wide library and queue, not this model.
    DocumentRepository *repository = m_repository;
    DocumentImportQueue *queue = m_queue;
    m_indexer->removeDocument(id, [repository, queue, id](Result<void> removed) {
        if (!removed)
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not remove the chunks of %1: %2").arg(id, removed.error().message);
        // Looked up again after the removal has reported back, since the document may have been
        // changed or deleted in the meantime. A copy taken before the call could bring back old
        // metadata.
        std::optional<UserDocument> document = repository->document(id);
        if (!document)
            return;
        // Clearing the date is what makes isIndexed() false; the chunk count is reset with it so
        // that the two agree.
        document->indexedAt.reset();
        document->chunkCount = 0;
        // Its chunks are gone: the list says so at once, whether or not the write lands (a write
        // that fails also fails the run that follows, which then says why).
        if (Result<void> saved = repository->saveDocumentInBackground(*document); !saved)
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not reset document %1: %2").arg(id, saved.error().message);
        queue->enqueue({*document});
    });
}

void DocumentsTabModel::showInFolderSelected()
{
    QStringList paths;
    for (const UserDocument &d : documentsAmong(m_selection))
        paths.append(m_repository->contentPath(d));
    if (!paths.isEmpty())
        m_revealer(paths);
}

void DocumentsTabModel::showInFolder(const QStringList &ids)
{
    for (const UserDocument &d : documentsAmong(ids))
        m_revealer({m_repository->contentPath(d)});
}

// Asks the file manager over D-Bus, which can select the files, and falls back to opening a
// folder. The fallback uses the first path only, so files in other folders are not shown by it.
void DocumentsTabModel::revealInFileManager(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    // interface() is null without a bus connection, so the order of these tests matters. A failed
    // query yields false and leads to the fallback, as does a file manager that is not currently
    // running under this name.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QStringList uris;
        // ShowItems takes URIs, not plain paths.
        for (const QString &path : paths)
            uris.append(QUrl::fromLocalFile(path).toString());
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                           QStringLiteral("ShowItems"));
        call << uris << QString();
        // send() does not wait for a reply, so the GUI thread is not held up. True means that the
        // message was queued, not that a window has opened.
        if (bus.send(call))
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.constFirst()).absolutePath()));
}

void DocumentsTabModel::setDeleting(bool deleting)
{
    if (m_deleting == deleting)
        return;
    m_deleting = deleting;
    emit deletingChanged();
}

namespace {

// The state of one deletion run, shared by its successive callbacks. The ids are those still to be
// handled, and the list shrinks with each step.
struct Deletion
{
    QStringList ids;
    DocumentRepository *repository;
    DocumentIndexer *indexer;
    QPointer<DocumentsTabModel> tab;
    QString error;  ///< why the last document kept was kept
};

// One document after the other; each step is kept alive by the indexer's callback.
void deleteNext(const std::shared_ptr<Deletion> &deletion, const std::function<void()> &finished)
{
    // Ends the chain, and also covers a run that starts with no ids: finished() is then called
    // before deleteNext() returns.
    if (deletion->ids.isEmpty()) {
        finished();
        return;
    }
    // Taken off before the removal starts, so the next step sees only the rest: a, b, c becomes b,
    // c, then c, then empty. A document that fails is therefore not tried again in this run.
    const QString id = deletion->ids.takeFirst();
    deletion->indexer->removeDocument(id, [deletion, id, finished](Result<void> removed) {
        if (!removed) {
            qCWarning(AppLogger::general).noquote()
                << QStringLiteral("Document %1 kept: its chunks could not be removed: %2").arg(id, removed.error().message);
            // A later failure overwrites an earlier one, and a success in between does not clear
            // it. If a and c fail and b succeeds, the reason for c remains.
            deletion->error = removed.error().message;
        } else if (Result<void> deleted = deletion->repository->deleteDocument(id); !deleted) {
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not delete document %1: %2").arg(id, deleted.error().message);
            deletion->error = deleted.error().message;
        }
        // Reached after success and failure alike, so one kept document does not stop the others.
        deleteNext(deletion, finished);
    });
}

} // namespace

void DocumentsTabModel::deleteSelected()
{
    if (m_deleting)
        return;
    // The ids are fixed here; changing the selection during the run does not change what is
    // deleted.
    QStringList ids;
    for (const UserDocument &d : documentsAmong(m_selection))
        ids.append(d.id);
    // Must come before deleteNext(): with no ids the end callback runs at once, and setting the
    // flag afterwards would leave it true and block later deletions.
    setDeleting(true);
    // The deletion outlives the tab; only its end touches the tab, when it is still there.
    auto deletion = std::make_shared<Deletion>(Deletion{ids, m_repository, m_indexer, this});
    deleteNext(deletion, [deletion, tab = QPointer<DocumentsTabModel>(this)] {
        if (!tab)
            return;
        // The flag falls last, so whoever reacts to deletingChanged already finds the selection
        // empty and the error up to date. An empty error here also clears the message of an
        // earlier run.
        tab->clearSelection();
        tab->setDeleteError(deletion->error);
        tab->setDeleting(false);
    });
}

void DocumentsTabModel::setDeleteError(const QString &error)
{
    if (error == m_deleteError)
        return;
    m_deleteError = error;
    emit deleteErrorChanged();
}

QString DocumentsTabModel::deleteErrorKey() const
{
    return m_deleteError.isEmpty() ? QString() : DocumentError::causeKey(m_deleteError);
}

void DocumentsTabModel::dismissDeleteError()
{
    setDeleteError(QString());
}
