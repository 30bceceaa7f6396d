#pragma once

#include "SharedInstance.h"

#include "DictationRecord.h"

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

/**
 * @brief The dictation history: every finished dictation of the last 30 days, newest first, kept
 * in "dictations.json" of the application data folder. A list model for the history tab.
 *
 * Every change rewrites the whole file through a temporary file and a rename. A file that cannot
 * be read leaves the list empty and stays untouched until the first write, which first moves it
 * aside ("dictations.json.damaged-<UTC time>"), so it is never overwritten. GUI thread.
 */
class DictationRepository : public QAbstractListModel, public SharedInstance<DictationRepository>
{
    Q_OBJECT
    /** @brief The number of kept dictations. */
    Q_PROPERTY(int dictationCount READ dictationCount NOTIFY dictationsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY dictationsChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1, ///< the record id
        TextRole,                  ///< the whole dictated text
        CreatedAtRole,             ///< the creation time (QDateTime, local)
        PreviewRole,               ///< the one-line preview
    };

    static constexpr int retentionDays = 30;
    static constexpr const char *fileName = "dictations.json";

    /** @brief Loads "dictations.json" of @p folder (created if missing) and drops old records. */
    explicit DictationRepository(const QString &folder, std::function<QDateTime()> now = {}, QObject *parent = nullptr);

    [[nodiscard]] const QList<DictationRecord> &dictations() const { return m_dictations; }
    [[nodiscard]] int dictationCount() const { return int(m_dictations.size()); }
    [[nodiscard]] bool isEmpty() const { return m_dictations.isEmpty(); }
    [[nodiscard]] QString indexPath() const { return m_indexPath; }

    /** @brief Adds @p record as the newest and rewrites the file; on failure the record stays in the list. */
    Result<void> saveDictation(const DictationRecord &record);
    /** @brief Removes every record with one of @p ids and rewrites the file (even when none matched). */
    Result<void> deleteMultiple(const QSet<QString> &ids);
    /** @brief Removes every record with @p id and rewrites the file. */
    Result<void> deleteDictation(const QString &id);

    /** @brief The texts of the records with @p ids, in list order, one blank line apart. */
    [[nodiscard]] Q_INVOKABLE QString joinedTexts(const QStringList &ids) const;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void dictationsChanged();

private:
    void loadDictations();
    void cleanupOldDictations();
    Result<void> writeIndex();
    void resetList(QList<DictationRecord> records);

    QString m_indexPath;
    std::function<QDateTime()> m_now;
    QList<DictationRecord> m_dictations;
    /** @brief The file on disk could not be read: keep it aside before writing. */
    bool m_unreadableFileOnDisk = false;

    friend class SharedInstance<DictationRepository>;
    static DictationRepository *makeShared();
};

/** @brief QML's singleton DictationRepository: the shared instance. */
struct DictationRepositoryQml
{
    Q_GADGET
    QML_FOREIGN(DictationRepository)
    QML_NAMED_ELEMENT(DictationRepository)
    QML_SINGLETON

public:
    static DictationRepository *create(QQmlEngine *, QJSEngine *) { return DictationRepository::qmlInstance(); }
};
