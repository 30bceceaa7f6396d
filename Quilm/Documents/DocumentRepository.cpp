#include "DocumentRepository.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "DocumentError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {

Error ioError(const QString &message)
{
    return Error{Error::Kind::Io, QStringLiteral("io"), message};
}

Result<void> writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return ioError(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString message = file.errorString();
        file.cancelWriting();
        return ioError(message);
    }
    if (!file.commit())
        return ioError(file.errorString());
    return {};
}

Error invalidId(const QString &id)
{
    return Error{Error::Kind::InvalidInput, QStringLiteral("invalid_id"), QStringLiteral("Invalid document id \"%1\"").arg(id)};
}

void sortNewestFirst(QList<UserDocument> &documents)
{
    std::stable_sort(documents.begin(), documents.end(),
                     [](const UserDocument &a, const UserDocument &b) { return a.createdAt > b.createdAt; });
}

std::optional<UserDocument> readMetadata(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return UserDocument::fromJsonBytes(file.readAll(), error);
}

} // namespace

DocumentRepository *DocumentRepository::makeShared()
{
    return new DocumentRepository(AppDataFolder::quilmApplicationSupport());
}

DocumentRepository::DocumentRepository(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_documentsPath(dataFolder + QStringLiteral("/documents"))
    , m_indexPath(dataFolder + QStringLiteral("/documents.json"))
{
    if (QDir().mkpath(m_documentsPath))
        qCDebug(AppLogger::general).noquote() << QStringLiteral("Documents directory ready: %1").arg(m_documentsPath);
    else
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to create documents directory: %1").arg(m_documentsPath);
    loadDocuments();
}

QVariantList DocumentRepository::documentMaps() const
{
    QVariantList maps;
    maps.reserve(m_documents.size());
    for (const UserDocument &d : m_documents)
        maps.append(d.toVariantMap());
    return maps;
}

std::optional<UserDocument> DocumentRepository::document(const QString &id) const
{
    for (const UserDocument &d : m_documents) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

QString DocumentRepository::folderOf(const QString &id) const
{
    return UserDocument::isValidId(id) ? m_documentsPath + QLatin1Char('/') + id : QString();
}

QString DocumentRepository::contentPath(const UserDocument &document) const
{
    const QString folder = folderOf(document.id);
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/content.") + DocumentTypes::canonicalExtension(document.fileType);
}

void DocumentRepository::loadDocuments()
{
    if (!QFileInfo::exists(m_indexPath)) {
        // Folders without an index (an interrupted first import, an index removed by hand) would
        // vanish from the library with the next write: take them in.
        if (!QDir(m_documentsPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
            rebuildFromFolders();
            return;
        }
        qCDebug(AppLogger::general).noquote() << QStringLiteral("No documents index found, starting fresh");
        return;
    }

    QString error;
    std::optional<DocumentsIndex> index;
    QFile file(m_indexPath);
    if (file.open(QIODevice::ReadOnly))
        index = DocumentsIndex::fromJsonBytes(file.readAll(), &error);
    else
        error = file.errorString();
    file.close();

    if (!index) {
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to load documents: %1").arg(error);
        const QString aside = m_indexPath + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
        if (QFile::rename(m_indexPath, aside) || QFile::copy(m_indexPath, aside))
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Damaged documents index kept as %1").arg(aside);
        else
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not keep the damaged documents index aside");
        rebuildFromFolders();
        return;
    }

    QList<UserDocument> loaded;
    // An index of many rows without their folders would log one line each: a few, then a count.
    WarningSummary unreadable(AppLogger::general(), QStringLiteral("Failed to load document metadata"));
    for (const DocumentIndexItem &row : std::as_const(index->documents)) {
        const QString folder = folderOf(row.id);
        if (folder.isEmpty()) {
            unreadable.warn(QStringLiteral("Failed to load document metadata %1: invalid document id").arg(row.id));
            continue;
        }
        QString rowError;
        std::optional<UserDocument> document = readMetadata(folder + QStringLiteral("/metadata.json"), &rowError);
        if (document && document->id != row.id)
            rowError = QStringLiteral("the metadata names another document"), document.reset();
        const bool listed = document && std::any_of(loaded.cbegin(), loaded.cend(), [&](const UserDocument &d) { return d.id == row.id; });
        if (document && !listed) {
            loaded.append(std::move(*document));
            continue;
        }
        if (!document) {
            unreadable.warn(QStringLiteral("Failed to load document metadata %1: %2").arg(row.id, rowError));
            if (QFileInfo(folder).isDir())
                m_unreadableRows.append(row);
        }
    }
    sortNewestFirst(loaded);
    m_documents = std::move(loaded);
    m_totalSizeBytes = index->totalSizeBytes;
    qCDebug(AppLogger::general).noquote() << QStringLiteral("Loaded %1 documents, total size: %2")
                                                 .arg(m_documents.size())
                                                 .arg(UserDocument::formatFileSize(m_totalSizeBytes));
}

void DocumentRepository::rebuildFromFolders()
{
    QList<UserDocument> loaded;
    const QStringList folders = QDir(m_documentsPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    WarningSummary unreadable(AppLogger::general(), QStringLiteral("Failed to load document metadata"));
    for (const QString &id : folders) {
        if (!UserDocument::isValidId(id))
            continue;
        QString error;
        std::optional<UserDocument> document = readMetadata(m_documentsPath + QLatin1Char('/') + id + QStringLiteral("/metadata.json"), &error);
        if (document && document->id == id)
            loaded.append(std::move(*document));
        else
            unreadable.warn(QStringLiteral("Failed to load document metadata %1: %2").arg(id, error));
    }
    sortNewestFirst(loaded);
    m_documents = std::move(loaded);
    qint64 total = 0;
    for (const UserDocument &d : std::as_const(m_documents))
        total += d.fileSizeBytes;
    m_totalSizeBytes = total;
    qCInfo(AppLogger::general).noquote()
        << QStringLiteral("Rebuilt the document library from %1 folders: %2 documents").arg(folders.size()).arg(m_documents.size());
}

void DocumentRepository::setTotalSizeBytes(qint64 total)
{
    if (total == m_totalSizeBytes)
        return;
    m_totalSizeBytes = total;
    emit totalSizeBytesChanged();
}

Result<void> DocumentRepository::saveIndex()
{
    m_unreadableRows.removeIf([this](const DocumentIndexItem &row) { return !QFileInfo(folderOf(row.id)).isDir(); });
    DocumentsIndex index;
    qint64 total = 0;
    for (const UserDocument &d : std::as_const(m_documents)) {
        total += d.fileSizeBytes;
        index.documents.append(DocumentIndexItem::fromDocument(d));
    }
    for (const DocumentIndexItem &row : std::as_const(m_unreadableRows)) {
        total += row.fileSizeBytes;
        index.documents.append(row);
    }
    index.totalSizeBytes = total;
    setTotalSizeBytes(total);
    return writeAtomically(m_indexPath, index.toJsonBytes());
}

Result<void> DocumentRepository::saveDocument(const UserDocument &document)
{
    const QString folder = folderOf(document.id);
    if (folder.isEmpty())
        return invalidId(document.id);
    if (!QFileInfo(folder).isDir())
        return ioError(QStringLiteral("The folder of document %1 does not exist").arg(document.id));
    if (Result<void> written = writeAtomically(folder + QStringLiteral("/metadata.json"), document.toJsonBytes()); !written)
        return written;

    auto existing = std::find_if(m_documents.begin(), m_documents.end(), [&](const UserDocument &d) { return d.id == document.id; });
    if (existing != m_documents.end())
        *existing = document;
    else
        m_documents.prepend(document);
    m_unreadableRows.removeIf([&](const DocumentIndexItem &row) { return row.id == document.id; });
    emit documentsChanged();
    return saveIndex();
}

Result<UserDocument> DocumentRepository::importFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ioError(file.errorString());
    if (file.size() > maxImportBytes)
        return DocumentError::importFailed(QStringLiteral("The file is larger than %1").arg(UserDocument::formatFileSize(maxImportBytes)));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ioError(file.errorString());
    file.close();

    const QFileInfo info(path);
    const QString extension = info.suffix();
    const std::optional<DocumentType> type = DocumentTypes::fromExtension(extension);
    if (!type)
        return DocumentError::unsupportedFormat(extension);

    const QString hash = UserDocument::hash(bytes);
    for (const UserDocument &d : std::as_const(m_documents)) {
        if (d.contentHash == hash)
            return DocumentError::duplicateDocument(d.title);
    }

    UserDocument document;
    document.id = UserDocument::generateId();
    document.title = info.completeBaseName();
    document.originalFilename = info.fileName();
    document.fileType = *type;
    document.fileSizeBytes = bytes.size();
    document.createdAt = QDateTime::currentDateTimeUtc();
    document.contentHash = hash;

    if (!QDir().mkpath(folderOf(document.id)))
        return ioError(QStringLiteral("Could not create the folder of document %1").arg(document.id));
    if (Result<void> written = writeAtomically(contentPath(document), bytes); !written)
        return written.error();
    if (Result<void> saved = saveDocument(document); !saved)
        return saved.error();
    qCInfo(AppLogger::general).noquote() << QStringLiteral("Document imported: %1 (%2)").arg(document.title, document.formattedFileSize());
    return document;
}

Result<void> DocumentRepository::deleteDocument(const QString &id)
{
    const QString folder = folderOf(id);
    if (folder.isEmpty())
        return invalidId(id);
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        // Never follow a link out of the library: remove the link itself.
        if (!QFile::remove(folder))
            return ioError(QStringLiteral("Could not remove the folder of document %1").arg(id));
    } else if (info.exists() && !QDir(folder).removeRecursively()) {
        return ioError(QStringLiteral("Could not remove the folder of document %1").arg(id));
    }
    const qsizetype before = m_documents.size();
    m_documents.removeIf([&](const UserDocument &d) { return d.id == id; });
    if (m_documents.size() != before)
        emit documentsChanged();
    if (Result<void> saved = saveIndex(); !saved)
        return saved;
    qCInfo(AppLogger::general).noquote() << QStringLiteral("Document deleted: %1").arg(id);
    return {};
}
