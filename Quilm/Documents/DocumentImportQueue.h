#pragma once

#include "SharedInstance.h"
#include "Result.h"
#include "UserDocument.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class DocumentIndexer;
class DocumentRepository;
class QQmlEngine;
class QJSEngine;

/**
 * @brief Indexes handed-in documents one at a time and keeps each one's state for the interface;
 * outcomes are also written into the document (lastError, lastErrorAt). GUI thread only.
 *
 * The pending entry enqueued last is taken first. A document whose entry has completed or failed
 * is queued again when it is enqueued once more (retry, re-index): its finished entry is replaced
 * by a new pending one.
 */
class DocumentImportQueue : public QObject, public SharedInstance<DocumentImportQueue>
{
    Q_OBJECT

    /** @brief The entries as maps (id, title, status, progress, error, chunkCount), in enqueue order. */
    Q_PROPERTY(QVariantList queuedDocuments READ queuedDocumentMaps NOTIFY queueChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY processingChanged)
    /** @brief The document being worked on; empty when no pass runs. */
    Q_PROPERTY(QString currentDocumentId READ currentDocumentId NOTIFY currentDocumentIdChanged)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY queueChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY queueChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY queueChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY queueChanged)

public:
    enum class ImportStatus { Pending, Parsing, Indexing, Completed, Failed };
    Q_ENUM(ImportStatus)

    struct QueuedDocument
    {
        QString id;
        QString title;
        ImportStatus status = ImportStatus::Pending;
        /** Fraction of the chunks stored, 0 to 1. */
        double progress = 0;
        QString error;
        int chunkCount = 0;
    };

    /** @brief A queue over @p repository and @p indexer (neither owned). */
    DocumentImportQueue(DocumentRepository *repository, DocumentIndexer *indexer, QObject *parent = nullptr);

    [[nodiscard]] static QString rawValue(ImportStatus status);

    [[nodiscard]] const QList<QueuedDocument> &queuedDocuments() const { return m_entries; }
    [[nodiscard]] QVariantList queuedDocumentMaps() const;
    [[nodiscard]] bool isProcessing() const { return m_processing; }
    [[nodiscard]] QString currentDocumentId() const { return m_currentId; }
    [[nodiscard]] int completedCount() const { return count(ImportStatus::Completed); }
    [[nodiscard]] int failedCount() const { return count(ImportStatus::Failed); }
    [[nodiscard]] int pendingCount() const { return count(ImportStatus::Pending); }
    /** @brief Mean over all entries: pending 0, parsing 0.1, indexing its progress, completed 1, failed 0. */
    [[nodiscard]] double overallProgress() const;

    /** @brief True while the queue holds a pending entry for @p id. */
    Q_INVOKABLE bool isQueued(const QString &id) const;

    /** @brief Adds the documents (oldest first) and starts a pass when none runs. */
    void enqueue(QList<UserDocument> documents);
    /**
     * @brief Copies the file into the library off the GUI thread (DocumentRepository::
     * importFileInBackground()) and queues the new document once it is in. The queue sees it
     * through, whatever happens meanwhile to the view that asked (the tab may be gone long before
     * a large file is copied).
     */
    QFuture<Result<UserDocument>> importFile(const QString &path);
    /** @brief importFile() for many files at once (DocumentRepository::importFilesInBackground()). */
    QList<QFuture<Result<UserDocument>>> importFiles(const QStringList &paths);
    /** @brief enqueue() for the library's documents with these ids; unknown ids are skipped. */
    Q_INVOKABLE void enqueueIds(const QStringList &ids);

    /**
     * @brief For quitting: no further document starts, and the run stopped by the quit is not
     * recorded as a failure (the document stays unindexed, to be indexed in a later session).
     */
    void stop();

signals:
    void queueChanged();
    void processingChanged();
    void currentDocumentIdChanged();

private:
    [[nodiscard]] int count(ImportStatus status) const;
    QueuedDocument *entry(const QString &id);
    void setCurrentId(const QString &id);
    void processNext();
    void recordOutcome(const QString &id, const Result<int> &result);

    DocumentRepository *m_repository = nullptr;
    DocumentIndexer *m_indexer = nullptr;
    QList<QueuedDocument> m_entries;
    bool m_processing = false;
    bool m_stopped = false;
    QString m_currentId;

    friend class SharedInstance<DocumentImportQueue>;
    static DocumentImportQueue *makeShared();
};

/** @brief QML's singleton DocumentImportQueue: the shared instance. */
struct DocumentImportQueueQml
{
    Q_GADGET
    QML_FOREIGN(DocumentImportQueue)
    QML_NAMED_ELEMENT(DocumentImportQueue)
    QML_SINGLETON

public:
    static DocumentImportQueue *create(QQmlEngine *, QJSEngine *) { return DocumentImportQueue::qmlInstance(); }
};
