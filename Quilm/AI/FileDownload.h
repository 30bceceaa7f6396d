#pragma once

#include "Result.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

class QThread;
class FileDownloadTransfer;

/**
 * @brief One model file from the model hub to its place on disk. The body streams into a temporary
 * file beside the destination, which replaces the destination only when the transfer is complete
 * and the file is the one asked for: HTTP status 200, not a web page, as many bytes as announced,
 * the file format's magic at its start and, where the hub names one, the SHA-256 it names. A sign-in
 * or error page, a wrong file, a cut or stalled transfer or a cancellation leaves nothing behind.
 * A body may not grow past the file's size (the size limit set, the length the hub or the server
 * announces, whichever is smallest): an endless or oversized answer is stopped there.
 *
 * The object lives on the GUI thread; the transfer runs on a thread of its own and reads through a
 * bounded buffer, so a fast line neither holds up the window nor fills the memory. The handlers
 * are called on the GUI thread.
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
    /** @brief The most bytes the file may have (0: no limit of our own); set before start(). */
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    /** @brief Whether the transfer has not completed yet. */
    [[nodiscard]] bool isRunning() const { return m_started && !m_done; }

    /**
     * @brief The limit for a file of about @p expectedBytes (a catalogue's size, which may be
     * rounded): half as much again and a mebibyte. 0 for an unknown size.
     */
    [[nodiscard]] static qint64 sizeLimitFor(qint64 expectedBytes);
    /** @brief The most bytes the transfer holds in memory at a time. */
    static constexpr qint64 readBufferBytes = 1024 * 1024;
    /**
     * @brief Removes the partial files that downloads of an earlier run left in @p folder (the
     * run was killed, or quit before it could remove them): the hidden temporary files named
     * "." + a file name ending in one of @p suffixes + "." + six characters. Finished files and
     * anything else are not touched. Returns the count.
     */
    static int removeLeftovers(const QString &folder, const QStringList &suffixes);
    /** @brief Transfers whose thread still runs (their partial file not yet removed or in place). */
    [[nodiscard]] static int runningCount();
    /** @brief Cancels every download of the process (the quit). GUI thread. */
    static void cancelAll();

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
    /** @brief The body grew past @p limit bytes, more than the file can be. */
    [[nodiscard]] static Error tooLargeError(qint64 limit);
    /** @brief Another download is running; this one was not started. */
    [[nodiscard]] static Error busyError();

private:
    friend class FileDownloadTransfer;
    void complete(const Result<void> &result);
    void stopTransfer();

    QUrl m_url;
    QString m_destination;
    QByteArray m_magic;
    int m_stallTimeoutMs = defaultStallTimeoutMs();
    qint64 m_sizeLimit = 0;
    ProgressHandler m_onProgress;
    CompletionHandler m_onComplete;
    QThread *m_thread = nullptr;
    FileDownloadTransfer *m_transfer = nullptr; ///< lives on m_thread
    bool m_started = false;
    bool m_done = false;
};
