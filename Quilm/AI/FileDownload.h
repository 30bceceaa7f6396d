#pragma once

#include "AtomicFile.h"
#include "Result.h"

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

/**
 * @brief One model file from the model hub to its place on disk. The body streams into a temporary
 * file beside the destination, which replaces the destination only when the transfer is complete
 * and the file is the one asked for: HTTP status 200, not a web page, as many bytes as announced,
 * the file format's magic at its start and, where the hub names one, the SHA-256 it names. A sign-in
 * or error page, a wrong file, a cut or stalled transfer or a cancellation leaves nothing behind.
 * Lives on the GUI thread.
 */
class FileDownload : public QObject
{
    Q_OBJECT

public:
    using ProgressHandler = std::function<void(qint64 received, qint64 total)>;
    using CompletionHandler = std::function<void(const Result<void> &)>;

    /** @brief A download of @p url to @p destination whose file must start with @p magic (none: any start). */
    FileDownload(QUrl url, QString destination, QByteArray magic = {}, QObject *parent = nullptr);
    ~FileDownload() override;

    /** @brief Starts the transfer; @p onComplete runs exactly once, also after cancel(). */
    void start(ProgressHandler onProgress, CompletionHandler onComplete);
    /** @brief Stops the transfer; completes with an error of kind Cancelled. */
    void cancel();
    /** @brief The longest wait for more data before the transfer counts as stalled; set before start(). */
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }

    /** @brief The longest the whole transfer may take. */
    static constexpr int totalTimeoutMs = 3600 * 1000;
    /** @brief The longest wait for more data: bundle value "DownloadStallSeconds", else five minutes. */
    [[nodiscard]] static int defaultStallTimeoutMs();

    /** @brief First bytes of a GGUF file (llama.cpp's models). */
    [[nodiscard]] static QByteArray ggufMagic() { return QByteArrayLiteral("GGUF"); }
    /** @brief First bytes of a ggml file as whisper.cpp loads it: the 32-bit magic 0x67676d6c, little-endian. */
    [[nodiscard]] static QByteArray whisperMagic() { return QByteArrayLiteral("lmgg"); }

    /**
     * @brief The SHA-256 a hub answer names for its file (lower-case hex), or empty: the
     * "X-Linked-Etag" of the hub's large files, or an "ETag" that is a strong SHA-256.
     */
    [[nodiscard]] static QByteArray announcedSha256(const QByteArray &linkedEtag, const QByteArray &etag);

    /**
     * @brief What a model row shows for @p error: a string-table key for the failures named here
     * ("download_error_server|503" for a key whose "%1" is the value after the bar), else its message.
     */
    [[nodiscard]] static QString rowText(const Error &error);

    [[nodiscard]] static Error cancelledError();
    /** @brief Another download is running; this one was not started. */
    [[nodiscard]] static Error busyError();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void noteAnnouncedHash();
    void fail(Error error);
    void complete(const Result<void> &result);

    QUrl m_url;
    QString m_destination;
    QByteArray m_magic;
    QByteArray m_head; ///< the first bytes, until the magic could be checked
    QByteArray m_expectedSha256;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    std::unique_ptr<AtomicFile> m_file;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_totalTimer;
    QTimer m_stallTimer;
    int m_stallTimeoutMs = defaultStallTimeoutMs();
    ProgressHandler m_onProgress;
    CompletionHandler m_onComplete;
    std::optional<Error> m_failure; ///< why the transfer was stopped early
    qint64 m_received = 0;
    bool m_cancelled = false;
    bool m_done = false;
};
