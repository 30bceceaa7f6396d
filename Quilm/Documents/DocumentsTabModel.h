#pragma once

#include "UserDocument.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

class DocumentImportQueue;
class DocumentImportRows;
class DocumentIndexer;
class DocumentListModel;
class DocumentRepository;

/**
 * @brief The documents tab's state over the document library and its import queue: the selection,
 * which buttons show, and the tab's commands (import, index, re-index, reveal, delete). The library
 * and the queue are process-wide; the selection lives as long as the tab. GUI thread.
 */
class DocumentsTabModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The library's documents as DocumentRepository lists them (maps), newest first. */
    Q_PROPERTY(QVariantList documents READ documents NOTIFY documentsChanged)
    /** @brief The library's imports under way or failed (see DocumentRepository::imports). */
    Q_PROPERTY(QVariantList imports READ imports NOTIFY importsChanged)
    /** @brief The same imports as a list model (DocumentRepository::importRows). */
    Q_PROPERTY(DocumentImportRows *importRows READ importRows CONSTANT)
    /** @brief The documents as a list model (DocumentRepository::documentList). */
    Q_PROPERTY(DocumentListModel *documentList READ documentList CONSTANT)
    /**
     * @brief How many of the items last chosen or dropped were not files on this computer (web
     * addresses, the trash, data, relative paths): nothing was imported for them. 0 when all were.
     */
    Q_PROPERTY(int notLocalCount READ notLocalCount NOTIFY notLocalCountChanged)
    Q_PROPERTY(int documentCount READ documentCount NOTIFY documentsChanged)
    /** @brief Documents without indexedAt, failed ones included. */
    Q_PROPERTY(int unindexedCount READ unindexedCount NOTIFY documentsChanged)

    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    /** @brief Selected documents that are not indexed. */
    Q_PROPERTY(int selectedUnindexedCount READ selectedUnindexedCount NOTIFY stateChanged)

    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY queueChanged)
    Q_PROPERTY(QString currentDocumentId READ currentDocumentId NOTIFY queueChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY queueChanged)
    /** @brief The documents waiting in the queue (pending entries). */
    Q_PROPERTY(QStringList queuedIds READ queuedIds NOTIFY queueChanged)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY queueChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY queueChanged)
    /** @brief Every entry the queue holds in this run, finished ones included. */
    Q_PROPERTY(int queuedCount READ queuedCount NOTIFY queueChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY queueChanged)

    /** @brief The status bar's "index all": unindexed documents, an idle queue and no selection. */
    Q_PROPERTY(bool showsIndexAll READ showsIndexAll NOTIFY stateChanged)
    /** @brief The status bar's "select all": nothing selected. */
    Q_PROPERTY(bool showsSelectAll READ showsSelectAll NOTIFY selectionChanged)
    /** @brief The selection toolbar's "index now": unindexed documents selected and an idle queue. */
    Q_PROPERTY(bool showsIndexNow READ showsIndexNow NOTIFY stateChanged)
    /** @brief Where the file picker opens: the user's documents folder, else the home folder. */
    Q_PROPERTY(QUrl importFolder READ importFolder CONSTANT)
    /** @brief A deletion is working through its documents. */
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY deletingChanged)
    /** @brief Why the last deletion kept a document; empty after one that deleted them all. */
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY deleteErrorChanged)
    /** @brief The string-table key of that failure's cause, as the bar says it (DocumentError::causeKey()). */
    Q_PROPERTY(QString deleteErrorKey READ deleteErrorKey NOTIFY deleteErrorChanged)

public:
    /** @brief Opens the files with the desktop's file manager, the files selected. */
    using Revealer = std::function<void(const QStringList &paths)>;

    /** @brief A tab over the shared library, queue and indexer. */
    explicit DocumentsTabModel(QObject *parent = nullptr);
    /** @brief A tab over these (none owned). */
    DocumentsTabModel(DocumentRepository *repository, DocumentImportQueue *queue, DocumentIndexer *indexer,
                      QObject *parent = nullptr);

    [[nodiscard]] QVariantList documents() const;
    [[nodiscard]] int documentCount() const;
    [[nodiscard]] int unindexedCount() const;

    [[nodiscard]] QStringList selection() const { return m_selection; }
    void setSelection(const QStringList &ids);
    [[nodiscard]] int selectedCount() const { return int(m_selection.size()); }
    [[nodiscard]] int selectedUnindexedCount() const { return int(unindexedAmong(m_selection).size()); }

    [[nodiscard]] bool isProcessing() const;
    [[nodiscard]] QString currentDocumentId() const;
    [[nodiscard]] int pendingCount() const;
    [[nodiscard]] QStringList queuedIds() const;
    [[nodiscard]] int completedCount() const;
    [[nodiscard]] int failedCount() const;
    [[nodiscard]] int queuedCount() const;
    [[nodiscard]] double overallProgress() const;

    [[nodiscard]] bool showsIndexAll() const { return unindexedCount() > 0 && !isProcessing() && m_selection.isEmpty(); }
    [[nodiscard]] bool showsSelectAll() const { return m_selection.isEmpty(); }
    [[nodiscard]] bool showsIndexNow() const { return selectedUnindexedCount() > 0 && !isProcessing(); }
    [[nodiscard]] bool isDeleting() const { return m_deleting; }
    [[nodiscard]] QString deleteError() const { return m_deleteError; }
    [[nodiscard]] QString deleteErrorKey() const;
    /** @brief Hides the deletion's failure. */
    Q_INVOKABLE void dismissDeleteError();
    [[nodiscard]] static QUrl importFolder();

    /** @brief Replaces how files are revealed (tests); the default asks the desktop's file manager. */
    void setRevealer(Revealer revealer) { m_revealer = std::move(revealer); }

    /** @brief Whether @p ids holds @p id; bindings pass the list property, so they follow its changes. */
    Q_INVOKABLE bool listed(const QStringList &ids, const QString &id) const { return ids.contains(id); }
    /** @brief True when the queue holds a pending entry for @p id. */
    Q_INVOKABLE bool isQueued(const QString &id) const;
    /** @brief How many of @p ids are documents that are not indexed (a context menu's "index"). */
    Q_INVOKABLE int unindexedCountOf(const QStringList &ids) const;

    /**
     * @brief The picker's and the tab drop's import: copies each file into the library off the GUI
     * thread, a few at a time, and queues each for indexing once it is in; each file's reason for
     * failing shows in DocumentRepository::imports. Items that are not local files are counted in
     * notLocalCount. Returns how many files were handed to the import.
     */
    Q_INVOKABLE int importUrls(const QList<QUrl> &urls);
    [[nodiscard]] QVariantList imports() const;
    [[nodiscard]] DocumentImportRows *importRows() const;
    [[nodiscard]] DocumentListModel *documentList() const;
    [[nodiscard]] int notLocalCount() const { return m_notLocalCount; }
    /** @brief Hides the count of items that were not files. */
    Q_INVOKABLE void dismissNotLocal();
    /** @brief Hides the failed import @p key. */
    Q_INVOKABLE void dismissImport(int key);
    /** @brief Imports the dropped files as importUrls() does (another kind gets a row saying why). */
    Q_INVOKABLE int handleDroppedUrls(const QList<QUrl> &urls);

    Q_INVOKABLE void toggleSelection(const QString &id);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void selectAll();

    /** @brief Queues every document that is not indexed, in list order. */
    Q_INVOKABLE void indexAllUnindexed();
    /** @brief Queues the documents of @p ids that are not indexed, in list order. */
    Q_INVOKABLE void indexUnindexed(const QStringList &ids);
    /** @brief Queues the document whatever its state (a row's index or retry). */
    Q_INVOKABLE void indexDocument(const QString &id);
    /** @brief Removes the document's chunks, marks it not indexed and queues it again. */
    Q_INVOKABLE void reindexDocument(const QString &id);

    /** @brief One reveal request with the content files of the selected documents. */
    Q_INVOKABLE void showInFolderSelected();
    /** @brief One reveal request per document of @p ids, in list order. */
    Q_INVOKABLE void showInFolder(const QStringList &ids);

    /**
     * @brief Deletes the selected documents one after another: their chunks first, then the
     * document. A document whose chunks could not be removed is kept, so nothing of it stays behind
     * in the knowledge base without a document to delete it by, and deleteError says why. Empties
     * the selection at the end.
     */
    Q_INVOKABLE void deleteSelected();

    /** @brief Opens the desktop's file manager on @p paths (FileManager1, else the first one's folder). */
    static void revealInFileManager(const QStringList &paths);

    /** @brief The lower-case file extensions taken from a drop: pdf, txt, md, markdown, text. */
    [[nodiscard]] static const QSet<QString> &supportedExtensions();
    /** @brief True when @p url is a local file whose extension, lower-cased, is supported. */
    [[nodiscard]] static bool isSupported(const QUrl &url);

signals:
    void documentsChanged();
    void importsChanged();
    void selectionChanged();
    void queueChanged();
    /** @brief Something behind the derived flags changed. */
    void stateChanged();
    void deletingChanged();
    void deleteErrorChanged();
    void notLocalCountChanged();

private:
    [[nodiscard]] QList<UserDocument> unindexedAmong(const QStringList &ids) const;
    [[nodiscard]] QList<UserDocument> documentsAmong(const QStringList &ids) const;
    void setDeleting(bool deleting);
    void setDeleteError(const QString &error);

    DocumentRepository *m_repository = nullptr;
    DocumentImportQueue *m_queue = nullptr;
    DocumentIndexer *m_indexer = nullptr;
    QStringList m_selection;
    bool m_deleting = false;
    QString m_deleteError;
    int m_notLocalCount = 0;
    Revealer m_revealer = &DocumentsTabModel::revealInFileManager;
};
