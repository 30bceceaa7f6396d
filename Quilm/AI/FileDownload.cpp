#include "FileDownload.h"

#include "BundleInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

FileDownload::FileDownload(QUrl url, QString destination, QByteArray magic, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_destination(std::move(destination))
    , m_magic(std::move(magic))
{
    m_totalTimer.setSingleShot(true);
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
        fail(Error{Error::Kind::Network, QStringLiteral("timeout"), QStringLiteral("The download took too long")});
    });
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        fail(Error{Error::Kind::Network, QStringLiteral("stalled"), QStringLiteral("The download stopped receiving data")});
    });
}

FileDownload::~FileDownload()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_file)
        m_file->cancel();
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
    return keys.value(error.code, error.message);
}

void FileDownload::start(ProgressHandler onProgress, CompletionHandler onComplete)
{
    m_onProgress = std::move(onProgress);
    m_onComplete = std::move(onComplete);
    if (!m_url.isValid() || (m_url.scheme() != QLatin1String("https") && m_url.scheme() != QLatin1String("http"))) {
        complete(Error{Error::Kind::InvalidInput, QStringLiteral("invalidUrl"), QStringLiteral("Invalid download address")});
        return;
    }
    QDir().mkpath(QFileInfo(m_destination).absolutePath());
    m_file = std::make_unique<AtomicFile>(m_destination);
    if (Result<void> opened = m_file->open(); !opened) {
        complete(Error{Error::Kind::Io, QStringLiteral("writeFailed"), opened.error().message});
        return;
    }
    m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_url);
    // Each redirect is looked at: the hub names the file's SHA-256 on the answer that redirects.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &FileDownload::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &FileDownload::onFinished);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
        noteAnnouncedHash();
        // never from an encrypted address to a plain one
        if (m_reply->url().scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            fail(Error{Error::Kind::Network, QStringLiteral("insecureRedirect"), QStringLiteral("Insecure redirect")});
            return;
        }
        Q_EMIT m_reply->redirectAllowed();
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (m_onProgress && !m_done && !m_failure)
            m_onProgress(received, total);
    });
    m_totalTimer.start(totalTimeoutMs);
    m_stallTimer.start(m_stallTimeoutMs);
}

void FileDownload::cancel()
{
    if (m_done)
        return;
    m_cancelled = true;
    if (m_reply)
        m_reply->abort(); // finishes the reply, which completes us
    else
        complete(cancelledError());
}

void FileDownload::fail(Error error)
{
    if (m_done || m_failure)
        return;
    m_failure = std::move(error);
    m_stallTimer.stop();
    if (m_reply)
        m_reply->abort(); // finishes the reply, which completes us with the failure
    else
        complete(*m_failure);
}

void FileDownload::noteAnnouncedHash()
{
    // X-Linked-Etag wherever it comes; a plain ETag only from the hub itself, before any redirect
    // to a storage service whose tags mean something else.
    const bool fromHub = m_reply->url() == m_url;
    const QByteArray sha = announcedSha256(m_reply->rawHeader("X-Linked-Etag"), fromHub ? m_reply->rawHeader("ETag") : QByteArray());
    if (!sha.isEmpty())
        m_expectedSha256 = sha;
}

void FileDownload::onMetaData()
{
    if (!m_reply || m_failure)
        return;
    m_stallTimer.start(m_stallTimeoutMs);
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    noteAnnouncedHash();
    // A captive portal's or the hub's sign-in page answers 200 too; no model file is a web page.
    const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString().trimmed().toLower();
    if (type.startsWith(QLatin1String("text/html")) || type.startsWith(QLatin1String("application/xhtml")))
        fail(Error{Error::Kind::InvalidInput, QStringLiteral("webPage"), QStringLiteral("The hub answered with a web page, not the model file")});
}

void FileDownload::onReadyRead()
{
    // Only a successful answer is written; an error page is read and dropped.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = m_reply->readAll();
    if (status != 200 || m_failure || m_cancelled)
        return;
    m_stallTimer.start(m_stallTimeoutMs);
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

void FileDownload::onFinished()
{
    m_totalTimer.stop();
    m_stallTimer.stop();
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const QNetworkReply::NetworkError networkError = m_reply->error();
    const QString networkMessage = m_reply->errorString();
    m_reply->deleteLater();
    m_reply = nullptr;

    if (m_cancelled) {
        complete(cancelledError());
    } else if (m_failure) {
        complete(*m_failure);
    } else if (status != 0 && status != 200) {
        complete(Error{Error::Kind::Network, QStringLiteral("httpStatus"), QStringLiteral("HTTP %1").arg(status)});
    } else if ((status == 200 && announced.isValid() && announced.toLongLong() != m_received)
               || (networkError == QNetworkReply::NoError && m_received == 0)) {
        // a body cut short, whether the connection closed cleanly or not
        complete(Error{Error::Kind::Network, QStringLiteral("incomplete"),
                       QStringLiteral("Incomplete download: %1 of %2 bytes").arg(m_received).arg(announced.toLongLong())});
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

void FileDownload::complete(const Result<void> &result)
{
    if (m_done)
        return;
    m_done = true;
    m_totalTimer.stop();
    m_stallTimer.stop();
    if (!result.ok() && m_file) {
        m_file->cancel();
        m_file.reset();
    }
    if (m_onComplete)
        m_onComplete(result);
}
