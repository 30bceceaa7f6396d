/*
 * Keeps a library of documents on disk, with one folder per document holding a content copy and
 * metadata.json, plus a documents.json index, and mirrors it in memory for a list model. Loading
 * trusts the folders over the index: rows are checked against metadata and unlisted folders are
 * taken back. An import runs on a worker pool through importToFolder, which copies, hashes, claims
 * the hash and writes the metadata; the result then joins the list on the repository's thread.
 * Index writes go through a single writer thread or directly through saveIndex, and a shared
 * generation counter with a mutex keeps an older index from replacing a newer one. Shutdown must
 * stop the imports first, then flush the index, then wait for the writer.
 */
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
#include <QSet>
#include <QStorageInfo>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

Error ioError(const QString &message)
{
    return Error{Error::Kind::Io, QStringLiteral("io"), message};
}

// Keeps just the message of the AtomicFile error and gives it the Io kind, so callers in this file
// see one kind of write failure.
Result<void> writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (Result<void> written = AtomicFile::write(path, bytes); !written)
        return ioError(written.error().message);
    return {};
}

Error tooLarge()
{
    return DocumentError::importRefused(DocumentError::Refusal::FileTooLarge, UserDocument::formatFileSize(DocumentRepository::maxImportBytes));
}

/**
 * The copy's refusal in the window's words, whose texts it knows in every language; the system's
 * own reason goes to the log.
 */
Error copyFailed(DocumentError::CopyFailure failure, const QString &systemReason)
{
    qCWarning(AppLogger::general).noquote() << QStringLiteral("📂 Import: the copy into the library failed: %1").arg(systemReason);
    return DocumentError::copyRefused(failure);
}

/** Why writing into @p folder failed: a disk without room is said as such. */
DocumentError::CopyFailure writeFailure(const QString &folder, bool noSpace = false)
{
    // The free space is read after the failure, so it is a guess at the cause; noSpace is for
    // callers that already saw the system report a full disk. If the volume cannot be queried, the
    // answer is NotWritten.
    const QStorageInfo storage(folder);
    // less room than one block of the copy: the disk is full
    if (noSpace || (storage.isValid() && storage.bytesAvailable() < 1024 * 1024))
        return DocumentError::CopyFailure::DiskFull;
    return DocumentError::CopyFailure::NotWritten;
}

Error cancelled()
{
    return Error{Error::Kind::Cancelled, QStringLiteral("cancelled"), QStringLiteral("The import was stopped")};
}

Error invalidId(const QString &id)
{
    return Error{Error::Kind::InvalidInput, QStringLiteral("invalid_id"), QStringLiteral("Invalid document id \"%1\"").arg(id)};
}

void sortNewestFirst(QList<UserDocument> &documents)
{
    // Stable, so documents with the same createdAt keep the order they were read in and the list
    // does not reshuffle between starts.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const UserDocument &a, const UserDocument &b) { return a.createdAt > b.createdAt; });
}

std::optional<UserDocument> readMetadata(const QString &path, QString *error)
{
    QFile file(path);
    // On failure error holds either the system's reason for not opening the file or what
    // fromJsonBytes reported. A document that parses is not yet known to belong to its folder:
    // callers compare its id themselves.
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
    , m_importRows(new DocumentImportRows(this))
    , m_documentList(new DocumentListModel(&m_documents, this))
{
    if (QDir().mkpath(m_documentsPath))
        qCDebug(AppLogger::general).noquote() << QStringLiteral("Documents directory ready: %1").arg(m_documentsPath);
    else
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to create documents directory: %1").arg(m_documentsPath);
    // Has to come before the claims are filled, because they are built from the loaded list.
    // Without them, an import of content already in the library would not be recognised as a
    // duplicate.
    loadDocuments();
    // The first of equal hashes, from the front, names a duplicate.
    for (auto d = m_documents.crbegin(); d != m_documents.crend(); ++d)
        m_claims->titles.insert(d->contentHash, d->title);
    m_importPool.setMaxThreadCount(importWorkers);
    // One writer: its saves land in the order they were made.
    m_writer.setMaxThreadCount(1);
    m_indexTimer.setSingleShot(true);
    m_indexTimer.setInterval(indexWriteDelayMs);
    connect(&m_indexTimer, &QTimer::timeout, this, &DocumentRepository::writeIndexNow);
}

DocumentRepository::~DocumentRepository()
{
    // The order matters. The flags make running copies give up at their next block and queued ones
    // return at once, so the wait for the pool is short. The index is queued after that, and the
    // last wait covers both this write and earlier metadata writes, whose tasks capture this.
    m_importsStopped = true;
    m_cancelImports->store(true);
    m_importPool.waitForDone();
    writeIndexNow();
    m_writer.waitForDone();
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
    // An id that fails the check gives an empty string, and callers must test for it before adding
    // to it: an empty folder plus "/metadata.json" would be a path at the root of the file system.
    return UserDocument::isValidId(id) ? m_documentsPath + QLatin1Char('/') + id : QString();
}

QString DocumentRepository::contentPath(const UserDocument &document) const
{
    const QString folder = folderOf(document.id);
    if (folder.isEmpty())
        return {};
    // The extension comes from the file type, not from the original filename, so it matches the
    // name importToFolder gave the copy.
    return folder + QStringLiteral("/content.") + DocumentTypes::canonicalExtension(document.fileType);
}

void DocumentRepository::removeCutShortImports()
{
    // An import writes its copy as "content.<ext>.part" and only then renames it and writes the
    // metadata: a folder without metadata that holds no more than such a copy is an import that a
    // kill or a crash cut short. Its copy may be partial and nothing says what it was: it goes.
    int removed = 0;
    const QDir documents(m_documentsPath);
    for (const QString &id : documents.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!UserDocument::isValidId(id))
            continue;
        const QDir folder(documents.filePath(id));
        // Hidden and system entries are listed too, so that a file a plain listing would leave out
        // still keeps its folder from being deleted.
        const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // True for an empty folder as well, since all_of holds on an empty list: an import stopped
        // between making its folder and opening its copy is cleared away too. One other entry,
        // such as metadata.json or a finished content file, is enough to keep the folder.
        const bool onlyACopy = std::all_of(entries.cbegin(), entries.cend(), [](const QFileInfo &entry) {
            return entry.isFile() && !entry.isSymLink() && entry.fileName().startsWith(QLatin1String("content."))
                   && entry.fileName().endsWith(QLatin1String(".part"));
        });
        if (!onlyACopy)
            continue;
        if (QDir(folder).removeRecursively())
            ++removed;
        else
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not remove the folder of an unfinished import: %1").arg(id);
    }
    if (removed > 0)
        qCInfo(AppLogger::general).noquote() << QStringLiteral("Removed %1 unfinished document imports").arg(removed);
}

void DocumentRepository::loadDocuments()
{
    // Runs before the folders are looked at, so leftovers of cut-short imports neither make a new
    // library look like one without an index nor get logged as unreadable documents.
    removeCutShortImports();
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
        // The damaged index is moved out of the way before the rebuild, as the next index write
        // would replace it. The copy is the fallback when the rename fails, and then the damaged
        // file also stays where it was. Failing at both is logged and does not stop the rebuild.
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
        // A folder whose metadata carries another id counts as unreadable. Accepting it would list
        // a document whose id leads folderOf to a different folder.
        if (document && document->id != row.id)
            rowError = QStringLiteral("the metadata names another document"), document.reset();
        // An id the index lists twice is loaded once: the first row wins, and the second is
        // skipped without a warning because its metadata was readable.
        const bool listed = document && std::any_of(loaded.cbegin(), loaded.cend(), [&](const UserDocument &d) { return d.id == row.id; });
        if (document && !listed) {
            loaded.append(std::move(*document));
            continue;
        }
        if (!document) {
            unreadable.warn(QStringLiteral("Failed to load document metadata %1: %2").arg(row.id, rowError));
            // A row whose folder is still there is remembered, and indexBytes writes it back, so a
            // document that cannot be read today is not dropped from the index. A row whose folder
            // is gone is left out here and disappears with the next write.
            if (QFileInfo(folder).isDir())
                m_unreadableRows.append(row);
        }
    }
    // Folders the index does not name (imports whose index write a crash or a kill cut short, a
    // failed index write) would vanish from the library with the next write: take them back.
    QSet<QString> named;
    // Rows that failed to load are named as well, so readFolders does not try their folders a
    // second time and warn about them again.
    for (const DocumentIndexItem &row : std::as_const(index->documents))
        named.insert(row.id);
    WarningSummary takenIn(AppLogger::general(), QStringLiteral("Document folders taken back into the documents index"));
    const QList<UserDocument> takenBack = readFolders(named, takenIn);
    for (const UserDocument &document : takenBack) {
        takenIn.warn(QStringLiteral("Document %1 was missing from the documents index; added back").arg(document.id));
        loaded.append(document);
    }
    sortNewestFirst(loaded);
    m_documents = std::move(loaded);
    // Taken from the index as stored; indexBytes works it out anew from the rows at the next save.
    m_totalSizeBytes = index->totalSizeBytes;
    qCDebug(AppLogger::general).noquote() << QStringLiteral("Loaded %1 documents, total size: %2")
                                                 .arg(m_documents.size())
                                                 .arg(UserDocument::formatFileSize(m_totalSizeBytes));
    if (!takenBack.isEmpty()) {
        // A failed write is only logged. The documents are already in memory, and the next start
        // would find their folders unlisted and take them back again.
        if (Result<void> saved = saveIndex(); !saved)
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not write the documents index: %1").arg(saved.error().message);
    }
}

void DocumentRepository::rebuildFromFolders()
{
    // Used when there is no usable index. The list and the total come from the metadata alone, and
    // nothing is written here: the index file appears with the next save.
    WarningSummary unreadable(AppLogger::general(), QStringLiteral("Failed to load document metadata"));
    QList<UserDocument> loaded = readFolders({}, unreadable);
    const qsizetype folders = QDir(m_documentsPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    sortNewestFirst(loaded);
    m_documents = std::move(loaded);
    qint64 total = 0;
    for (const UserDocument &d : std::as_const(m_documents))
        total += d.fileSizeBytes;
    m_totalSizeBytes = total;
    qCInfo(AppLogger::general).noquote()
        << QStringLiteral("Rebuilt the document library from %1 folders: %2 documents").arg(folders).arg(m_documents.size());
}

QList<UserDocument> DocumentRepository::readFolders(const QSet<QString> &except, WarningSummary &warnings) const
{
    QList<UserDocument> found;
    // Sorted by name so the order does not depend on the file system, which the stable sort by
    // date then keeps for documents with equal times.
    for (const QString &id : QDir(m_documentsPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (except.contains(id) || !UserDocument::isValidId(id))
            continue;
        QString error;
        std::optional<UserDocument> document = readMetadata(folderOf(id) + QStringLiteral("/metadata.json"), &error);
        if (document && document->id == id)
            found.append(std::move(*document));
        else
            warnings.warn(QStringLiteral("Failed to load document metadata %1: %2").arg(id, document ? QStringLiteral("the metadata names another document") : error));
    }
    return found;
}

void DocumentRepository::setTotalSizeBytes(qint64 total)
{
    if (total == m_totalSizeBytes)
        return;
    m_totalSizeBytes = total;
    emit totalSizeBytesChanged();
}

QByteArray DocumentRepository::indexBytes()
{
    // Unreadable rows are kept only while their folder exists, so deleting such a folder also
    // removes its row and its share of the total. With listed documents of 300 and 200 bytes and
    // one unreadable row of 50, the index says 550.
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
    // From here the returned bytes count as the pending write: the flag is cleared and the timer
    // stopped, so a caller that dropped them would leave the change unsaved until something else
    // marks the index dirty.
    m_indexDirty = false;
    m_indexTimer.stop();
    return index.toJsonBytes();
}

Result<void> DocumentRepository::saveIndex()
{
    const QByteArray bytes = indexBytes();
    // Newer than any write still waiting on the writer thread, which then leaves it out.
    ++m_indexWrites->latest;
    // Waits for an index write the writer thread is in the middle of, so this one lands after it.
    // One that has not started yet finds the raised counter: if it was queued as 4 and latest is
    // now 5, it returns without writing.
    QMutexLocker lock(&m_indexWrites->mutex);
    return writeAtomically(m_indexPath, bytes);
}

void DocumentRepository::updateListed(const UserDocument &document)
{
    // Replaces the document in place when its id is listed, keeping its position, and otherwise
    // puts it at the front. Callers then save the index, as this changes memory only.
    auto existing = std::find_if(m_documents.begin(), m_documents.end(), [&](const UserDocument &d) { return d.id == document.id; });
    if (existing != m_documents.end()) {
        *existing = document;
        m_documentList->changed(int(existing - m_documents.begin()));
    } else {
        // The model reads m_documents through a pointer, so the insertion has to happen between
        // these two calls for views to see matching row counts.
        m_documentList->beginInsert(0);
        m_documents.prepend(document);
        m_documentList->endInsert();
        // Import workers read the claims from their own threads, hence the lock. The new entry
        // makes a later import of the same content a duplicate.
        QMutexLocker lock(&m_claims->mutex);
        m_claims->titles.insert(document.contentHash, document.title);
    }
    m_unreadableRows.removeIf([&](const DocumentIndexItem &row) { return row.id == document.id; });
    emit documentsChanged();
}

Result<QString> DocumentRepository::existingFolderOf(const QString &id) const
{
    const QString folder = folderOf(id);
    if (folder.isEmpty())
        return invalidId(id);
    if (!QFileInfo(folder).isDir())
        return ioError(QStringLiteral("The folder of document %1 does not exist").arg(id));
    return folder;
}

Result<void> DocumentRepository::saveDocument(const UserDocument &document)
{
    // Blocks the calling thread until everything is on disk. The metadata is written first: if
    // that fails, neither the list nor the index changes. A failed index write is returned too,
    // but by then the metadata and the list already hold the new version.
    const Result<QString> existing = existingFolderOf(document.id);
    if (!existing)
        return existing.error();
    const QString &folder = *existing;
    // A save still waiting on the writer thread would land after this one.
    m_writer.waitForDone();
    if (Result<void> written = writeAtomically(folder + QStringLiteral("/metadata.json"), document.toJsonBytes()); !written)
        return written;
    updateListed(document);
    return saveIndex();
}

Result<void> DocumentRepository::saveDocumentInBackground(const UserDocument &document, std::function<void(Result<void>)> written)
{
    // The returned result covers the id and folder checks alone. When it is an error, written is
    // not called; otherwise the outcome of the disk write arrives later through written, while the
    // list already shows the new version.
    const Result<QString> existing = existingFolderOf(document.id);
    if (!existing)
        return existing.error();
    const QString &folder = *existing;
    updateListed(document);
    // Held until written: a quit that ends the process from the side would lose it while it waits its turn.
    auto held = std::make_shared<UnsavedWork::Hold>(UnsavedWork::Kind::Documents);
    // The bytes are made here, on the calling thread, so later changes to the document do not
    // reach this write. With one writer thread, two saves of the same document land in the order
    // they were made.
    m_writer.start([this, held, path = folder + QStringLiteral("/metadata.json"), bytes = document.toJsonBytes(), written = std::move(written)] {
        const Result<void> result = writeAtomically(path, bytes);
        if (!result)
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not write %1: %2").arg(path, result.error().message);
        // (the destructor waits for the writer, and a call posted to a repository gone is dropped)
        if (written)
            QMetaObject::invokeMethod(this, [result, written] { written(result); }, Qt::QueuedConnection);
    });
    indexChangedLater();
    return {};
}

Result<UserDocument> DocumentRepository::prepareImport(const QString &path)
{
    // Everything the name and size tell comes first: a file that would fail is never read.
    const QFileInfo info(path);
    if (!info.exists())
        return DocumentError::importRefused(DocumentError::Refusal::FileMissing);
    if (!info.isFile())
        return DocumentError::importRefused(DocumentError::Refusal::NotAFile);
    if (!info.isReadable())
        return DocumentError::importRefused(DocumentError::Refusal::FileUnreadable);
    // The suffix is what follows the last dot and the title what comes before it: "report.v2.pdf"
    // gives "pdf" as the extension, "report.v2" as the title, and keeps the whole name as
    // originalFilename.
    const QString extension = info.suffix();
    const std::optional<DocumentType> type = DocumentTypes::fromExtension(extension);
    if (!type)
        return DocumentError::unsupportedFormat(extension);
    if (info.size() > maxImportBytes)
        return tooLarge();
    // The indexer refuses text this large: copying it first would only leave a document that fails.
    if (*type != DocumentType::Pdf && info.size() > DocumentParser::maxTextBytes)
        return DocumentError::importRefused(DocumentError::Refusal::TextTooLarge, UserDocument::formatFileSize(DocumentParser::maxTextBytes));

    UserDocument document;
    // Size, hash and creation time stay unset here, because they are known only after the copy;
    // importToFolder fills them in before the metadata is written.
    document.id = UserDocument::generateId();
    document.title = info.completeBaseName();
    document.originalFilename = info.fileName();
    document.fileType = *type;
    return document;
}

Result<DocumentRepository::Copied> DocumentRepository::copyAndHash(const QString &source, const QString &destination,
                                                                   const Progress &progress, const std::atomic_bool *cancel)
{
    // Hashes the same blocks it writes, in one pass, so the hash describes the stored copy even if
    // the source changes meanwhile. Once the destination is open, each failing path removes the
    // partial file before it returns.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return copyFailed(DocumentError::CopyFailure::SourceUnreadable, in.errorString());
    const qint64 total = in.size();
    // Checked again although prepareImport did so, since the file may have grown between the two.
    // The check inside the loop covers growth during the copy, when total is already out of date.
    if (total > maxImportBytes)
        return tooLarge();
    QFile out(destination);
    const QString folder = QFileInfo(destination).absolutePath();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return copyFailed(writeFailure(folder), out.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    qint64 done = 0;
    while (true) {
        // Looked at once per block of 1 MiB, so a stop takes effect within one block.
        if (cancel && cancel->load()) {
            out.remove();
            return cancelled();
        }
        const qint64 read = in.read(buffer.data(), buffer.size());
        // A negative count is a read error and zero is the end of the file. Treating them alike
        // would store a truncated copy as complete.
        if (read < 0) {
            out.remove();
            return copyFailed(DocumentError::CopyFailure::SourceUnreadable, in.errorString());
        }
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), read));
        if (out.write(buffer.constData(), read) != read) {
            // The message and error are taken before remove(), which resets the file's error
            // state.
            const QString message = out.errorString();
            const bool noSpace = out.error() == QFileDevice::ResourceError;
            out.remove();
            return copyFailed(writeFailure(folder, noSpace), message);
        }
        done += read;
        if (done > maxImportBytes) {
            out.remove();
            return tooLarge();
        }
        if (progress)
            progress(done, total);
    }
    // flush() hands Qt's buffer to the system and fsync() asks for it to reach the disk. A full
    // disk may show itself only here, and the copy has to be complete before importToFolder
    // renames it.
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        // Saved first, because the calls that follow may overwrite errno.
        const int error = errno;
        const QString message = out.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : out.errorString();
        out.remove();
        // A used-up quota counts as a full disk even when the volume itself still has room, which
        // the free-space check in writeFailure could miss.
        return copyFailed(writeFailure(folder, error == ENOSPC || error == EDQUOT), message);
    }
    out.close();
    // The size is the number of bytes copied, not the one read when the file was opened.
    return Copied{QString::fromLatin1(hash.result().toHex()), done};
}

Result<UserDocument> DocumentRepository::importToFolder(const QString &path, const QString &documentsPath, Claims &claims,
                                                        const std::atomic_bool &cancel, const Progress &progress)
{
    // Runs on a pool thread for background imports and on the caller's thread for importFile, so
    // it works only with its arguments and touches neither the list nor the model. A queued task
    // that starts after a stop ends here, before making a folder.
    if (cancel.load())
        return cancelled();
    Result<UserDocument> prepared = prepareImport(path);
    if (!prepared)
        return prepared;
    UserDocument document = *prepared;
    const QString folder = documentsPath + QLatin1Char('/') + document.id;
    const QString content = folder + QStringLiteral("/content.") + DocumentTypes::canonicalExtension(document.fileType);
    if (!QDir().mkpath(folder))
        return DocumentError::importRefused(DocumentError::Refusal::FolderNotMade, document.id);
    const auto discard = [&] { QDir(folder).removeRecursively(); };
    const QString copy = content + QStringLiteral(".part");
    const Result<Copied> copied = copyAndHash(path, copy, progress, &cancel);
    if (!copied) {
        discard();
        return copied.error();
    }
    {
        // The lookup and the insertion share one lock. If two workers finish copies of the same
        // content together, the first claims the hash and the second finds it and is refused,
        // although neither document is in the list yet.
        QMutexLocker lock(&claims.mutex);
        if (cancel.load()) {
            lock.unlock();
            discard();
            return cancelled();
        }
        if (const auto claimed = claims.titles.constFind(copied->hash); claimed != claims.titles.cend()) {
            // Copied while the lock is held, as another thread may change the table and invalidate
            // the iterator after the unlock. The folder is deleted after unlocking so that other
            // workers need not wait for the disk.
            const QString title = *claimed;
            lock.unlock();
            discard();
            return DocumentError::duplicateDocument(title);
        }
        claims.titles.insert(copied->hash, document.title);
    }
    document.fileSizeBytes = copied->size;
    document.createdAt = QDateTime::currentDateTimeUtc();
    document.contentHash = copied->hash;
    // The content gets its final name first and the metadata comes last, so an import's metadata
    // appears only once its content is in place.
    Result<void> kept = QFile::rename(copy, content) ? Result<void>()
                                                      : Result<void>(ioError(QStringLiteral("Could not move the copy of document %1 into place").arg(document.id)));
    if (kept)
        kept = writeAtomically(folder + QStringLiteral("/metadata.json"), document.toJsonBytes());
    if (!kept) {
        discard();
        // Gives the claim back. Otherwise a second try at the same file would be refused as a
        // duplicate of a document that does not exist.
        QMutexLocker lock(&claims.mutex);
        claims.titles.remove(copied->hash);
        return copyFailed(writeFailure(folder), kept.error().message);
    }
    return document;
}

void DocumentRepository::takeImported(const UserDocument &document)
{
    // Goes to the front without sorting because createdAt was set when its copy ended. Unlike
    // updateListed, it adds no claim: importToFolder has already made it.
    m_documentList->beginInsert(0);
    m_documents.prepend(document);
    m_documentList->endInsert();
    m_unreadableRows.removeIf([&](const DocumentIndexItem &row) { return row.id == document.id; });
    emit documentsChanged();
    qCInfo(AppLogger::general).noquote() << QStringLiteral("Document imported: %1 (%2)").arg(document.title, document.formattedFileSize());
}

Result<UserDocument> DocumentRepository::importFile(const QString &path)
{
    if (m_importsStopped)
        return cancelled();
    // Copies on the calling thread and reports no progress. It uses the same claims as the
    // background imports, so the two cannot both take in the same content.
    Result<UserDocument> imported = importToFolder(path, m_documentsPath, *m_claims, *m_cancelImports, {});
    if (!imported)
        return imported;
    takeImported(*imported);
    if (Result<void> saved = saveIndex(); !saved) {
        // Not in the index, so not in the library: nothing of it stays.
        m_documentList->beginRemove(0);
        m_documents.removeFirst();
        m_documentList->endRemove();
        emit documentsChanged();
        QDir(folderOf(imported->id)).removeRecursively();
        // Must follow the removal from m_documents: forgetHash keeps a hash that a listed document
        // still carries.
        forgetHash(imported->contentHash);
        return saved.error();
    }
    return imported;
}

QFuture<Result<UserDocument>> DocumentRepository::importFileInBackground(const QString &path)
{
    return importFilesInBackground({path}).constFirst();
}

QList<QFuture<Result<UserDocument>>> DocumentRepository::importFilesInBackground(const QStringList &paths)
{
    QList<QFuture<Result<UserDocument>>> futures;
    futures.reserve(paths.size());
    for (const QString &path : paths) {
        // There is one future per path, in the order of paths. After a stop, the future is
        // finished at once as cancelled, so a caller waiting on it is not left hanging.
        auto promise = std::make_shared<Promise>();
        promise->start();
        futures.append(promise->future());
        if (m_importsStopped) {
            promise->addResult(Result<UserDocument>(cancelled()));
            promise->finish();
            continue;
        }
        m_waiting.enqueue({path, promise});
    }
    startWaitingImports();
    noteUnsavedWork();
    return futures;
}

void DocumentRepository::startWaitingImports()
{
    // Fills the free worker slots. It is called when files are queued and again after each
    // finished import, so a waiting file starts as soon as a slot opens.
    while (m_running < importWorkers && !m_waiting.isEmpty()) {
        const Waiting next = m_waiting.dequeue();
        // Names the import for its whole life. A row's position would not do, since rows above it
        // may be removed while the copy runs.
        const int key = m_nextImportKey++;
        ++m_running;
        m_importRows->append({key, QFileInfo(next.path).fileName(), 0, QString(), QString()});
        emit importsChanged();

        QPointer<DocumentRepository> self(this);
        // Progress goes to the GUI thread at most once per percent.
        auto reported = std::make_shared<std::atomic<int>>(-1);
        Progress progress = [self, key, reported](qint64 done, qint64 total) {
            // For a file of 200,000,000 bytes, blocks of 1 MiB give 0, 1, 1, 2 percent; the third
            // finds 1 already stored and posts nothing. The stored value starts at -1 so that 0 is
            // reported too. A total of zero counts as 100, which avoids dividing by zero.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            if (reported->exchange(percent) == percent)
                return;
            QMetaObject::invokeMethod(self, [self, key, percent] {
                if (self)
                    self->setImportProgress(key, percent / 100.0);
            }, Qt::QueuedConnection);
        };
        // The task holds its own path and folder plus the shared claims and cancel flag, not the
        // repository. The continuation is given this as its context, so m_running, the rows and
        // the list change on the repository's thread.
        QtConcurrent::run(&m_importPool,
                          [path = next.path, folder = m_documentsPath, claims = m_claims, cancel = m_cancelImports, progress] {
                              return importToFolder(path, folder, *claims, *cancel, progress);
                          })
            .then(this, [this, key, promise = next.promise](const Result<UserDocument> &result) {
                finishBackgroundImport(key, promise, result);
            });
    }
}

void DocumentRepository::finishBackgroundImport(int key, const std::shared_ptr<Promise> &promise, const Result<UserDocument> &result)
{
    // Lowered first, so that isImporting and startWaitingImports below already count this slot as
    // free.
    --m_running;
    if (result) {
        takeImported(*result);
        m_importRows->remove(key);
        indexChangedLater();
    } else if (result.error().kind == Error::Kind::Cancelled) {
        m_importRows->remove(key);
    } else {
        // A failed import keeps its row with the reason, until dismissImport takes it away;
        // finished and cancelled ones lose theirs.
        m_importRows->fail(key, result.error().message, result.error().code);
    }
    emit importsChanged();
    // Finished only after the list and rows are up to date, so whoever waits on the future finds
    // the document in the library.
    promise->addResult(result);
    promise->finish();
    if (!m_importsStopped) {
        startWaitingImports();
        noteUnsavedWork();
        return;
    }
    noteUnsavedWork();
    // The last running import after stopImports gets here. The index is on disk before the
    // callback runs, and the exchange empties the member first, so the callback is called once.
    if (m_running == 0 && m_importsEnded) {
        writeIndexNow();
        m_writer.waitForDone();
        std::exchange(m_importsEnded, {})();
    }
}

void DocumentRepository::indexChangedLater()
{
    m_indexDirty = true;
    // During a batch, a running timer is not restarted, so a steady stream of imports still writes
    // the index after indexWriteDelayMs instead of putting it off to the end. Without imports
    // there is nothing to gather and it is written at once.
    if (!isImporting())
        writeIndexNow();
    else if (!m_indexTimer.isActive())
        m_indexTimer.start();
    noteUnsavedWork();
}

void DocumentRepository::noteUnsavedWork()
{
    // One hold spans the whole time that imports run or the index is dirty. It is let go when both
    // have ended; a write already queued carries its own hold.
    if (!isImporting() && !m_indexDirty)
        m_unsavedWork.reset();
    else if (!m_unsavedWork)
        m_unsavedWork.emplace(UnsavedWork::Kind::Documents);
}

void DocumentRepository::writeIndexNow()
{
    m_indexTimer.stop();
    if (!m_indexDirty)
        return;
    // Taken when the write is queued. If 7 and 8 both wait, the task for 7 finds latest at 8 and
    // returns, so only the newest index is written. indexBytes runs in the capture, on this
    // thread, as it reads the list and changes members.
    const quint64 generation = ++m_indexWrites->latest;
    auto held = std::make_shared<UnsavedWork::Hold>(UnsavedWork::Kind::Documents);
    m_writer.start([held, writes = m_indexWrites, generation, path = m_indexPath, bytes = indexBytes()] {
        QMutexLocker lock(&writes->mutex);
        if (writes->latest.load() != generation)
            return;
        if (Result<void> written = writeAtomically(path, bytes); !written)
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not write the documents index: %1").arg(written.error().message);
    });
    noteUnsavedWork();
}

void DocumentRepository::stopImports(std::function<void()> done)
{
    // Set before the queue is emptied, so that files offered from now on are refused and a
    // finishing import starts no new one.
    m_importsStopped = true;
    m_cancelImports->store(true);
    const qsizetype dropped = m_waiting.size();
    while (!m_waiting.isEmpty()) {
        const Waiting waiting = m_waiting.dequeue();
        waiting.promise->addResult(Result<UserDocument>(cancelled()));
        waiting.promise->finish();
    }
    if (dropped > 0 || m_running > 0)
        qCInfo(AppLogger::general).noquote()
            << QStringLiteral("Imports stopped: %1 files not taken in, %2 copies ending").arg(dropped).arg(m_running);
    noteUnsavedWork();
    if (m_running > 0) {
        // Copies still running end at their next block, and finishBackgroundImport calls done
        // after the last of them. With none running, done is called before this method returns.
        m_importsEnded = std::move(done);
        return;
    }
    writeIndexNow();
    m_writer.waitForDone();
    if (done)
        done();
}

void DocumentRepository::finishWrites()
{
    // Blocks until the index and the metadata writes queued so far have run; it does not wait for
    // running imports.
    writeIndexNow();
    m_writer.waitForDone();
}

QVariantList DocumentRepository::imports() const
{
    QVariantList list;
    for (const DocumentImportRows::Row &row : m_importRows->rows())
        list.append(DocumentImportRows::toMap(row));
    return list;
}

void DocumentRepository::setImportProgress(int key, double progress)
{
    if (m_importRows->setProgress(key, progress))
        emit importsChanged();
}

void DocumentRepository::dismissImport(int key)
{
    const bool removed = m_importRows->remove(key, true);
    qCInfo(AppLogger::general).noquote() << QStringLiteral("📋 Import row %1 dismissed%2").arg(key).arg(removed ? QString() : QStringLiteral(" (not a failed import)"));
    if (removed)
        emit importsChanged();
}

void DocumentRepository::forgetHash(const QString &hash)
{
    // Two listed documents may carry the same hash. Deleting one keeps the claim for the other, so
    // importing that content again is still a duplicate.
    if (std::any_of(m_documents.cbegin(), m_documents.cend(), [&](const UserDocument &d) { return d.contentHash == hash; }))
        return;
    QMutexLocker lock(&m_claims->mutex);
    m_claims->titles.remove(hash);
}

Result<void> DocumentRepository::deleteDocument(const QString &id)
{
    // The folder goes first: if it cannot be removed, the document stays listed. A folder that is
    // already gone is no error, so the document can still be taken off the list.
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
    bool removed = false;
    // Runs from the back, so a removal does not shift the positions still to be visited. The hash
    // is copied first because removeAt destroys the document holding it.
    for (qsizetype i = m_documents.size() - 1; i >= 0; --i) {
        if (m_documents.at(i).id != id)
            continue;
        const QString hash = m_documents.at(i).contentHash;
        m_documentList->beginRemove(int(i));
        m_documents.removeAt(i);
        m_documentList->endRemove();
        forgetHash(hash);
        removed = true;
    }
    if (removed)
        emit documentsChanged();
    // Saved even when no listed document matched, since the id may belong to an unreadable row,
    // which indexBytes drops now that its folder is gone. If the save fails, the old index still
    // names the document, but the next load finds no metadata for it and leaves it out.
    if (Result<void> saved = saveIndex(); !saved)
        return saved;
    qCInfo(AppLogger::general).noquote() << QStringLiteral("Document deleted: %1").arg(id);
    return {};
}
