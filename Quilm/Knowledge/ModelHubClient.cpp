#include "ModelHubClient.h"

#include "AtomicFile.h"

#include "AppLogger.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace {
std::atomic<bool> g_aborted{false};
}

void ModelHubClient::abortAll()
{
    g_aborted = true;
}

ModelHubClient::ModelHubClient(QString hubUrl)
    : m_hubUrl(std::move(hubUrl))
{
    while (m_hubUrl.endsWith(QLatin1Char('/')))
        m_hubUrl.chop(1);
}

Result<void> ModelHubClient::ensureFiles(const QString &repository, const QStringList &files, const QString &folder,
                                         const Progress &progress) const
{
    if (!QDir().mkpath(folder))
        return Error{Error::Kind::Io, QStringLiteral("hub.folder"), QStringLiteral("Cannot create %1").arg(folder)};
    for (const QString &file : files) {
        const QString target = QDir(folder).filePath(file);
        if (QFileInfo(target).isFile())
            continue;
        if (Result<void> fetched = download(repository, file, target, progress); !fetched)
            return fetched;
    }
    return {};
}

Result<void> ModelHubClient::download(const QString &repository, const QString &file, const QString &target,
                                      const Progress &progress) const
{
    const QUrl url(QStringLiteral("%1/%2/resolve/main/%3").arg(m_hubUrl, repository, file));
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return Error{Error::Kind::InvalidInput, QStringLiteral("hub.url"), QStringLiteral("Invalid model hub address")};
    qCInfo(AppLogger::general()).noquote() << QStringLiteral("Downloading %1 of %2").arg(file, repository);

    AtomicFile out(target);
    if (Result<void> opened = out.open(); !opened)
        return Error{Error::Kind::Io, QStringLiteral("hub.write"), opened.error().message};

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(60000);
    if (progress)
        progress(file, 0, -1);
    QNetworkReply *reply = network.get(request);
    if (progress)
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&progress, &file, reply](qint64 received, qint64 total) {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                progress(file, received, total > 0 ? total : -1);
        });
    Result<void> written;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 || !written)
            return;  // an error page is never written as a model file
        written = out.append(reply->readAll());
        if (!written)
            reply->abort();  // a full disk: the rest of the file has nowhere to go
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer abortCheck;
    QObject::connect(&abortCheck, &QTimer::timeout, reply, [reply] {
        if (g_aborted)
            reply->abort();
    });
    abortCheck.start(200);
    if (g_aborted)
        reply->abort();
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200 && written)
        written = out.append(reply->readAll());
    const QString networkError = reply->errorString();
    const bool networkFailed = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();

    // A write that failed is the reason, whatever the aborted transfer reports; nothing is kept.
    if (!written) {
        out.cancel();
        return Error{Error::Kind::Io, QStringLiteral("hub.write"), written.error().message};
    }
    if (networkFailed || status != 200) {
        out.cancel();
        return Error{Error::Kind::Network, QStringLiteral("hub.download"),
                     status > 0 ? QStringLiteral("Downloading %1 failed with HTTP %2").arg(file).arg(status)
                                : QStringLiteral("Downloading %1 failed: %2").arg(file, networkError)};
    }
    if (Result<void> committed = out.commit(); !committed)
        return Error{Error::Kind::Io, QStringLiteral("hub.write"), committed.error().message};
    return {};
}
