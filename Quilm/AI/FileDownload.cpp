#include "FileDownload.h"

#include "AtomicFile.h"
#include "BundleInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace {
std::atomic<int> g_running{0}; ///< transfers whose thread has not ended (their partial file not yet removed or renamed)
QList<QPointer<FileDownload>> g_live; ///< GUI thread only
}

/**
 * The transfer itself, on the download's own thread: the request, the checks, the temporary file.
 * It reports to its FileDownload by posting to the GUI thread; the FileDownload waits for this
 * thread before it goes, so a report never reaches a destroyed object.
 */
class FileDownloadTransfer : public QObject
{
public:
    FileDownloadTransfer(FileDownload *owner)
        : m_owner(owner)
        , m_url(owner->m_url)
        , m_destination(owner->m_destination)
        , m_magic(owner->m_magic)
        , m_stallTimeoutMs(owner->m_stallTimeoutMs)
        , m_sizeLimit(owner->m_sizeLimit)
    {
    }

    void start();
    void cancel();
    /** Ends the transfer without a report: the owner is going. */
    void shutDown();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void noteAnnouncedHeaders();
    void fail(Error error);
    void complete(const Result<void> &result);
    /** The most bytes the body may have: the smallest of the limits known so far, -1 for none. */
    [[nodiscard]] qint64 limit() const;

    FileDownload *m_owner;
    QUrl m_url;
    QString m_destination;
    QByteArray m_magic;
    int m_stallTimeoutMs;
    qint64 m_sizeLimit;
    QByteArray m_head; ///< the first bytes, until the magic could be checked
    QByteArray m_expectedSha256;
    qint64 m_linkedSize = -1; ///< the size the hub names for its file (X-Linked-Size)
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    std::unique_ptr<AtomicFile> m_file;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_totalTimer = nullptr;
    QTimer *m_stallTimer = nullptr;
    QElapsedTimer m_sinceProgress;
    QTimer *m_progressTimer = nullptr; ///< posts the last report that the rate limit held back
    qint64 m_progressReceived = 0;
    qint64 m_progressTotal = -1;
    std::optional<Error> m_failure; ///< why the transfer was stopped early
    qint64 m_received = 0;
    bool m_cancelled = false;
    bool m_done = false;
};

void FileDownloadTransfer::start()
{
    m_totalTimer = new QTimer(this);
    m_totalTimer->setSingleShot(true);
    QObject::connect(m_totalTimer, &QTimer::timeout, this, [this] {
        fail(Error{Error::Kind::Network, QStringLiteral("timeout"), QStringLiteral("The download took too long")});
    });
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    QObject::connect(m_stallTimer, &QTimer::timeout, this, [this] {
        fail(Error{Error::Kind::Network, QStringLiteral("stalled"), QStringLiteral("The download stopped receiving data")});
    });
    QDir().mkpath(QFileInfo(m_destination).absolutePath());
    m_file = std::make_unique<AtomicFile>(m_destination);
    if (Result<void> opened = m_file->open(); !opened) {
        complete(Error{Error::Kind::Io, QStringLiteral("writeFailed"), opened.error().message});
        return;
    }
    if (m_cancelled) {
        complete(FileDownload::cancelledError());
        return;
    }
    m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_url);
    // Each redirect is looked at: the hub names the file's SHA-256 and size on the answer that redirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    m_reply = m_network->get(request);
    // The network layer stops reading from the line while this much waits to be written.
    m_reply->setReadBufferSize(FileDownload::readBufferBytes);
    QObject::connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { onMetaData(); });
    QObject::connect(m_reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
    QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    QObject::connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
        noteAnnouncedHeaders();
        // never from an encrypted address to a plain one
        if (m_reply->url().scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            fail(Error{Error::Kind::Network, QStringLiteral("insecureRedirect"), QStringLiteral("Insecure redirect")});
            return;
        }
        Q_EMIT m_reply->redirectAllowed();
    });
    const auto postProgress = [this] {
        if (m_done || m_failure || m_cancelled)
            return;
        m_sinceProgress.start();
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, received = m_progressReceived, total = m_progressTotal] {
            if (owner->m_onProgress && !owner->m_done)
                owner->m_onProgress(received, total);
        }, Qt::QueuedConnection);
    };
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    QObject::connect(m_progressTimer, &QTimer::timeout, this, postProgress);
    QObject::connect(m_reply, &QNetworkReply::downloadProgress, this, [this, postProgress](qint64 received, qint64 total) {
        if (m_done || m_failure || m_cancelled)
            return;
        m_progressReceived = received;
        m_progressTotal = total;
        // A few reports a second are enough for a progress bar; each one is a GUI-thread event. One
        // held back is posted when its time comes: the last bytes before a stall must show too.
        if (m_sinceProgress.isValid() && m_sinceProgress.elapsed() < 100 && received != total) {
            if (!m_progressTimer->isActive())
                m_progressTimer->start(int(std::max<qint64>(1, 100 - m_sinceProgress.elapsed())));
            return;
        }
        m_progressTimer->stop();
        postProgress();
    });
    m_totalTimer->start(FileDownload::totalTimeoutMs);
    m_stallTimer->start(m_stallTimeoutMs);
}

void FileDownloadTransfer::cancel()
{
    if (m_done)
        return;
    m_cancelled = true;
    if (m_reply)
        m_reply->abort(); // finishes the reply, which completes us
    else if (m_file)
        complete(FileDownload::cancelledError());
}

void FileDownloadTransfer::shutDown()
{
    m_done = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_file) {
        m_file->cancel();
        m_file.reset();
    }
    if (m_totalTimer)
        m_totalTimer->stop();
    if (m_stallTimer)
        m_stallTimer->stop();
}

void FileDownloadTransfer::fail(Error error)
{
    if (m_done || m_failure)
        return;
    m_failure = std::move(error);
    m_stallTimer->stop();
    if (m_reply)
        m_reply->abort(); // finishes the reply, which completes us with the failure
    else
        complete(*m_failure);
}

qint64 FileDownloadTransfer::limit() const
{
    qint64 most = m_sizeLimit > 0 ? m_sizeLimit : -1;
    const auto narrow = [&most](qint64 bytes) {
        if (bytes >= 0 && (most < 0 || bytes < most))
            most = bytes;
    };
    narrow(m_linkedSize);
    if (m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            narrow(announced.toLongLong());
    }
    return most;
}

void FileDownloadTransfer::noteAnnouncedHeaders()
{
    // X-Linked-Etag and X-Linked-Size wherever they come; a plain ETag only from the hub itself,
    // before any redirect to a storage service whose tags mean something else.
    const bool fromHub = m_reply->url() == m_url;
    const QByteArray sha = FileDownload::announcedSha256(m_reply->rawHeader("X-Linked-Etag"), fromHub ? m_reply->rawHeader("ETag") : QByteArray());
    if (!sha.isEmpty())
        m_expectedSha256 = sha;
    bool ok = false;
    const qint64 linkedSize = m_reply->rawHeader("X-Linked-Size").trimmed().toLongLong(&ok);
    if (ok && linkedSize >= 0)
        m_linkedSize = linkedSize;
}

void FileDownloadTransfer::onMetaData()
{
    if (!m_reply || m_failure)
        return;
    m_stallTimer->start(m_stallTimeoutMs);
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    noteAnnouncedHeaders();
    // A captive portal's or the hub's sign-in page answers 200 too; no model file is a web page.
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed().toLower();
    if (type.startsWith(QLatin1String("text/html")) || type.startsWith(QLatin1String("application/xhtml"))) {
        fail(Error{Error::Kind::InvalidInput, QStringLiteral("webPage"), QStringLiteral("The hub answered with a web page, not the model file")});
        return;
    }
    // An announced length past what the file can be is refused before a byte is written.
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 most = m_sizeLimit > 0 ? m_sizeLimit : -1;
    if (announced.isValid() && most >= 0 && announced.toLongLong() > most) {
        // Failed at once; the reply is aborted just after, not from inside its own header
        // handling, which an abort there upsets.
        m_failure = FileDownload::tooLargeError(most);
        m_stallTimer->stop();
        QMetaObject::invokeMethod(this, [this] {
            if (m_reply && !m_reply->isFinished())
                m_reply->abort();
        }, Qt::QueuedConnection);
    }
}

void FileDownloadTransfer::onReadyRead()
{
    // Only a successful answer is written; an error page is read and dropped.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = m_reply->readAll();
    if (status != 200 || m_failure || m_cancelled || m_done)
        return;
    m_stallTimer->start(m_stallTimeoutMs);
    // An endless body, or one longer than the file it stands for, stops at the limit.
    if (const qint64 most = limit(); most >= 0 && m_received + chunk.size() > most) {
        fail(FileDownload::tooLargeError(most));
        return;
    }
    if (m_head.size() < m_magic.size()) {
        m_head += chunk.left(m_magic.size() - m_head.size());
        if (!m_magic.startsWith(m_head)) {
            fail(Error{Error::Kind::InvalidInput, QStringLiteral("notModel"), QStringLiteral("The downloaded file is not a model file")});
            return;
        }
    }
    m_hash.addData(chunk);
    if (Result<void> written = m_file->append(chunk); !written) {
        fail(Error{Error::Kind::Io, QStringLiteral("writeFailed"), written.error().message});
        return;
    }
    m_received += chunk.size();
}

void FileDownloadTransfer::onFinished()
{
    if (m_done)
        return;
    m_totalTimer->stop();
    m_stallTimer->stop();
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const QNetworkReply::NetworkError networkError = m_reply->error();
    const QString networkMessage = m_reply->errorString();
    m_reply->deleteLater();
    m_reply = nullptr;

    if (m_cancelled) {
        complete(FileDownload::cancelledError());
    } else if (m_failure) {
        complete(*m_failure);
    } else if (status != 0 && status != 200) {
        complete(Error{Error::Kind::Network, QStringLiteral("httpStatus"), QStringLiteral("HTTP %1").arg(status)});
    } else if ((status == 200 && announced.isValid() && announced.toLongLong() != m_received)
               || (status == 200 && m_linkedSize >= 0 && m_linkedSize != m_received)
               || (networkError == QNetworkReply::NoError && m_received == 0)) {
        // a body cut short, whether the connection closed cleanly or not
        const qint64 expected = announced.isValid() ? announced.toLongLong() : m_linkedSize;
        complete(Error{Error::Kind::Network, QStringLiteral("incomplete"),
                       QStringLiteral("Incomplete download: %1 of %2 bytes").arg(m_received).arg(expected)});
    } else if (networkError != QNetworkReply::NoError) {
        complete(Error{Error::Kind::Network, QStringLiteral("transport"), networkMessage});
    } else if (m_head != m_magic) {
        complete(Error{Error::Kind::InvalidInput, QStringLiteral("notModel"), QStringLiteral("The downloaded file is not a model file")});
    } else if (!m_expectedSha256.isEmpty() && m_hash.result().toHex() != m_expectedSha256) {
        complete(Error{Error::Kind::InvalidInput, QStringLiteral("checksum"),
                       QStringLiteral("The downloaded file does not match the hub's checksum")});
    } else if (Result<void> committed = m_file->commit(); !committed) {
        complete(Error{Error::Kind::Io, QStringLiteral("writeFailed"), committed.error().message});
    } else {
        m_file.reset();
        complete({});
    }
}

void FileDownloadTransfer::complete(const Result<void> &result)
{
    if (m_done)
        return;
    m_done = true;
    m_totalTimer->stop();
    m_stallTimer->stop();
    // The partial file goes before the owner hears of the end.
    if (!result.ok() && m_file) {
        m_file->cancel();
        m_file.reset();
    }
    QMetaObject::invokeMethod(m_owner, [owner = m_owner, result] { owner->complete(result); }, Qt::QueuedConnection);
}

FileDownload::FileDownload(QUrl url, QString destination, QByteArray magic, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_destination(std::move(destination))
    , m_magic(std::move(magic))
{
    g_live.append(this);
}

FileDownload::~FileDownload()
{
    g_live.removeAll(this);
    g_live.removeAll(nullptr);
    if (m_thread && m_thread->isRunning()) {
        // The partial file is removed on the transfer's thread before we go.
        FileDownloadTransfer *transfer = m_transfer;
        QMetaObject::invokeMethod(m_transfer, [transfer] { transfer->shutDown(); }, Qt::BlockingQueuedConnection);
    }
    stopTransfer();
}

void FileDownload::stopTransfer()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    delete m_thread; // its finished() deleted the transfer on the thread
    m_thread = nullptr;
    m_transfer = nullptr;
}

int FileDownload::defaultStallTimeoutMs()
{
    bool ok = false;
    const int seconds = BundleInfo::value(QStringLiteral("DownloadStallSeconds")).toInt(&ok);
    return ok && seconds > 0 ? seconds * 1000 : 300 * 1000;
}

Error FileDownload::cancelledError()
{
    return {Error::Kind::Cancelled, QStringLiteral("cancelled"), QStringLiteral("Download cancelled")};
}

Error FileDownload::busyError()
{
    return {Error::Kind::Unavailable, QStringLiteral("busy"), QStringLiteral("Another model is being downloaded")};
}

QByteArray FileDownload::announcedSha256(const QByteArray &linkedEtag, const QByteArray &etag)
{
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const auto strong = [](QByteArray value) -> QByteArray {
        value = value.trimmed();
        if (value.startsWith("W/"))
            return {}; // a weak tag names no exact bytes
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    };
    for (const QByteArray &candidate : {strong(linkedEtag), strong(etag)}) {
        if (sha256.match(QString::fromLatin1(candidate)).hasMatch())
            return candidate.toLower();
    }
    return {};
}

QString FileDownload::rowText(const Error &error)
{
    static const QHash<QString, QString> keys{
        {QStringLiteral("webPage"), QStringLiteral("download_error_web_page")},
        {QStringLiteral("notModel"), QStringLiteral("download_error_not_model")},
        {QStringLiteral("checksum"), QStringLiteral("download_error_checksum")},
        {QStringLiteral("incomplete"), QStringLiteral("download_error_incomplete")},
        {QStringLiteral("stalled"), QStringLiteral("download_error_stalled")},
        {QStringLiteral("tooLarge"), QStringLiteral("download_error_too_large")},
        {QStringLiteral("busy"), QStringLiteral("download_error_busy")},
        {QStringLiteral("timeout"), QStringLiteral("download_error_network")},
        {QStringLiteral("transport"), QStringLiteral("download_error_network")},
        {QStringLiteral("insecureRedirect"), QStringLiteral("download_error_network")},
    };
    if (error.code == QLatin1String("httpStatus")) {
        // "HTTP 404": the file is not there; any other status is the hub's refusal, named with its number.
        const int status = error.message.section(QLatin1Char(' '), 1, 1).toInt();
        if (status == 404 || status == 410)
            return QStringLiteral("download_error_not_found");
        return QStringLiteral("download_error_server|%1").arg(status);
    }
    // the file could not be written (a full or read-only disk); any other failure's own words are for the log
    if (error.code == QLatin1String("writeFailed"))
        return QStringLiteral("download_error_not_saved");
    return keys.value(error.code, QStringLiteral("download_error_unexpected"));
}

qint64 FileDownload::sizeLimitFor(qint64 expectedBytes)
{
    return expectedBytes > 0 ? expectedBytes + expectedBytes / 2 + 1024 * 1024 : 0;
}

Error FileDownload::tooLargeError(qint64 limit)
{
    return {Error::Kind::InvalidInput, QStringLiteral("tooLarge"),
            QStringLiteral("The download is larger than the model file can be (more than %1 bytes)").arg(limit)};
}

int FileDownload::runningCount()
{
    return g_running.load();
}

void FileDownload::cancelAll()
{
    const QList<QPointer<FileDownload>> live = g_live;
    for (const QPointer<FileDownload> &download : live) {
        if (download)
            download->cancel();
    }
}

int FileDownload::removeLeftovers(const QString &folder, const QStringList &suffixes)
{
    // AtomicFile's temporary files: "." + the file's name + "." + mkstemp's six characters.
    static const QRegularExpression partial(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{6}$"));
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        const QRegularExpressionMatch match = partial.match(entry.fileName());
        if (!match.hasMatch())
            continue;
        const QString name = match.captured(1);
        const bool ours = std::any_of(suffixes.begin(), suffixes.end(), [&name](const QString &suffix) {
            return name.endsWith(suffix) && name.size() >= suffix.size();
        });
        if (ours && QFile::remove(entry.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

void FileDownload::start(ProgressHandler onProgress, CompletionHandler onComplete)
{
    m_onProgress = std::move(onProgress);
    m_onComplete = std::move(onComplete);
    m_started = true;
    if (!m_url.isValid() || (m_url.scheme() != QLatin1String("https") && m_url.scheme() != QLatin1String("http"))) {
        complete(Error{Error::Kind::InvalidInput, QStringLiteral("invalidUrl"), QStringLiteral("Invalid download address")});
        return;
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("model download"));
    m_transfer = new FileDownloadTransfer(this);
    m_transfer->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_transfer, &QObject::deleteLater);
    // Counted until the thread has ended, that is until the partial file is gone or in place.
    ++g_running;
    connect(m_thread, &QThread::finished, m_thread, [] { --g_running; }, Qt::DirectConnection);
    connect(m_thread, &QThread::started, m_transfer, [transfer = m_transfer] { transfer->start(); });
    m_thread->start();
}

void FileDownload::cancel()
{
    if (m_done)
        return;
    if (!m_transfer) {
        complete(cancelledError());
        return;
    }
    FileDownloadTransfer *transfer = m_transfer;
    QMetaObject::invokeMethod(m_transfer, [transfer] { transfer->cancel(); }, Qt::QueuedConnection);
}

void FileDownload::complete(const Result<void> &result)
{
    if (m_done)
        return;
    m_done = true;
    stopTransfer();
    if (m_onComplete)
        m_onComplete(result);
}
