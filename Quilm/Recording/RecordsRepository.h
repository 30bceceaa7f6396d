#pragma once

#include "SharedInstance.h"

#include "RecordsIndex.h"
#include "VoiceRecord.h"

#include <QFuture>

#include <atomic>
#include <memory>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

class FileStorageManager;
class WarningSummary;
class QQmlEngine;
class QJSEngine;

/**
 * @brief The list of all saved recordings and the only writer of "records.json". GUI thread only.
 *
 * Loads once, when made: at once, or (the shared store) on worker threads once the window is up
 * (startLoading()), the list published when it is complete. Until then records() is empty and isLoaded false;
 * a store destroyed meanwhile (the quit) stops the load where it is instead of waiting for it;
 * saving, deleting and record() first wait for the load. An unreadable "records.json" is kept aside
 * and the list is rebuilt from the record folders, so no record is dropped from the index by the
 * next write.
 */
class RecordsRepository : public QObject, public SharedInstance<RecordsRepository>
{
    Q_OBJECT

    /** @brief Total size of the records in bytes. */
    Q_PROPERTY(qint64 totalSizeBytes READ totalSizeBytes NOTIFY totalSizeBytesChanged)
    /** @brief The total size in kilobytes, megabytes or gigabytes. */
    Q_PROPERTY(QString formattedTotalSize READ formattedTotalSize NOTIFY totalSizeBytesChanged)
    Q_PROPERTY(int recordCount READ recordCount NOTIFY recordsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY recordsChanged)
    /**
     * @brief The records this start brought back from a crash's leftovers, newest first, until the
     * user has seen them (dismissRecovered); a later start does not recover them again.
     */
    Q_PROPERTY(QStringList recoveredRecordIds READ recoveredRecordIds NOTIFY recoveredChanged)
    /** @brief How many of recoveredRecordIds were kept after a save that failed (not cut short by a crash). */
    Q_PROPERTY(int recoveredAfterFailedSaveCount READ recoveredAfterFailedSaveCount NOTIFY recoveredChanged)
    /** @brief The saved recordings have been read (false only while a background load runs). */
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY loadedChanged)
    /** @brief Why the list of recordings ("records.json") could not be read at load; empty when it was. */
    Q_PROPERTY(QString indexReadError READ indexReadError NOTIFY loadedChanged)
    /** @brief Recordings found at load whose files could not be read: not in the list. */
    Q_PROPERTY(int unreadableRecordCount READ unreadableRecordCount NOTIFY loadedChanged)
    /** @brief Why the first of them could not be read. */
    Q_PROPERTY(QString unreadableRecordError READ unreadableRecordError NOTIFY loadedChanged)
    /**
     * @brief Rows of "records.json" left out at load because they named a record named before (the
     * file as it was is kept beside it as "records.json.damaged-<time>").
     */
    Q_PROPERTY(int repeatedIndexRows READ repeatedIndexRows NOTIFY loadedChanged)

public:
    /** @brief Removes a record's passages from the knowledge base; runs off the GUI thread. */
    using KnowledgeRemoval = std::function<bool(const QString &id, QString *error)>;

    enum class Loading {
        Now,        ///< in the constructor
        Background, ///< on worker threads; the list is published on the GUI thread when complete
    };

    /** @brief A store over @p storage (not owned), loaded at once or in the background. */
    explicit RecordsRepository(FileStorageManager *storage, QObject *parent = nullptr, Loading loading = Loading::Now);
    ~RecordsRepository() override;

    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    /** @brief Starts a background load that waits for its start (the window's first frame); once. */
    void startLoading();
    /** @brief GUI thread: finishes a background load now (waiting for it), so the list is complete. */
    void ensureLoaded();
    /**
     * @brief Any thread but the GUI thread: waits until a background load has read everything; the
     * list is published on the GUI thread (ensureLoaded() there takes it at once). With @p stop, the
     * wait is given up (false) soon after it is set.
     */
    bool waitForLoad(const std::atomic_bool *stop = nullptr) const;
    /**
     * @brief At the exit: a background load still running stops reading at the files it is on,
     * while the caller goes on (a quit with nothing to write to the store). What it read is not
     * taken in: a later ensureLoaded() reads the whole library here.
     */
    void requestStopLoading();
    /**
     * @brief Whether a background load is still at work on its threads (a stopped one may be, at
     * the files it was reading or giving back what it read).
     */
    [[nodiscard]] bool isLoadRunning() const;
    /** @brief A background load was stopped before its list was published (the quit): the list stays empty. */
    [[nodiscard]] bool isLoadStopped() const { return !m_loaded && m_stopLoading && m_stopLoading->load(); }


    /** @brief Newest first after loading; a newly saved record goes to the front. */
    [[nodiscard]] const QList<VoiceRecord> &records() const { return m_records; }
    [[nodiscard]] qint64 totalSizeBytes() const { return m_totalSizeBytes; }
    [[nodiscard]] QString formattedTotalSize() const;
    [[nodiscard]] int recordCount() const { return int(m_records.size()); }
    [[nodiscard]] bool isEmpty() const { return m_records.isEmpty(); }
    [[nodiscard]] QStringList recoveredRecordIds() const { return m_recovered; }
    [[nodiscard]] int recoveredAfterFailedSaveCount() const;
    [[nodiscard]] QString indexReadError() const { return m_indexReadError; }
    [[nodiscard]] int unreadableRecordCount() const { return m_unreadableCount; }
    [[nodiscard]] QString unreadableRecordError() const { return m_unreadableError; }
    [[nodiscard]] int repeatedIndexRows() const { return m_repeatedIndexRows; }
    /** @brief The window has shown the recovered records: they are no longer announced. */
    Q_INVOKABLE void dismissRecovered();
    /** @brief The record with @p id, if loaded. */
    [[nodiscard]] std::optional<VoiceRecord> record(const QString &id) const;

    /** @brief Writes the record's "metadata.json", puts it into the list and rewrites "records.json". */
    bool saveRecord(const VoiceRecord &record, QString *error = nullptr);
    /**
     * @brief Deletes the record's folder (a folder already gone is no error), removes it from the
     * list, rewrites "records.json" and starts the knowledge-base removal in the background. When
     * "records.json" cannot be written the record stays listed and its folder whole.
     */
    bool deleteRecord(const QString &id, QString *error = nullptr);

    /** @brief Sets the knowledge-base removal; without one, deletion leaves the knowledge base alone. */
    void setKnowledgeRemoval(KnowledgeRemoval removal) { m_knowledgeRemoval = std::move(removal); }

signals:
    void recordsChanged();
    void totalSizeBytesChanged();
    void recoveredChanged();
    void loadedChanged();

private:
    /** What a load finds: the members it sets. */
    struct LoadedState
    {
        QList<VoiceRecord> records;
        QList<RecordIndexItem> unreadableRows;
        QStringList recovered;
        qint64 totalSizeBytes = 0;
        QString indexReadError;
        int unreadableCount = 0;
        QString unreadableError;
        int repeatedIndexRows = 0;
    };
    /**
     * Loads a store over @p storage here, on the calling thread, and hands over what it found;
     * once @p cancel is set, the rest of the files are not read and nothing is written.
     */
    [[nodiscard]] static LoadedState loadState(FileStorageManager *storage, const std::atomic_bool *cancel);
    /** What a background load is told: the flag that stops it. */
    struct BackgroundLoad
    {
        const std::atomic_bool *cancel = nullptr;
    };
    /** The store a background load fills: loaded at once, given up when the load's flag is set. */
    RecordsRepository(FileStorageManager *storage, BackgroundLoad load);
    [[nodiscard]] bool loadCancelled() const { return m_cancelLoad && m_cancelLoad->load(std::memory_order_relaxed); }
    /** Publishes a background load's result (GUI thread, once). */
    void adopt(LoadedState state);

    struct LoadedMetadata
    {
        std::optional<VoiceRecord> record;
        QString error;
    };
    /** Every row's "metadata.json", read and parsed on worker threads; in the order of @p rows. */
    [[nodiscard]] QList<LoadedMetadata> loadAll(const QList<RecordIndexItem> &rows) const;
    void loadRecords();
    void rebuildFromFolders();
    /** A folder the index does not name: its record, a recovered one, or a row that keeps it. */
    void takeInFolder(const QString &id, QList<VoiceRecord> &loaded, WarningSummary &warnings);
    void persistIndex();
    /** Where a folder waits while its record is taken out of the index. */
    [[nodiscard]] QString deletingFolder(const QString &id) const;
    static bool removeFolder(const QString &path, QString *error);
    /** Folders a delete cut short left aside: back when the index names them, otherwise removed. */
    void finishInterruptedDeletes();
    bool saveIndex(QString *error);
    void setTotalSizeBytes(qint64 total);

    FileStorageManager *m_storage = nullptr;
    QList<VoiceRecord> m_records;
    QStringList m_recovered;
    QString m_indexReadError;
    int m_unreadableCount = 0;
    QString m_unreadableError;
    int m_repeatedIndexRows = 0;
    /** Counts a recording found at load whose files could not be read, for the window. */
    void noteUnreadable(const QString &error);
    /** Rows of records whose folder exists but whose file could not be read; kept in the index. */
    QList<RecordIndexItem> m_unreadableRows;
    qint64 m_totalSizeBytes = 0;
    KnowledgeRemoval m_knowledgeRemoval;
    bool m_loaded = true;
    QFuture<LoadedState> m_loading;
    std::function<void()> m_startLoad;
    /** Set to stop a background load (the store's own load reads it through m_cancelLoad). */
    std::shared_ptr<std::atomic_bool> m_stopLoading;
    const std::atomic_bool *m_cancelLoad = nullptr;
    /** A background load starts by itself this long after the store was made. */
    static constexpr int startLoadingAfterMs = 1000;

private:
    friend class SharedInstance<RecordsRepository>;
    static RecordsRepository *makeShared();
};

/** @brief QML's singleton RecordsRepository: the shared instance, never a copy of QML's own. */
struct RecordsRepositoryQml
{
    Q_GADGET
    QML_FOREIGN(RecordsRepository)
    QML_NAMED_ELEMENT(RecordsRepository)
    QML_SINGLETON

public:
    static RecordsRepository *create(QQmlEngine *, QJSEngine *) { return RecordsRepository::qmlInstance(); }
};
