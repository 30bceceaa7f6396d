#include "DocumentRepository.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "AtomicFile.h"
#include "DocumentError.h"

#include "DocumentParser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

Error ioError(const QString &message)
{
    return Error{Error::Kind::Io, QStringLiteral("io"), message};
}

Result<void> writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (Result<void> written = AtomicFile::write(path, bytes); !written)
        return ioError(written.error().message);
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

Result<UserDocument> DocumentRepository::prepareImport(const QString &path) const
{
    // Everything the name and size tell comes first: a file that would fail is never read.
    const QFileInfo info(path);
    if (!info.exists())
        return ioError(QStringLiteral("The file does not exist"));
    if (!info.isFile())
        return DocumentError::importFailed(QStringLiteral("Not a file"));
    if (!info.isReadable())
        return ioError(QStringLiteral("The file cannot be read"));
    const QString extension = info.suffix();
    const std::optional<DocumentType> type = DocumentTypes::fromExtension(extension);
    if (!type)
        return DocumentError::unsupportedFormat(extension);
    if (info.size() > maxImportBytes)
        return DocumentError::importFailed(QStringLiteral("The file is larger than %1").arg(UserDocument::formatFileSize(maxImportBytes)));
    // The indexer refuses text this large: copying it first would only leave a document that fails.
    if (*type != DocumentType::Pdf && info.size() > DocumentParser::maxTextBytes)
        return DocumentError::importFailed(
            QStringLiteral("The text file is larger than %1").arg(UserDocument::formatFileSize(DocumentParser::maxTextBytes)));

    UserDocument document;
    document.id = UserDocument::generateId();
    document.title = info.completeBaseName();
    document.originalFilename = info.fileName();
    document.fileType = *type;
    return document;
}

Result<DocumentRepository::Copied> DocumentRepository::copyAndHash(const QString &source, const QString &destination,
                                                                   const std::function<void(qint64, qint64)> &progress)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return ioError(in.errorString());
    const qint64 total = in.size();
    if (total > maxImportBytes)
        return DocumentError::importFailed(QStringLiteral("The file is larger than %1").arg(UserDocument::formatFileSize(maxImportBytes)));
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ioError(out.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    while (true) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0) {
            out.remove();
            return ioError(in.errorString());
        }
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), read));
        if (out.write(buffer.constData(), read) != read) {
            const QString message = out.errorString();
            out.remove();
            return ioError(message);
        }
        done += read;
        if (done > maxImportBytes) {
            out.remove();
            return DocumentError::importFailed(QStringLiteral("The file is larger than %1").arg(UserDocument::formatFileSize(maxImportBytes)));
        }
        if (progress)
            progress(done, total);
    }
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        const QString message = out.errorString();
        out.remove();
        return ioError(message.isEmpty() ? QStringLiteral("The copy could not be written") : message);
    }
    out.close();
    return Copied{QString::fromLatin1(hash.result().toHex()), done};
}

Result<UserDocument> DocumentRepository::finishImport(UserDocument document, const QString &copy, const Result<Copied> &copied)
{
    const auto discard = [&] { QDir(folderOf(document.id)).removeRecursively(); };
    if (!copied) {
        discard();
        return copied.error();
    }
    for (const UserDocument &d : std::as_const(m_documents)) {
        if (d.contentHash == copied->hash) {
            discard();
            return DocumentError::duplicateDocument(d.title);
        }
    }
    document.fileSizeBytes = copied->size;
    document.createdAt = QDateTime::currentDateTimeUtc();
    document.contentHash = copied->hash;
    if (!QFile::rename(copy, contentPath(document))) {
        discard();
        return ioError(QStringLiteral("Could not move the copy of document %1 into place").arg(document.id));
    }
    if (Result<void> saved = saveDocument(document); !saved) {
        discard();
        return saved.error();
    }
    qCInfo(AppLogger::general).noquote() << QStringLiteral("Document imported: %1 (%2)").arg(document.title, document.formattedFileSize());
    return document;
}

Result<UserDocument> DocumentRepository::importFile(const QString &path)
{
    Result<UserDocument> prepared = prepareImport(path);
    if (!prepared)
        return prepared;
    if (!QDir().mkpath(folderOf(prepared->id)))
        return ioError(QStringLiteral("Could not create the folder of document %1").arg(prepared->id));
    const QString copy = contentPath(*prepared) + QStringLiteral(".part");
    return finishImport(*prepared, copy, copyAndHash(path, copy, {}));
}

QFuture<Result<UserDocument>> DocumentRepository::importFileInBackground(const QString &path)
{
    PendingImport pending;
    pending.key = m_nextImportKey++;
    pending.name = QFileInfo(path).fileName();
    m_imports.append(pending);
    emit importsChanged();
    const int key = pending.key;

    Result<UserDocument> prepared = prepareImport(path);
    if (prepared && !QDir().mkpath(folderOf(prepared->id)))
        prepared = ioError(QStringLiteral("Could not create the folder of document %1").arg(prepared->id));
    if (!prepared) {
        endImport(key, prepared.error());
        return QtFuture::makeReadyFuture(prepared);
    }
    const UserDocument document = *prepared;
    const QString copy = contentPath(document) + QStringLiteral(".part");
    QPointer<DocumentRepository> self(this);
    // Progress goes to the GUI thread at most once per percent.
    auto reported = std::make_shared<std::atomic<int>>(-1);
    auto progress = [self, key, reported](qint64 done, qint64 total) {
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        if (reported->exchange(percent) == percent)
            return;
        QMetaObject::invokeMethod(self, [self, key, percent] {
            if (self)
                self->setImportProgress(key, percent / 100.0);
        }, Qt::QueuedConnection);
    };
    return QtConcurrent::run([path, copy, progress] { return copyAndHash(path, copy, progress); })
        .then(this, [this, key, document, copy](const Result<Copied> &copied) {
            Result<UserDocument> result = finishImport(document, copy, copied);
            endImport(key, result ? std::nullopt : std::optional<Error>(result.error()));
            return result;
        });
}

QVariantList DocumentRepository::imports() const
{
    QVariantList list;
    for (const PendingImport &pending : m_imports)
        list.append(QVariantMap{{QStringLiteral("key"), pending.key},
                                {QStringLiteral("name"), pending.name},
                                {QStringLiteral("progress"), pending.progress},
                                {QStringLiteral("error"), pending.error},
                                {QStringLiteral("errorCode"), pending.errorCode}});
    return list;
}

void DocumentRepository::setImportProgress(int key, double progress)
{
    for (PendingImport &pending : m_imports) {
        if (pending.key == key && pending.error.isEmpty() && pending.progress != progress) {
            pending.progress = progress;
            emit importsChanged();
        }
    }
}

void DocumentRepository::endImport(int key, const std::optional<Error> &error)
{
    for (qsizetype i = 0; i < m_imports.size(); ++i) {
        if (m_imports.at(i).key != key)
            continue;
        if (error) {
            m_imports[i].error = error->message;
            m_imports[i].errorCode = error->code;
        }
        else
            m_imports.removeAt(i);
        emit importsChanged();
        return;
    }
}

void DocumentRepository::dismissImport(int key)
{
    const qsizetype before = m_imports.size();
    m_imports.removeIf([key](const PendingImport &pending) { return pending.key == key && !pending.error.isEmpty(); });
    if (m_imports.size() != before)
        emit importsChanged();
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
