#pragma once

#include "UserDocument.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class DocumentIndexer;
class DocumentRepository;

/**
 * @brief Files dropped on the knowledge base screen around its documents tab: each file is copied
 * into the document library and indexed at once, without the import queue. A file that cannot come
 * in (a kind other than DocumentsTabModel::supportedExtensions(), a duplicate, ...) keeps a row of
 * the library's imports that says why; the other files go on. GUI thread.
 */
class KnowledgeDropDelegate : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The screen shows its documents tab; drops are refused otherwise. */
    Q_PROPERTY(bool isDocumentsTab READ isDocumentsTab WRITE setDocumentsTab NOTIFY documentsTabChanged)

public:
    /** @brief A delegate over the shared library and indexer. */
    explicit KnowledgeDropDelegate(QObject *parent = nullptr);
    /** @brief A delegate over @p repository and @p indexer (neither owned). */
    KnowledgeDropDelegate(DocumentRepository *repository, DocumentIndexer *indexer, QObject *parent = nullptr);

    [[nodiscard]] bool isDocumentsTab() const { return m_documentsTab; }
    void setDocumentsTab(bool documentsTab);

    /** @brief Whether a drag carrying @p urls may be dropped here: the documents tab and a local file among them. */
    Q_INVOKABLE bool validateDrop(const QList<QUrl> &urls) const;
    /** @brief A drag entered the screen; true when it is taken (the highlight is then shown). */
    Q_INVOKABLE bool dropEntered(const QList<QUrl> &urls) const;
    /**
     * @brief Imports and indexes the local files among @p urls, each on its own; false when
     * the drop is refused (another tab, or no file URL at all).
     */
    Q_INVOKABLE bool performDrop(const QList<QUrl> &urls);

signals:
    void documentsTabChanged();
    /** @brief One file's import and indexing ended; @p documentId is empty when the import failed. */
    void documentFinished(const QString &documentId, bool indexed);

private:
    void importDocument(const QString &path);
    static void indexImported(DocumentIndexer *indexer, QPointer<KnowledgeDropDelegate> self, const UserDocument &document);

    DocumentRepository *m_repository = nullptr;
    DocumentIndexer *m_indexer = nullptr;
    bool m_documentsTab = false;
};
