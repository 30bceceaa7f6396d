#pragma once

#include "EmbeddingProviding.h"
#include "SharedInstance.h"

#include <QHash>
#include <utility>

#include <QObject>
#include <QString>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class XlmRobertaModel;

/**
 * @brief The embedding model's download from the hub while it runs (at the first start). Thread-safe;
 * changed() is emitted on the downloading thread, at most once per whole percent.
 */
class EmbeddingModelDownload : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        bool active = false;
        qint64 received = 0;
        qint64 total = -1;  ///< -1 while the hub has not told the length
        /**
         * Why the last attempt could not get the model, empty when it did or none failed yet:
         * "network" (the hub could not be reached), "http" (the hub refused), "disk" (it could not
         * be saved), "tooLarge" (the hub sent more than the file can be) or "other".
         */
        QString failure;
        QString failureDetail;  ///< the HTTP status, the disk's error, or the error's message
        /**
         * The string-table key of the cause a "disk" or "other" failure is said with (the system's
         * reason a file could not be written or read, model files that are damaged); its own words
         * are for the log.
         */
        QString failureReason;

        /** @brief 0 to 100; -1 while the length is unknown. */
        [[nodiscard]] int percent() const { return total > 0 ? int(std::min<qint64>(100, received * 100 / total)) : -1; }
    };

    [[nodiscard]] State state() const;
    void set(const State &state);
    /** @brief The cause of @p error (a failed fetch or load) as State::failure and its detail. */
    [[nodiscard]] static std::pair<QString, QString> describeFailure(const Error &error);
    /** @brief The string-table key of the cause of @p error, as State::failureReason. */
    [[nodiscard]] static QString failureReasonKey(const Error &error);

signals:
    void changed();

private:
    mutable std::mutex m_mutex;
    State m_state;
};

/**
 * @brief Sentence embeddings with XLM-RoBERTa base, run on the device: the final hidden state of
 * the first token, 768 floats, over at most 512 tokens. The model's files come from the model hub
 * once ("config.json", "sentencepiece.bpe.model", "model.safetensors") and are loaded on first
 * demand, once per process; a failed load is tried again by the next call. Thread-safe: one load
 * at a time (later callers wait for it), one forward pass at a time.
 *
 * The load runs on a thread of its own, which the callers wait for: a caller can give up its wait
 * (a stop flag, or stopLoading() at quit) while the load goes on. Nothing waits for that thread at
 * the process's end; it only reads the model's files (a download writes to a hidden partial file,
 * renamed into place once whole), and the destructor waits for it, so it never outlives the
 * service.
 */
class EmbeddingService : public EmbeddingProviding, public SharedInstance<EmbeddingService>
{
public:
    /**
     * @brief A service reading (and fetching into) @p modelFolder from the hub at @p hubUrl.
     * Partial files an interrupted download left in the folder are removed.
     */
    EmbeddingService(QString modelFolder, QString hubUrl, QString repository = QString::fromLatin1(RAGRepository));
    ~EmbeddingService() override;

    static constexpr const char *RAGRepository = "FacebookAI/xlm-roberta-base";

    /** @brief The local copy of the hub repository under the data folder. */
    [[nodiscard]] static QString defaultModelFolder();
    /** @brief The hub address the shared service fetches from. */
    [[nodiscard]] QString hubUrl() const { return m_hubUrl; }
    /**
     * @brief The most bytes each model file may have: its size in the repository, half as much
     * again and a mebibyte (an endless or oversized answer of the hub is stopped there).
     */
    [[nodiscard]] static QHash<QString, qint64> fileSizeLimits();

    Result<std::vector<float>> embed(const QString &text) override;
    Result<std::vector<float>> embedUnlessStopped(const QString &text, const std::atomic_bool &stop) override;
    Result<QList<std::vector<float>>> embedBatch(const QStringList &texts) override;
    bool checkModelAvailable() override;
    bool checkModelAvailableUnlessStopped(const std::atomic_bool &stop) override;
    bool isLoaded() const override { return m_loaded.load(); }

    /**
     * @brief At quit: every wait for the model's load ends at once with an error of kind Cancelled,
     * and so does every later call; a load under way gives up at its next step (between the files,
     * between the weights) on its own thread, which nothing waits for.
     */
    void stopLoading();
    /** @brief Whether the load's thread is still at work (a stopped load may be, inside a file's parse). */
    [[nodiscard]] bool isLoadRunning() const;

    /** @brief The model's download from the hub, for the knowledge base's status bar. */
    [[nodiscard]] EmbeddingModelDownload &modelDownload() { return m_download; }

    /** @brief Number of loads started (tests check that concurrent first calls share one). */
    [[nodiscard]] int loadAttempts() const { return m_loadAttempts.load(); }

private:
    friend class SharedInstance<EmbeddingService>;
    static EmbeddingService *makeShared();

    /** The loaded model; starts the load or waits for the one under way, giving up once @p stop is set. */
    [[nodiscard]] Result<const XlmRobertaModel *> modelBundle(const std::atomic_bool *stop);
    /** The load itself, on the loader thread. */
    void load();
    Result<std::vector<float>> embedWith(const QString &text, const std::atomic_bool *stop);

    QString m_folder;
    QString m_hubUrl;
    QString m_repository;
    mutable std::mutex m_loadMutex;
    std::condition_variable m_loadEnded;
    std::thread m_loader;
    bool m_loadRunning = false;           // under m_loadMutex
    quint64 m_loadsEnded = 0;             // under m_loadMutex
    std::optional<Error> m_loadFailure;   // the last load's, under m_loadMutex
    std::atomic_bool m_stopping{false};
    std::mutex m_runMutex;
    std::unique_ptr<XlmRobertaModel> m_model;  // set once, under m_loadMutex
    std::atomic<bool> m_loaded{false};
    std::atomic<int> m_loadAttempts{0};
    EmbeddingModelDownload m_download;
};
