#pragma once

#include "SharedInstance.h"
#include "DocumentImportRows.h"
#include "DocumentListModel.h"
#include "DocumentsIndex.h"
#include "Result.h"
#include "UnsavedWork.h"
#include "UserDocument.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QQueue>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;
class WarningSummary;

/**
 * @brief The document library on disk and its list in memory; the only writer of "documents.json"
 * and of the document folders. GUI thread only.
 *
 * Layout under the data folder: "documents.json" and "documents/<id>/" holding "metadata.json" and
 * "content.<pdf|md|txt>". Every file is replaced atomically. An unreadable "documents.json" is kept
 * aside and the list is rebuilt from the document folders, so no document drops out of the library.
 */
class DocumentRepository : public QObject, public SharedInstance<DocumentRepository>
{
    Q_OBJECT

    /** @brief The documents as maps for QML (see UserDocument::toVariantMap()), newest first. */
    Q_PROPERTY(QVariantList documents READ documentMaps NOTIFY documentsChanged)
    Q_PROPERTY(int documentCount READ documentCount NOTIFY documentsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY documentsChanged)
    Q_PROPERTY(qint64 totalSizeBytes READ totalSizeBytes NOTIFY totalSizeBytesChanged)
    /**
     * @brief Imports under way or failed, oldest first, as maps (DocumentImportRows::toMap()):
     * "key" (number), "name" (the file's name), "progress" (0 to 1), "error" (empty while under
     * way: the reason it failed) and how a window says that reason.
     * A finished import leaves the list; a failed one stays until dismissImport().
     */
    Q_PROPERTY(QVariantList imports READ imports NOTIFY importsChanged)
    /** @brief The same imports as a list model, for views that follow them row by row. */
    Q_PROPERTY(DocumentImportRows *importRows READ importRows CONSTANT)
    /** @brief The documents as a list model, for views that follow them row by row. */
    Q_PROPERTY(DocumentListModel *documentList READ documentList CONSTANT)

public:
    /** @brief A library in @p dataFolder (made when missing), loaded at once. */
    explicit DocumentRepository(const QString &dataFolder, QObject *parent = nullptr);
    /** @brief Stops the imports under way (see stopImports()) and writes the index they changed. */
    ~DocumentRepository() override;

    /** @brief Newest first after loading; an imported document goes to the front. */
    [[nodiscard]] const QList<UserDocument> &documents() const { return m_documents; }
    [[nodiscard]] QVariantList documentMaps() const;
    [[nodiscard]] int documentCount() const { return int(m_documents.size()); }
    [[nodiscard]] bool isEmpty() const { return m_documents.isEmpty(); }
    [[nodiscard]] qint64 totalSizeBytes() const { return m_totalSizeBytes; }
    [[nodiscard]] std::optional<UserDocument> document(const QString &id) const;

    [[nodiscard]] QString documentsPath() const { return m_documentsPath; }
    [[nodiscard]] QString indexPath() const { return m_indexPath; }
    /** @brief Where the document's bytes lie; empty for an id that is not a document id. */
    [[nodiscard]] QString contentPath(const UserDocument &document) const;

    /**
     * @brief Copies the file at @p path into the library, blocking: first what its name and size
     * tell (kind by extension, size limits), then the copy with the duplicate check by content,
     * then its folder, content file, "metadata.json" and "documents.json".
     */
    Result<UserDocument> importFile(const QString &path);
    /**
     * @brief importFile() without blocking the GUI thread: the file waits its turn, then it is
     * checked, read, hashed and copied with its metadata on a worker thread (progress in imports()),
     * and the library's list takes it on the GUI thread. A failure stays in imports() with its reason.
     */
    QFuture<Result<UserDocument>> importFileInBackground(const QString &path);
    /**
     * @brief importFileInBackground() for many files at once: they are taken in order, a few at a
     * time, each getting its row in imports() when it is taken; "documents.json" is written as they
     * come in, a few times a second at most, and once more after the last.
     */
    QList<QFuture<Result<UserDocument>>> importFilesInBackground(const QStringList &paths);
    /** @brief Files handed to importFilesInBackground() that no worker has taken yet. */
    [[nodiscard]] int waitingImports() const { return int(m_waiting.size()); }
    /** @brief Imports waiting or under way. */
    [[nodiscard]] bool isImporting() const { return !m_waiting.isEmpty() || m_running > 0; }
    /**
     * @brief For quitting: the waiting files are dropped, the copies under way stop at their next
     * step and leave no folder behind, and the index is written for the documents that came in;
     * @p done is called once nothing of an import runs. Later imports are refused.
     */
    void stopImports(std::function<void()> done);
    /**
     * @brief For the process's end: writes the index if it changed since it was last written and
     * waits for the writes under way (a document's metadata, the index).
     */
    void finishWrites();
    [[nodiscard]] QVariantList imports() const;
    [[nodiscard]] DocumentImportRows *importRows() const { return m_importRows; }
    [[nodiscard]] DocumentListModel *documentList() const { return m_documentList; }
    /** @brief Removes the failed import @p key from imports(). */
    Q_INVOKABLE void dismissImport(int key);
    /** @brief Writes the document's "metadata.json" (its folder must exist) and the index. */
    Result<void> saveDocument(const UserDocument &document);
    /**
     * @brief saveDocument() for saves that come by the hundred (indexing outcomes): the list
     * changes at once, "metadata.json" is written by a writer thread in the order of the saves, and
     * "documents.json" follows within indexWriteDelayMs. Only an id or a missing folder fails here.
     * @p written is called on the GUI thread with the outcome of the write; a write that failed is
     * logged, and the list keeps the document as saved: the caller decides what it then says.
     */
    Result<void> saveDocumentInBackground(const UserDocument &document, std::function<void(Result<void>)> written = {});
    /** @brief Removes the document's folder, its entry and its index row; an unknown id is no error. */
    Result<void> deleteDocument(const QString &id);

    /** @brief Imported files larger than this are refused before they are read into memory. */
    static constexpr qint64 maxImportBytes = 1024LL * 1024 * 1024;
    /** @brief Files copied at the same time by importFilesInBackground(). */
    static constexpr int importWorkers = 2;
    /** @brief How long "documents.json" may lag behind imports that keep coming in. */
    static constexpr int indexWriteDelayMs = 250;

signals:
    void documentsChanged();
    void importsChanged();
    void totalSizeBytesChanged();

private:
    struct Copied
    {
        QString hash;
        qint64 size = 0;
    };
    /**
     * The content hashes of the library's documents and of those being imported, with their
     * titles: the duplicate check of the import workers, which claim a hash before they keep a copy.
     */
    struct Claims
    {
        QMutex mutex;
        QHash<QString, QString> titles;
    };
    using Promise = QPromise<Result<UserDocument>>;
    struct Waiting
    {
        QString path;
        std::shared_ptr<Promise> promise;
    };
    using Progress = std::function<void(qint64, qint64)>;

    /** What the name and size alone decide; a new document with its id, title and kind. */
    static Result<UserDocument> prepareImport(const QString &path);
    /** Reads @p source once, hashing it and writing it to @p destination; any thread. */
    static Result<Copied> copyAndHash(const QString &source, const QString &destination, const Progress &progress,
                                      const std::atomic_bool *cancel = nullptr);
    /**
     * One import up to the library's list, on any thread: checks, copy, duplicate check (the hash
     * claimed in @p claims), content file and "metadata.json" in the new folder under
     * @p documentsPath. On a failure, or when @p cancel is set before the copy is kept, no folder
     * stays behind.
     */
    static Result<UserDocument> importToFolder(const QString &path, const QString &documentsPath, Claims &claims,
                                               const std::atomic_bool &cancel, const Progress &progress);
    /** Puts a document that importToFolder() made at the front of the list. */
    void takeImported(const UserDocument &document);
    void startWaitingImports();
    void finishBackgroundImport(int key, const std::shared_ptr<Promise> &promise, const Result<UserDocument> &result);
    void setImportProgress(int key, double progress);
    /** The index follows: now when no import is left, else after indexWriteDelayMs. */
    void indexChangedLater();
    /** Hands the index as it is now to the writer thread. */
    void writeIndexNow();
    /** The index as it is now; its total is taken. */
    QByteArray indexBytes();
    void updateListed(const UserDocument &document);
    void forgetHash(const QString &hash);
    /** Removes the folders of imports cut short before their copy was complete. */
    void removeCutShortImports();
    void loadDocuments();
    void rebuildFromFolders();
    /** The documents of the folders not named in @p except whose metadata reads; the others are warned of. */
    [[nodiscard]] QList<UserDocument> readFolders(const QSet<QString> &except, WarningSummary &warnings) const;
    Result<void> saveIndex();
    [[nodiscard]] QString folderOf(const QString &id) const;
    /** @brief The document's folder when the id is valid and the folder is there. */
    [[nodiscard]] Result<QString> existingFolderOf(const QString &id) const;
    void setTotalSizeBytes(qint64 total);
    /** @brief Holds the user's work while files are being taken in or the index waits to be written. */
    void noteUnsavedWork();

    QString m_documentsPath;
    QString m_indexPath;
    QList<UserDocument> m_documents;
    /** Rows whose folder exists but whose metadata could not be read; kept in the index. */
    QList<DocumentIndexItem> m_unreadableRows;
    qint64 m_totalSizeBytes = 0;
    DocumentImportRows *m_importRows;
    DocumentListModel *m_documentList;
    int m_nextImportKey = 1;
    std::shared_ptr<Claims> m_claims = std::make_shared<Claims>();
    std::shared_ptr<std::atomic_bool> m_cancelImports = std::make_shared<std::atomic_bool>(false);
    QQueue<Waiting> m_waiting;
    int m_running = 0;
    bool m_importsStopped = false;
    std::function<void()> m_importsEnded;
    bool m_indexDirty = false;
    std::optional<UnsavedWork::Hold> m_unsavedWork;
    QTimer m_indexTimer;
    struct IndexWrites
    {
        QMutex mutex;
        /** The newest index handed out; an older one still waiting is not written. */
        std::atomic<quint64> latest{0};
    };
    std::shared_ptr<IndexWrites> m_indexWrites = std::make_shared<IndexWrites>();
    QThreadPool m_importPool;
    QThreadPool m_writer;

    friend class SharedInstance<DocumentRepository>;
    static DocumentRepository *makeShared();
};

/** @brief QML's singleton DocumentRepository: the shared instance. */
struct DocumentRepositoryQml
{
    Q_GADGET
    QML_FOREIGN(DocumentRepository)
    QML_NAMED_ELEMENT(DocumentRepository)
    QML_SINGLETON

public:
    static DocumentRepository *create(QQmlEngine *, QJSEngine *) { return DocumentRepository::qmlInstance(); }
};
