#include "KnowledgeDropDelegate.h"

#include "AppLogger.h"
#include "DocumentIndexer.h"
#include "DocumentRepository.h"
#include "DocumentsTabModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

KnowledgeDropDelegate::KnowledgeDropDelegate(QObject *parent)
    : KnowledgeDropDelegate(&DocumentRepository::shared(), &DocumentIndexer::shared(), parent)
{
}

KnowledgeDropDelegate::KnowledgeDropDelegate(DocumentRepository *repository, DocumentIndexer *indexer, QObject *parent)
    : QObject(parent)
    , m_repository(repository)
    , m_indexer(indexer)
{
}

void KnowledgeDropDelegate::setDocumentsTab(bool documentsTab)
{
    if (m_documentsTab == documentsTab)
        return;
    m_documentsTab = documentsTab;
    emit documentsTabChanged();
}

bool KnowledgeDropDelegate::validateDrop(const QList<QUrl> &urls) const
{
    return m_documentsTab && std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool KnowledgeDropDelegate::dropEntered(const QList<QUrl> &urls) const
{
    if (!validateDrop(urls))
        return false;
    qCDebug(AppLogger::general).noquote() << QStringLiteral("📂 Drop entered knowledge base");
    return true;
}

bool KnowledgeDropDelegate::performDrop(const QList<QUrl> &urls)
{
    if (!m_documentsTab)
        return false;
    QList<QUrl> files;
    std::copy_if(urls.begin(), urls.end(), std::back_inserter(files), [](const QUrl &url) { return url.isLocalFile(); });
    qCDebug(AppLogger::general).noquote() << QStringLiteral("📂 Performing drop: %1 items").arg(files.size());
    if (files.isEmpty())
        return false;

    QStringList paths;
    for (const QUrl &url : std::as_const(files)) {
        const QString path = url.toLocalFile();
        const QString extension = QFileInfo(path).suffix().toLower();
        // A kind the library cannot read is still handed to the import, whose row says why.
        if (!DocumentsTabModel::supportedExtensions().contains(extension))
            qCWarning(AppLogger::general).noquote() << QStringLiteral("📂 Unsupported: %1").arg(extension);
        paths.append(path);
    }
    // The drop is answered at once; the files are read after the drag has ended.
    QTimer::singleShot(0, this, [this, paths] {
        qCDebug(AppLogger::general).noquote() << QStringLiteral("📂 Processing %1 files").arg(paths.size());
        for (const QString &path : paths)
            importDocument(path);
    });
    return true;
}

void KnowledgeDropDelegate::importDocument(const QString &path)
{
    // Read and copied off the GUI thread; a failure stays on its row of the documents tab. The
    // indexer, not this screen's delegate, sees the import through: the user may leave the screen
    // while a large file is still being copied.
    QPointer<KnowledgeDropDelegate> self(this);
    DocumentIndexer *indexer = m_indexer;
    m_repository->importFileInBackground(path).then(indexer, [self, indexer](const Result<UserDocument> &imported) {
        if (!imported) {
            qCWarning(AppLogger::general).noquote() << QStringLiteral("📂 Import failed: %1").arg(imported.error().message);
            if (self)
                emit self->documentFinished(QString(), false);
            return;
        }
        indexImported(indexer, self, *imported);
    });
}

void KnowledgeDropDelegate::indexImported(DocumentIndexer *indexer, QPointer<KnowledgeDropDelegate> self, const UserDocument &document)
{
    qCDebug(AppLogger::general).noquote() << QStringLiteral("📂 Imported: %1").arg(document.title);
    // The indexing outlives the screen; only the report needs this object.
    indexer->indexDocument(
        document,
        [](const DocumentIndexer::IndexingProgress &progress) {
            qCDebug(AppLogger::general).noquote()
                << QStringLiteral("📂 Indexing: %1/%2").arg(progress.currentChunk).arg(progress.totalChunks);
        },
        [self, document](Result<int> result) {
            if (result)
                qCDebug(AppLogger::general).noquote() << QStringLiteral("📂 Indexed: %1").arg(document.title);
            else
                qCWarning(AppLogger::general).noquote() << QStringLiteral("📂 Import failed: %1").arg(result.error().message);
            if (self)
                emit self->documentFinished(document.id, bool(result));
        });
}
