#pragma once

#include "AtomicFile.h"
#include "Result.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

/**
 * @brief One file from the model hub to its place on disk. The body streams into a temporary file
 * beside the destination, which replaces the destination only when the transfer is complete: HTTP
 * status 200 and as many bytes as announced. An error page, a cut transfer or a cancellation
 * leaves nothing behind. Lives on the GUI thread.
 */
class FileDownload : public QObject
{
    Q_OBJECT

public:
    using ProgressHandler = std::function<void(qint64 received, qint64 total)>;
    using CompletionHandler = std::function<void(const Result<void> &)>;

    FileDownload(QUrl url, QString destination, QObject *parent = nullptr);
    ~FileDownload() override;

    /** @brief Starts the transfer; @p onComplete runs exactly once, also after cancel(). */
    void start(ProgressHandler onProgress, CompletionHandler onComplete);
    /** @brief Stops the transfer; completes with an error of kind Cancelled. */
    void cancel();

    /** @brief The longest wait for more data, and the longest the whole transfer may take. */
    static constexpr int stallTimeoutMs = 300 * 1000;
    static constexpr int totalTimeoutMs = 3600 * 1000;

    [[nodiscard]] static Error cancelledError();

private:
    void onReadyRead();
    void onFinished();
    void complete(const Result<void> &result);

    QUrl m_url;
    QString m_destination;
    std::unique_ptr<AtomicFile> m_file;
    Error m_writeError;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_totalTimer;
    ProgressHandler m_onProgress;
    CompletionHandler m_onComplete;
    qint64 m_received = 0;
    bool m_cancelled = false;
    bool m_writeFailed = false;
    bool m_done = false;
};
