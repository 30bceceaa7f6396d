#include "FileDownload.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

FileDownload::FileDownload(QUrl url, QString destination, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_destination(std::move(destination))
{
    m_totalTimer.setSingleShot(true);
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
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

Error FileDownload::cancelledError()
{
    return {Error::Kind::Cancelled, QStringLiteral("cancelled"), QStringLiteral("Download cancelled")};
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
    request.setTransferTimeout(stallTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &FileDownload::onFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (m_onProgress && !m_done)
            m_onProgress(received, total);
    });
    m_totalTimer.start(totalTimeoutMs);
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

void FileDownload::onReadyRead()
{
    // Only a successful answer is written; an error page is read and dropped.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = m_reply->readAll();
    if (status != 200 || m_writeFailed)
        return;
    if (Result<void> written = m_file->append(chunk); !written) {
        m_writeError = written.error();
        m_writeFailed = true;
        m_reply->abort();
        return;
    }
    m_received += chunk.size();
}

void FileDownload::onFinished()
{
    m_totalTimer.stop();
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
    } else if (m_writeFailed) {
        complete(Error{Error::Kind::Io, QStringLiteral("writeFailed"), m_writeError.message});
    } else if (status != 0 && status != 200) {
        complete(Error{Error::Kind::Network, QStringLiteral("httpStatus"), QStringLiteral("HTTP %1").arg(status)});
    } else if (networkError != QNetworkReply::NoError) {
        complete(Error{Error::Kind::Network, QStringLiteral("transport"), networkMessage});
    } else if ((announced.isValid() && announced.toLongLong() != m_received) || m_received == 0) {
        complete(Error{Error::Kind::Network, QStringLiteral("incomplete"),
                       QStringLiteral("Incomplete download: %1 of %2 bytes").arg(m_received).arg(announced.toLongLong())});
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
    if (!result.ok() && m_file) {
        m_file->cancel();
        m_file.reset();
    }
    if (m_onComplete)
        m_onComplete(result);
}
