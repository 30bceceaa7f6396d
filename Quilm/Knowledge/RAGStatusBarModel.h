#pragma once

#include "EmbeddingService.h"
#include "RAGIndexer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

/**
 * @brief What the indexing status bar shows: the indexed count against the number of recordings,
 * the progress of a pass it started itself, and the embedding model's download. GUI thread; the pass runs on a worker thread.
 */
class RAGStatusBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The number of saved recordings, given by the host. */
    Q_PROPERTY(int totalRecordings READ totalRecordings WRITE setTotalRecordings NOTIFY totalRecordingsChanged)
    Q_PROPERTY(int indexedCount READ indexedCount NOTIFY indexedCountChanged)
    Q_PROPERTY(bool isIndexing READ isIndexing NOTIFY indexingChanged)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY indexingChanged)
    /** @brief "record/records: chunk/chunks", e.g. "2/5: 3/8". */
    Q_PROPERTY(QString progressText READ progressText NOTIFY indexingChanged)
    /** @brief 0..1, each record an equal share whatever its number of chunks. */
    Q_PROPERTY(double progressValue READ progressValue NOTIFY indexingChanged)
    /** @brief The embedding model is being downloaded from the hub (at the first start). */
    Q_PROPERTY(bool isDownloadingModel READ isDownloadingModel NOTIFY modelDownloadChanged)
    /** @brief The download's progress, 0 to 100; -1 while its length is unknown. */
    Q_PROPERTY(int modelDownloadPercent READ modelDownloadPercent NOTIFY modelDownloadChanged)
    /**
     * @brief Why the embedding model could not be had the last time it was tried, empty when it
     * could: "network", "http", "disk", "tooLarge" or "other" (see EmbeddingModelDownload::State).
     */
    Q_PROPERTY(QString modelFailure READ modelFailure NOTIFY modelDownloadChanged)
    /** @brief The failure's detail: the HTTP status, the disk's error, or the error's message. */
    Q_PROPERTY(QString modelFailureDetail READ modelFailureDetail NOTIFY modelDownloadChanged)
    /** @brief The failure said in the interface language, with its cause; empty when none. */
    Q_PROPERTY(QString modelFailureText READ modelFailureText NOTIFY modelDownloadChanged)
    /** @brief The damaged knowledge base this run kept aside and replaced; empty when none. */
    Q_PROPERTY(QString damagedStoreCopy READ damagedStoreCopy NOTIFY damagedStoreCopyChanged)
    /** @brief Why the knowledge base could not be opened (the store's message); empty once it opened. */
    Q_PROPERTY(QString storeOpenError READ storeOpenError NOTIFY storeOpenErrorChanged)
    /** @brief That failure said in the interface language, with its cause; empty when none. */
    Q_PROPERTY(QString storeOpenErrorText READ storeOpenErrorText NOTIFY storeOpenErrorChanged)
    /** @brief Why the list of indexed recordings could not be written (the message); empty once it was. */
    Q_PROPERTY(QString statusSaveError READ statusSaveError NOTIFY statusSaveErrorChanged)
    /** @brief That failure said in the interface language, with its cause; empty when none. */
    Q_PROPERTY(QString statusSaveErrorText READ statusSaveErrorText NOTIFY statusSaveErrorChanged)

public:
    explicit RAGStatusBarModel(QObject *parent = nullptr);
    /** @brief The bar of @p indexer (the shared one by default). */
    explicit RAGStatusBarModel(RAGIndexer &indexer, QObject *parent = nullptr);

    [[nodiscard]] int totalRecordings() const { return m_totalRecordings; }
    void setTotalRecordings(int total);
    [[nodiscard]] int indexedCount() const { return m_indexedCount; }
    [[nodiscard]] bool isIndexing() const { return m_isIndexing; }
    [[nodiscard]] bool hasProgress() const { return m_progress.has_value(); }
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] double progressValue() const;
    [[nodiscard]] QString damagedStoreCopy() const { return m_damagedStoreCopy; }
    [[nodiscard]] QString statusSaveError() const { return m_statusSaveError; }
    [[nodiscard]] QString storeOpenError() const { return m_storeOpenError; }
    [[nodiscard]] QString statusSaveErrorText() const;
    [[nodiscard]] QString storeOpenErrorText() const;
    [[nodiscard]] bool isDownloadingModel() const { return m_modelDownload.active; }
    [[nodiscard]] int modelDownloadPercent() const { return m_modelDownload.percent(); }
    [[nodiscard]] QString modelFailure() const { return m_modelDownload.active ? QString() : m_modelDownload.failure; }
    [[nodiscard]] QString modelFailureDetail() const { return m_modelDownload.failureDetail; }
    [[nodiscard]] QString modelFailureText() const;

    [[nodiscard]] static QString progressText(const IndexingProgress &progress);
    [[nodiscard]] static double progressValue(const IndexingProgress &progress);

    /** @brief Reads the indexer's count again. */
    Q_INVOKABLE void refreshCount();
    /** @brief Indexes every recording not yet indexed, showing the progress. */
    Q_INVOKABLE void reindexAll();

signals:
    void totalRecordingsChanged();
    void indexedCountChanged();
    void indexingChanged();
    void damagedStoreCopyChanged();
    void statusSaveErrorChanged();
    void storeOpenErrorChanged();
    void modelDownloadChanged();

private:
    void setProgress(std::optional<IndexingProgress> progress);

    RAGIndexer *m_indexer;
    int m_totalRecordings = 0;
    int m_indexedCount = 0;
    bool m_isIndexing = false;
    std::optional<IndexingProgress> m_progress;
    QString m_damagedStoreCopy;
    QString m_statusSaveError;
    QString m_storeOpenError;
    EmbeddingModelDownload::State m_modelDownload;
};
