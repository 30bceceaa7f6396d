#pragma once

#include "SharedInstance.h"
#include "DocumentsIndex.h"
#include "Result.h"
#include "UserDocument.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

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
     * @brief Imports under way or failed, oldest first, as maps: "key" (number), "name" (the
     * file's name), "progress" (0 to 1), "error" (empty while under way: the reason it failed).
     * A finished import leaves the list; a failed one stays until dismissImport().
     */
    Q_PROPERTY(QVariantList imports READ imports NOTIFY importsChanged)

public:
    /** @brief A library in @p dataFolder (made when missing), loaded at once. */
    explicit DocumentRepository(const QString &dataFolder, QObject *parent = nullptr);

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
     * @brief importFile() without blocking the GUI thread: the name and size are checked at once,
     * the file is read, hashed and copied on a worker thread (progress in imports()), and the
     * library is updated on the GUI thread. A failure stays in imports() with its reason.
     */
    QFuture<Result<UserDocument>> importFileInBackground(const QString &path);
    [[nodiscard]] QVariantList imports() const;
    /** @brief Removes the failed import @p key from imports(). */
    Q_INVOKABLE void dismissImport(int key);
    /** @brief Writes the document's "metadata.json" (its folder must exist) and the index. */
    Result<void> saveDocument(const UserDocument &document);
    /** @brief Removes the document's folder, its entry and its index row; an unknown id is no error. */
    Result<void> deleteDocument(const QString &id);

    /** @brief Imported files larger than this are refused before they are read into memory. */
    static constexpr qint64 maxImportBytes = 1024LL * 1024 * 1024;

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
    struct PendingImport
    {
        int key = 0;
        QString name;
        double progress = 0;
        QString error;
        QString errorCode;
    };

    /** What the name and size alone decide; a new document with its id, title and kind. */
    Result<UserDocument> prepareImport(const QString &path) const;
    /** Reads @p source once, hashing it and writing it to @p destination; any thread. */
    static Result<Copied> copyAndHash(const QString &source, const QString &destination,
                                      const std::function<void(qint64, qint64)> &progress);
    /** The copy is in place: duplicate check, then the content file, metadata and index. */
    Result<UserDocument> finishImport(UserDocument document, const QString &copy, const Result<Copied> &copied);
    void setImportProgress(int key, double progress);
    void endImport(int key, const std::optional<Error> &error);
    void loadDocuments();
    void rebuildFromFolders();
    Result<void> saveIndex();
    [[nodiscard]] QString folderOf(const QString &id) const;
    void setTotalSizeBytes(qint64 total);

    QString m_documentsPath;
    QString m_indexPath;
    QList<UserDocument> m_documents;
    /** Rows whose folder exists but whose metadata could not be read; kept in the index. */
    QList<DocumentIndexItem> m_unreadableRows;
    qint64 m_totalSizeBytes = 0;
    QList<PendingImport> m_imports;
    int m_nextImportKey = 1;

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
