#include "RecordsRepository.h"

#include "LanguageManager.h"

#include "AppLogger.h"
#include "FileStorageManager.h"
#include "RecordId.h"
#include "RecordJson.h"
#include "RecordsIndex.h"
#include "RecordRecovery.h"
#include "LocalFormat.h"

#include <QDir>
#include <QSet>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QLocale>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {


using RecordJson::fail;

void sortNewestFirst(QList<VoiceRecord> &records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const VoiceRecord &a, const VoiceRecord &b) { return a.createdAt > b.createdAt; });
}

} // namespace

RecordsRepository::RecordsRepository(FileStorageManager *storage, QObject *parent, Loading loading)
    : QObject(parent)
    , m_storage(storage)
{
    if (loading == Loading::Now) {
        loadRecords();
        return;
    }
    // A large library takes seconds to read: the window comes up first, and the list follows.
    // Nothing else writes the store until the load is published (the writers wait for it).
    m_loaded = false;
    auto promise = std::make_shared<QPromise<LoadedState>>();
    m_loading = promise->future();
    promise->start();
    m_stopLoading = std::make_shared<std::atomic_bool>(false);
    m_startLoad = [promise, storage, stop = m_stopLoading] {
        // A thread of its own: waiters on the shared pools can never hold up the load they wait for.
        QThread *thread = QThread::create([promise, storage, stop] {
            promise->addResult(loadState(storage, stop.get()));
            promise->finish();
        });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    };
    (void)m_loading.then(this, [this](LoadedState state) {
        if (!m_loaded && !m_stopLoading->load())
            adopt(std::move(state));
    });
    // Started by the window's first frame (startLoading()); at the latest a moment later.
    QTimer::singleShot(startLoadingAfterMs, this, &RecordsRepository::startLoading);
}

void RecordsRepository::startLoading()
{
    if (!m_startLoad)
        return;
    const std::function<void()> start = std::move(m_startLoad);
    m_startLoad = nullptr;
    start();
}

RecordsRepository::RecordsRepository(FileStorageManager *storage, BackgroundLoad load)
    : m_storage(storage), m_cancelLoad(load.cancel)
{
    loadRecords();
}

RecordsRepository::~RecordsRepository()
{
    // A quit while a large library is still being read: the files not read yet are left alone (the
    // load then writes nothing), so the quit waits for the files being read, not for all of them.
    if (!m_loaded && !m_startLoad) {
        m_stopLoading->store(true);
        m_loading.waitForFinished();
    }
}

RecordsRepository::LoadedState RecordsRepository::loadState(FileStorageManager *storage, const std::atomic_bool *cancel)
{
    RecordsRepository loaded(storage, BackgroundLoad{cancel});
    return LoadedState{std::move(loaded.m_records), std::move(loaded.m_unreadableRows), std::move(loaded.m_recovered),
                       loaded.m_totalSizeBytes, loaded.m_indexReadError, loaded.m_unreadableCount, loaded.m_unreadableError,
                       loaded.m_repeatedIndexRows};
}

void RecordsRepository::adopt(LoadedState state)
{
    m_records = std::move(state.records);
    m_unreadableRows = std::move(state.unreadableRows);
    m_recovered = std::move(state.recovered);
    m_totalSizeBytes = state.totalSizeBytes;
    m_indexReadError = state.indexReadError;
    m_unreadableCount = state.unreadableCount;
    m_unreadableError = state.unreadableError;
    m_repeatedIndexRows = state.repeatedIndexRows;
    m_loaded = true;
    emit recordsChanged();
    emit totalSizeBytesChanged();
    if (!m_recovered.isEmpty())
        emit recoveredChanged();
    emit loadedChanged();
}

void RecordsRepository::ensureLoaded()
{
    if (m_loaded)
        return;
    if (m_stopLoading && m_stopLoading->load()) {
        // A stopped load read only part of the library: all of it now, so no write loses a record.
        // The stopped one ends first (it may be recovering a recording), so no two loads recover
        // the same folder or write "records.json", and what it recovered is announced with the rest.
        const LoadedState stopped = m_loading.result();
        LoadedState whole = loadState(m_storage, nullptr);
        for (const QString &id : stopped.recovered) {
            if (!whole.recovered.contains(id))
                whole.recovered.append(id);
        }
        std::sort(whole.recovered.begin(), whole.recovered.end(), std::greater<>());
        adopt(std::move(whole));
        return;
    }
    startLoading();
    m_loading.waitForFinished();
    adopt(m_loading.result());
}

void RecordsRepository::requestStopLoading()
{
    if (m_loaded || m_startLoad || !m_stopLoading)
        return;
    m_stopLoading->store(true);
}

bool RecordsRepository::isLoadRunning() const
{
    // (also once the list is complete: a stopped load may still be ending after the whole read)
    return !m_startLoad && m_stopLoading && !m_loading.isFinished();
}

bool RecordsRepository::waitForLoad(const std::atomic_bool *stop) const
{
    if (m_loaded)
        return true;
    QFuture<LoadedState> loading(m_loading);
    if (!stop) {
        loading.waitForFinished();
        return true;
    }
    // (a future cannot be waited for with a bound: looked at every few milliseconds)
    while (!loading.isFinished()) {
        if (stop->load(std::memory_order_relaxed))
            return false;
        QThread::msleep(10);
    }
    return true;
}

QString RecordsRepository::formattedTotalSize() const
{
    return LocalFormat::dataSize(m_totalSizeBytes);
}

std::optional<VoiceRecord> RecordsRepository::record(const QString &id) const
{
    const_cast<RecordsRepository *>(this)->ensureLoaded();
    for (const VoiceRecord &r : m_records) {
        if (r.id == id)
            return r;
    }
    return std::nullopt;
}

void RecordsRepository::loadRecords()
{
    finishInterruptedDeletes();
    // A process ended between a metadata file's write and its rename left the record under the
    // temporary name: settled before anything reads the folders.
    for (const QString &id : m_storage->listRecordingIDs())
        RecordRecovery::settleUnfinishedMetadata(m_storage->recordDirectory(id));
    const QString indexPath = m_storage->recordsIndexURL();
    if (!QFileInfo::exists(indexPath)) {
        // Without an index, record folders left by an interrupted first save (or an index removed
        // by hand) would vanish from the list for good with the next write: take them in.
        if (!m_storage->listRecordingIDs().isEmpty()) {
            rebuildFromFolders();
            return;
        }
        m_records.clear();
        m_totalSizeBytes = 0;
        qCDebug(AppLogger::general).noquote() << QStringLiteral("No records index found, starting fresh");
        return;
    }

    QString error;
    std::optional<RecordsIndex> index;
    QFile file(indexPath);
    if (file.open(QIODevice::ReadOnly))
        index = RecordsIndex::fromJsonBytes(file.readAll(), &error);
    else
        error = file.errorString();
    file.close();

    if (!index) {
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to load records: %1").arg(error);
        m_indexReadError = error;
        // Keep the damaged index for inspection and rebuild the list from the record folders, so
        // the next write cannot replace it with a list that lost records.
        const QString aside = indexPath + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
        if (QFile::rename(indexPath, aside) || QFile::copy(indexPath, aside))
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Damaged records index kept as %1").arg(aside);
        else
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not keep the damaged records index aside");
        rebuildFromFolders();
        return;
    }

    // A row naming a record already named (an index edited by hand or damaged) is left out: each
    // record is listed once, and the rows of the same id lead to the same folder anyway.
    QSet<QString> named;
    const qsizetype repeated = index->records.removeIf([&named](const RecordIndexItem &row) {
        if (named.contains(row.id))
            return true;
        named.insert(row.id);
        return false;
    });
    if (repeated > 0) {
        qCWarning(AppLogger::general).noquote()
            << QStringLiteral("The records index names a record again in %1 rows; each record is listed once").arg(repeated);
        // The list as it was is kept for a look, and the window says so; the list is then written
        // without the repeated rows (below), so the next start finds nothing to mend. When it
        // cannot be kept aside, the list stays as it is on disk.
        const QString aside = indexPath + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
        if (QFile::copy(indexPath, aside)) {
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Records index with repeated rows kept as %1").arg(aside);
            m_repeatedIndexRows = int(repeated);
        } else {
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Could not keep the records index with repeated rows aside");
        }
    }

    QList<VoiceRecord> loaded;
    m_unreadableRows.clear();
    // The files are read and parsed on the worker threads together (a large library takes seconds
    // one after another), then taken in index order.
    const QList<LoadedMetadata> files = loadAll(index->records);
    if (loadCancelled())
        return;
    // An index of many rows without their folders would log one line each: a few, then a count.
    WarningSummary unreadable(AppLogger::general(), QStringLiteral("Failed to load record metadata"));
    for (qsizetype i = 0; i < index->records.size(); ++i) {
        const RecordIndexItem &row = index->records.at(i);
        if (!RecordId::isValid(row.id)) {
            unreadable.warn(QStringLiteral("Failed to load record metadata %1: invalid record id").arg(row.id));
            continue;
        }
        const LoadedMetadata &file = files.at(i);
        if (file.record) {
            loaded.append(*file.record);
            continue;
        }
        const QString &recordError = file.error;
        unreadable.warn(QStringLiteral("Failed to load record metadata %1: %2").arg(row.id, recordError));
        noteUnreadable(recordError);
        // A folder that is still there but whose file cannot be read keeps its row in the index
        // (and its damaged file untouched), so the record is not lost by the next write.
        if (QFileInfo(m_storage->recordDirectory(row.id)).isDir())
            m_unreadableRows.append(row);
    }
    // Folders the index does not name (a failed index write, an error dismissed) are taken back in.
    const qsizetype before = loaded.size() + m_unreadableRows.size();
    WarningSummary takenIn(AppLogger::general(), QStringLiteral("Record folders taken back into the records index"));
    for (const QString &id : m_storage->listRecordingIDs()) {
        // A stopped load writes nothing: what it recovered so far is taken over by the next one.
        if (loadCancelled())
            return;
        if (!named.contains(id))
            takeInFolder(id, loaded, takenIn);
    }
    const bool addedBack = loaded.size() + m_unreadableRows.size() > before;
    sortNewestFirst(loaded);
    // Ids carry their start time: newest first, as the list shows them.
    std::sort(m_recovered.begin(), m_recovered.end(), std::greater<>());
    m_records = std::move(loaded);
    m_totalSizeBytes = index->totalSizeBytes;
    qCDebug(AppLogger::general).noquote()
        << QStringLiteral("Loaded %1 recordings, total size: %2").arg(m_records.size()).arg(formattedTotalSize());
    if ((addedBack || m_repeatedIndexRows > 0) && !loadCancelled())
        persistIndex();
}

QList<RecordsRepository::LoadedMetadata> RecordsRepository::loadAll(const QList<RecordIndexItem> &rows) const
{
    FileStorageManager *storage = m_storage;
    const std::atomic_bool *cancel = m_cancelLoad;
    const auto load = [storage, cancel](const RecordIndexItem &row) {
        LoadedMetadata file;
        if (cancel && cancel->load(std::memory_order_relaxed))
            return file;
        if (RecordId::isValid(row.id))
            file.record = storage->loadMetadata(row.id, &file.error);
        return file;
    };
    if (rows.size() < 32) {
        QList<LoadedMetadata> files;
        for (const RecordIndexItem &row : rows)
            files.append(load(row));
        return files;
    }
    // Half the cores at most: the window is built on the GUI thread meanwhile.
    static QThreadPool *const readers = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
        return pool;
    }();
    return QtConcurrent::blockingMapped<QList<LoadedMetadata>>(readers, rows, load);
}

void RecordsRepository::takeInFolder(const QString &id, QList<VoiceRecord> &loaded, WarningSummary &warnings)
{
    if (!RecordId::isValid(id))
        return;
    const QString folder = m_storage->recordDirectory(id);
    if (RecordRecovery::isInterrupted(folder)) {
        // Audio without a record: what a crash or a power cut during a recording leaves.
        Result<VoiceRecord> recovered = RecordRecovery::recover(*m_storage, id);
        if (recovered) {
            qCInfo(AppLogger::general).noquote() << QStringLiteral("Recovered interrupted recording %1").arg(id);
            m_recovered.append(id);
            loaded.append(std::move(*recovered));
        } else {
            warnings.warn(QStringLiteral("Could not recover recording %1: %2").arg(id, recovered.error().message));
            noteUnreadable(recovered.error().message);
        }
        return;
    }
    QString error;
    if (std::optional<VoiceRecord> record = m_storage->loadMetadata(id, &error)) {
        warnings.warn(QStringLiteral("Record %1 was missing from the records index; added back").arg(id));
        loaded.append(std::move(*record));
        return;
    }
    warnings.warn(QStringLiteral("Failed to load record metadata %1: %2").arg(id, error));
    noteUnreadable(error);
    // Its file cannot be read now: a row keeps the folder in the index, so no later write drops it.
    if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("metadata.json")))) {
        RecordIndexItem row;
        row.id = id;
        row.title = LanguageManager::shared().localized(QStringLiteral("recovered_recording_title"))
                        .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(id.section(u'_', 1, 1).toLongLong(), Qt::UTC).toLocalTime(),
                                                QStringLiteral("yyyy-MM-dd HH:mm")));
        row.createdAt = QDateTime::fromSecsSinceEpoch(id.section(u'_', 1, 1).toLongLong(), Qt::UTC);
        row.fileSizeBytes = m_storage->getDirectorySize(folder);
        row.status = RecordStatus::Error;
        m_unreadableRows.append(row);
    }
}

void RecordsRepository::noteUnreadable(const QString &error)
{
    if (m_unreadableCount++ == 0)
        m_unreadableError = error;
}

int RecordsRepository::recoveredAfterFailedSaveCount() const
{
    return int(std::count_if(m_recovered.cbegin(), m_recovered.cend(), [this](const QString &id) {
        return RecordRecovery::saveHadFailed(m_storage->recordDirectory(id));
    }));
}

void RecordsRepository::dismissRecovered()
{
    if (m_recovered.isEmpty())
        return;
    m_recovered.clear();
    emit recoveredChanged();
}

void RecordsRepository::persistIndex()
{
    QString error;
    if (!saveIndex(&error))
        qCWarning(AppLogger::general).noquote() << QStringLiteral("Failed to save the records index: %1").arg(error);
}

void RecordsRepository::rebuildFromFolders()
{
    QList<VoiceRecord> loaded;
    m_unreadableRows.clear();
    const QStringList ids = m_storage->listRecordingIDs();
    WarningSummary takenIn(AppLogger::general(), QStringLiteral("Record folders taken back into the records index"));
    for (const QString &id : ids) {
        if (loadCancelled())
            return;
        QString error;
        if (std::optional<VoiceRecord> record = m_storage->loadMetadata(id, &error))
            loaded.append(std::move(*record));
        else
            takeInFolder(id, loaded, takenIn);
    }
    sortNewestFirst(loaded);
    // Ids carry their start time: newest first, as the list shows them.
    std::sort(m_recovered.begin(), m_recovered.end(), std::greater<>());
    m_records = std::move(loaded);
    qint64 total = 0;
    for (const VoiceRecord &r : std::as_const(m_records))
        total += r.fileSizeBytes;
    for (const RecordIndexItem &row : std::as_const(m_unreadableRows))
        total += row.fileSizeBytes;
    m_totalSizeBytes = total;
    qCInfo(AppLogger::general).noquote()
        << QStringLiteral("Rebuilt the records list from %1 record folders: %2 recordings").arg(ids.size()).arg(m_records.size());
    if (!ids.isEmpty() && !loadCancelled())
        persistIndex();
}

void RecordsRepository::setTotalSizeBytes(qint64 total)
{
    if (total == m_totalSizeBytes)
        return;
    m_totalSizeBytes = total;
    emit totalSizeBytesChanged();
}

bool RecordsRepository::saveIndex(QString *error)
{
    // Rows kept for unreadable records only stay while their folder does.
    m_unreadableRows.removeIf([this](const RecordIndexItem &row) {
        return !QFileInfo(m_storage->recordDirectory(row.id)).isDir();
    });

    RecordsIndex index;
    qint64 total = 0;
    for (const VoiceRecord &r : std::as_const(m_records)) {
        total += r.fileSizeBytes;
        index.records.append(RecordIndexItem::fromRecord(r));
    }
    for (const RecordIndexItem &row : std::as_const(m_unreadableRows)) {
        total += row.fileSizeBytes;
        index.records.append(row);
    }
    index.totalSizeBytes = total;
    setTotalSizeBytes(total);
    return FileStorageManager::writeFileAtomically(m_storage->recordsIndexURL(), index.toJsonBytes(), error);
}

bool RecordsRepository::saveRecord(const VoiceRecord &record, QString *error)
{
    ensureLoaded();
    if (!RecordId::isValid(record.id))
        return fail(error, QStringLiteral("Invalid record id \"%1\"").arg(record.id));
    if (!m_storage->saveMetadata(record, error))
        return false;

    auto existing = std::find_if(m_records.begin(), m_records.end(), [&record](const VoiceRecord &r) { return r.id == record.id; });
    if (existing != m_records.end())
        *existing = record;
    else
        m_records.prepend(record);
    m_unreadableRows.removeIf([&record](const RecordIndexItem &row) { return row.id == record.id; });
    emit recordsChanged();
    return saveIndex(error);
}

bool RecordsRepository::deleteRecord(const QString &id, QString *error)
{
    ensureLoaded();
    if (!RecordId::isValid(id))
        return fail(error, QStringLiteral("Invalid record id \"%1\"").arg(id));
    // The folder is moved aside (a hidden name the folder scan never takes in), the index is written
    // without the record, and only then is the folder removed: an index that cannot be written puts
    // the folder back, so list, index and disk never disagree and no audio is lost to a failed delete.
    const QString folder = m_storage->recordDirectory(id);
    const QString aside = deletingFolder(id);
    const QFileInfo info(folder);
    const bool present = info.exists() || info.isSymLink();
    if (present) {
        if (QFileInfo(aside).exists() || QFileInfo(aside).isSymLink())
            (void)removeFolder(aside, nullptr);  // left by an earlier delete cut short
        if (!QDir().rename(folder, aside))
            return fail(error, QStringLiteral("Cannot remove %1").arg(folder));
    } else {
        // A folder that is already gone (removed by hand) must not keep its record in the list forever.
        qCInfo(AppLogger::general).noquote() << QStringLiteral("Recording folder already gone: %1").arg(id);
    }

    const QList<VoiceRecord> records = m_records;
    const QList<RecordIndexItem> unreadableRows = m_unreadableRows;
    const qint64 totalBefore = m_totalSizeBytes;
    const qsizetype removed = m_records.removeIf([&id](const VoiceRecord &r) { return r.id == id; });
    m_unreadableRows.removeIf([&id](const RecordIndexItem &row) { return row.id == id; });
    if (!saveIndex(error)) {
        // The index still names the record: the folder goes back and the record stays listed.
        if (present && !QDir().rename(aside, folder))
            qCWarning(AppLogger::general).noquote()
                << QStringLiteral("Could not put the recording folder back: %1 is kept as %2").arg(id, aside);
        m_records = records;
        m_unreadableRows = unreadableRows;
        setTotalSizeBytes(totalBefore);
        return false;
    }
    if (removed > 0)
        emit recordsChanged();
    if (present) {
        QString removalError;
        if (removeFolder(aside, &removalError))
            qCInfo(AppLogger::general).noquote() << QStringLiteral("Recording deleted: %1").arg(id);
        else  // no longer listed; what is left goes at the next start
            qCWarning(AppLogger::general).noquote() << QStringLiteral("Recording %1 removed from the list, but its folder stays: %2").arg(id, removalError);
    }

    if (m_knowledgeRemoval) {
        KnowledgeRemoval removal = m_knowledgeRemoval;
        (void)QtConcurrent::run([removal, id]() {
            QString removalError;
            if (!removal(id, &removalError))
                qCWarning(AppLogger::general).noquote()
                    << QStringLiteral("Failed to remove record from RAG index: %1").arg(removalError);
        });
    }
    return true;
}

QString RecordsRepository::deletingFolder(const QString &id) const
{
    return m_storage->recordingsURL() + QStringLiteral("/.deleting-") + id;
}

bool RecordsRepository::removeFolder(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // A symbolic link named like a record must not lead the recursive removal elsewhere.
    const bool removed = info.isSymLink() ? QFile::remove(path) : QDir(path).removeRecursively();
    return removed || fail(error, QStringLiteral("Cannot remove %1").arg(path));
}

void RecordsRepository::finishInterruptedDeletes()
{
    // A delete cut short between its steps leaves the folder under its hidden name: the record is
    // still in the index when the index was not yet written (its folder comes back), otherwise the
    // folder goes.
    const QFileInfoList left = QDir(m_storage->recordingsURL())
                                   .entryInfoList({QStringLiteral(".deleting-rec_*")},
                                                  QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    if (left.isEmpty())
        return;
    // Without a readable index nothing says the delete got that far: every folder comes back.
    std::optional<RecordsIndex> index;
    if (QFile file(m_storage->recordsIndexURL()); file.open(QIODevice::ReadOnly))
        index = RecordsIndex::fromJsonBytes(file.readAll());
    QSet<QString> named;
    if (index)
        for (const RecordIndexItem &row : std::as_const(index->records))
            named.insert(row.id);
    for (const QFileInfo &entry : left) {
        const QString id = entry.fileName().mid(QStringLiteral(".deleting-").size());
        const QString folder = m_storage->recordDirectory(id);
        if (folder.isEmpty())
            continue;
        if ((!index || named.contains(id)) && !QFileInfo::exists(folder) && QDir().rename(entry.filePath(), folder)) {
            qCInfo(AppLogger::general).noquote() << QStringLiteral("Recording %1 put back: its delete was cut short").arg(id);
            continue;
        }
        QString error;
        if (removeFolder(entry.filePath(), &error))
            qCInfo(AppLogger::general).noquote() << QStringLiteral("Recording deleted: %1").arg(id);
        else
            qCWarning(AppLogger::general).noquote() << error;
    }
}

RecordsRepository *RecordsRepository::makeShared()
{
    return new RecordsRepository(&FileStorageManager::shared(), nullptr, Loading::Background);
}
