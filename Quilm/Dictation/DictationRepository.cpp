/*
 * Keeps the list in memory and the index file in step. The constructor loads and sorts the file,
 * then drops expired records. Saving and deleting change the list first, because writeIndex
 * serialises that list, and take the change back when the write fails. m_unreadableFileOnDisk
 * links both ends: loading sets it, and the next write acts on it.
 */
#include "DictationRepository.h"

#include "AppDataFolder.h"
#include "AppLogger.h"
#include "AtomicFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>

DictationRepository *DictationRepository::makeShared()
{
    return new DictationRepository(AppDataFolder::quilmApplicationSupport());
}

// An empty clock is replaced by the system's; passing one fixes the moment the retention is
// measured from. The path must be set before loading, and loading must come before the cleanup,
// which works on the loaded list.
DictationRepository::DictationRepository(const QString &folder, std::function<QDateTime()> now, QObject *parent)
    : QAbstractListModel(parent)
    , m_now(now ? std::move(now) : [] { return QDateTime::currentDateTime(); })
{
    QDir().mkpath(folder);
    m_indexPath = QDir(folder).filePath(QLatin1String(fileName));
    loadDictations();
    cleanupOldDictations();
}

void DictationRepository::loadDictations()
{
    QFile file(m_indexPath);
    if (!file.exists()) {
        // The unreadable flag stays false here, so the first write simply creates the file.
        qCInfo(AppLogger::general) << "No dictations index found, starting fresh";
        return;
    }
    Result<DictationsIndex> index = Error {Error::Kind::Io, QStringLiteral("dictations.unreadable"), file.errorString()};
    if (file.open(QIODevice::ReadOnly))
        index = DictationsIndex::fromJson(file.readAll());
    if (!index) {
        m_unreadableFileOnDisk = true;
        qCCritical(AppLogger::general).noquote() << "Failed to load dictations:" << index.error().message;
        return;
    }
    QList<DictationRecord> records = index->dictations;
    // Newest first. The sort is stable because stored times have whole seconds: records of the
    // same second keep their order from the file.
    std::stable_sort(records.begin(), records.end(),
                     [](const DictationRecord &a, const DictationRecord &b) { return a.createdAt > b.createdAt; });
    resetList(std::move(records));
    qCInfo(AppLogger::general) << "Loaded" << m_dictations.size() << "dictations";
}

void DictationRepository::cleanupOldDictations()
{
    // With 30 days and a clock at 31 March 12:00 the cutoff is 1 March 12:00; a record made at
    // exactly that moment is kept.
    const QDateTime cutoff = m_now().addDays(-retentionDays);
    QList<DictationRecord> kept;
    for (const DictationRecord &record : std::as_const(m_dictations))
        if (record.createdAt >= cutoff)
            kept.append(record);
    const qsizetype removed = m_dictations.size() - kept.size();
    // Returning without a write also matters after a failed load: the list is then empty, nothing
    // is removed, and the unreadable file is left alone at startup.
    if (removed == 0)
        return;
    resetList(std::move(kept));
    // A failed write is only logged and the list stays shortened. The old records are still in the
    // file, so the next start loads them and tries again.
    if (Result<void> written = writeIndex(); !written)
        qCCritical(AppLogger::general).noquote() << "Failed to save after cleanup:" << written.error().message;
    qCInfo(AppLogger::general) << "Auto-cleaned" << removed << "dictations older than" << retentionDays << "days";
}

Result<void> DictationRepository::writeIndex()
{
    if (m_unreadableFileOnDisk) {
        // The user's file is kept for inspection or repair: a rewrite must never replace it.
        const QString aside = m_indexPath + QStringLiteral(".damaged-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // QFile::rename does not replace an existing target, so an earlier copy set aside
        // survives. On failure the flag stays set and nothing is written; the next write tries the
        // move again.
        if (QFile::exists(m_indexPath) && !QFile::rename(m_indexPath, aside))
            return Error {Error::Kind::Io, QStringLiteral("dictations.keepAside"),
                          QStringLiteral("The unreadable dictation history could not be moved aside.")};
        qCWarning(AppLogger::general).noquote() << "DictationRepository: kept the unreadable history as" << aside;
        // Cleared once the old file is out of the way; otherwise the next write would move the
        // good file aside too.
        m_unreadableFileOnDisk = false;
    }
    DictationsIndex index;
    index.dictations = m_dictations;
    if (Result<void> written = AtomicFile::write(m_indexPath, index.toJson()); !written)
        return Error {Error::Kind::Io, QStringLiteral("dictations.write"), written.error().message};
    return {};
}

Result<void> DictationRepository::saveDictation(const DictationRecord &record)
{
    // The new record goes to row 0 whatever its creation time; sorting happens only on load. The
    // begin and end calls must enclose the change so that attached views insert one row and keep
    // the rest.
    beginInsertRows(QModelIndex(), 0, 0);
    m_dictations.prepend(record);
    endInsertRows();
    emit dictationsChanged();
    Result<void> written = writeIndex();
    if (written) {
        qCInfo(AppLogger::general).noquote() << "Saved dictation:" << record.id;
        return written;
    }
    // The list shows what the file holds: a dictation that was not written is not listed either.
    QList<DictationRecord> previous = m_dictations;
    previous.removeIf([&record](const DictationRecord &r) { return r.id == record.id; });
    resetList(std::move(previous));
    return written;
}

Result<void> DictationRepository::deleteMultiple(const QSet<QString> &ids)
{
    QList<DictationRecord> kept;
    for (const DictationRecord &record : std::as_const(m_dictations))
        if (!ids.contains(record.id))
            kept.append(record);
    // Kept for the way back: if the write fails, this list is put in place again with its order
    // unchanged.
    QList<DictationRecord> before = m_dictations;
    resetList(std::move(kept));
    Result<void> written = writeIndex();
    if (written) {
        qCInfo(AppLogger::general) << "Deleted" << ids.size() << "dictations";
        return written;
    }
    // The file still holds them: so does the list, or they would come back at the next start.
    resetList(std::move(before));
    return written;
}

Result<void> DictationRepository::deleteDictation(const QString &id)
{
    Result<void> result = deleteMultiple({id});
    if (result)
        qCInfo(AppLogger::general).noquote() << "Deleted dictation:" << id;
    return result;
}

QString DictationRepository::joinedTexts(const QStringList &ids) const
{
    // Walking the list instead of the ids gives list order whatever order was asked for. Repeated
    // ids count once and unknown ones add nothing: for a list A, B, C, asking for C, A, C gives A
    // and C.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QStringList texts;
    for (const DictationRecord &record : m_dictations)
        if (wanted.contains(record.id))
            texts.append(record.text);
    return texts.join(QStringLiteral("\n\n"));
}

// Replaces the whole list as a model reset, so views drop their rows and read them anew.
// dictationsChanged follows the reset, so its listeners already see the new count.
void DictationRepository::resetList(QList<DictationRecord> records)
{
    beginResetModel();
    m_dictations = std::move(records);
    endResetModel();
    emit dictationsChanged();
}

int DictationRepository::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_dictations.size());
}

QVariant DictationRepository::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of another model or outside the current rows, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DictationRecord &record = m_dictations.at(index.row());
    switch (role) {
    case IdRole:
        return record.id;
    case Qt::DisplayRole:
    case TextRole:
        return record.text;
    case CreatedAtRole:
        // Records hold UTC; local time is made only for display.
        return record.createdAt.toLocalTime();
    case PreviewRole:
        return record.preview();
    default:
        return {};
    }
}

QHash<int, QByteArray> DictationRepository::roleNames() const
{
    return {{IdRole, "dictationId"}, {TextRole, "text"}, {CreatedAtRole, "createdAt"}, {PreviewRole, "preview"}};
}
