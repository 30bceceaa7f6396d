#pragma once

#include "SharedInstance.h"

#include "RecordsIndex.h"
#include "VoiceRecord.h"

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
 * Loads once, when made. An unreadable "records.json" is kept aside and the list is rebuilt from
 * the record folders, so no record is dropped from the index by the next write.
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

public:
    /** @brief Removes a record's passages from the knowledge base; runs off the GUI thread. */
    using KnowledgeRemoval = std::function<bool(const QString &id, QString *error)>;

    /** @brief A store over @p storage (not owned), loaded at once. */
    explicit RecordsRepository(FileStorageManager *storage, QObject *parent = nullptr);
    ~RecordsRepository() override;


    /** @brief Newest first after loading; a newly saved record goes to the front. */
    [[nodiscard]] const QList<VoiceRecord> &records() const { return m_records; }
    [[nodiscard]] qint64 totalSizeBytes() const { return m_totalSizeBytes; }
    [[nodiscard]] QString formattedTotalSize() const;
    [[nodiscard]] int recordCount() const { return int(m_records.size()); }
    [[nodiscard]] bool isEmpty() const { return m_records.isEmpty(); }
    [[nodiscard]] QStringList recoveredRecordIds() const { return m_recovered; }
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

private:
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
    /** Rows of records whose folder exists but whose file could not be read; kept in the index. */
    QList<RecordIndexItem> m_unreadableRows;
    qint64 m_totalSizeBytes = 0;
    KnowledgeRemoval m_knowledgeRemoval;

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
