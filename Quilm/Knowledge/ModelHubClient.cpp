#include "ModelHubClient.h"

#include "AtomicFile.h"

#include "AppLogger.h"
#include "BundleInfo.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace {
std::atomic<bool> g_aborted{false};
std::atomic<int> g_running{0};
}

void ModelHubClient::abortAll()
{
    g_aborted = true;
}

bool ModelHubClient::isAnyRunning()
{
    return g_running > 0;
}

QString ModelHubClient::defaultHubUrl()
{
    const QString configured = BundleInfo::value(QStringLiteral("ModelHubURL"));
    return configured.isEmpty() ? QStringLiteral("https://huggingface.co") : configured;
}

ModelHubClient::ModelHubClient(QString hubUrl, int stallTimeoutMs)
    : m_hubUrl(std::move(hubUrl))
    , m_stallTimeoutMs(stallTimeoutMs)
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

    ++g_running;
    const auto ended = qScopeGuard([] { --g_running; });  // after the file below is renamed or removed
    AtomicFile out(target);
    if (Result<void> opened = out.open(); !opened)
        return Error{Error::Kind::Io, QStringLiteral("hub.write"), opened.error().message};

    QNetworkAccessManager network;
    qint64 written = 0;  // bytes of the file in the temporary file
    Result<void> writing;
    const qint64 ownLimit = m_sizeLimits.value(file, -1);
    qint64 linkedSize = -1;  // the size the hub names for its file (X-Linked-Size, on the answer or its redirect)
    if (progress)
        progress(file, 0, -1);
    for (;;) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        if (written > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(written) + '-');
        QNetworkReply *reply = network.get(request);
        // The network layer stops reading from the line while this much waits to be written.
        reply->setReadBufferSize(readBufferBytes);
        const auto noteLinkedSize = [&linkedSize, reply] {
            bool ok = false;
            const qint64 named = reply->rawHeader("X-Linked-Size").trimmed().toLongLong(&ok);
            if (ok && named >= 0)
                linkedSize = named;
        };
        QObject::connect(reply, &QNetworkReply::redirected, reply, noteLinkedSize);
        // Where this answer's body starts in the file, once its status says it is the file: the
        // whole file (200; a hub that ignored the range sends it from the start again) or the rest
        // asked for (206 from the written length). Never set for an error page.
        qint64 offset = -1;
        qint64 size = -1;  // the whole file's, when the answer tells it
        const auto isTheFile = [&]() -> bool {
            if (offset >= 0)
                return true;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (status == 206
                && reply->rawHeader("Content-Range").startsWith("bytes " + QByteArray::number(written) + '-')) {
                offset = written;
                size = length.isValid() ? offset + length.toLongLong() : -1;
            } else if (status == 200) {
                size = length.isValid() ? length.toLongLong() : -1;
                if (written > 0) {
                    out.cancel();
                    writing = out.open();
                    written = 0;
                    if (!writing)
                        return false;
                }
                offset = 0;
            }
            return offset >= 0;
        };
        // The most bytes the whole file may have: the smallest of its limit and the sizes announced.
        const auto mostBytes = [&]() -> qint64 {
            qint64 most = ownLimit;
            for (const qint64 bytes : {linkedSize, size}) {
                if (bytes >= 0 && (most < 0 || bytes < most))
                    most = bytes;
            }
            return most;
        };
        bool tooLarge = false;
        bool stalled = false;
        QTimer stall;
        stall.setSingleShot(true);
        QObject::connect(&stall, &QTimer::timeout, reply, [&stalled, reply] {
            stalled = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            stall.start(m_stallTimeoutMs);
            if (!writing)
                return;
            if (!isTheFile()) {
                if (!writing)
                    reply->abort();  // the file could not be started again
                return;  // an error page is never written as a model file
            }
            noteLinkedSize();
            // A length announced past the file's limit is refused before a byte is written.
            if (ownLimit >= 0 && size > ownLimit) {
                tooLarge = true;
                reply->abort();
                return;
            }
            const QByteArray bytes = reply->readAll();
            // An endless body, or one longer than the file it stands for, stops at the limit.
            if (const qint64 most = mostBytes(); most >= 0 && written + bytes.size() > most) {
                tooLarge = true;
                reply->abort();
                return;
            }
            writing = out.append(bytes);
            if (!writing) {
                reply->abort();  // a full disk: the rest of the file has nowhere to go
                return;
            }
            written += bytes.size();
            // What is on disk, at once: the reply's own progress signal is held back to one every
            // 100 ms, so a transfer that stops would go on showing less than came.
            if (progress)
                progress(file, written, size);
        });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer abortCheck;
        QObject::connect(&abortCheck, &QTimer::timeout, reply, [reply] {
            if (g_aborted)
                reply->abort();
        });
        abortCheck.start(200);
        stall.start(m_stallTimeoutMs);
        if (g_aborted)
            reply->abort();
        if (!reply->isFinished())
            loop.exec();
        stall.stop();
        const bool networkFailed = reply->error() != QNetworkReply::NoError;
        if (writing && isTheFile() && ownLimit >= 0 && size > ownLimit)
            tooLarge = true;
        if (!networkFailed && writing && !tooLarge && isTheFile()) {
            const QByteArray rest = reply->readAll();
            if (const qint64 most = mostBytes(); most >= 0 && written + rest.size() > most)
                tooLarge = true;
            else
                writing = out.append(rest);
            written += rest.size();
            if (progress && writing)
                progress(file, written, size);
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString networkError = reply->errorString();
        const bool answeredTheFile = offset >= 0;
        delete reply;

        // A write that failed is the reason, whatever the aborted transfer reports; nothing is kept.
        if (!writing) {
            out.cancel();
            return Error{Error::Kind::Io, QStringLiteral("hub.write"), writing.error().message};
        }
        if (g_aborted) {
            out.cancel();
            return Error{Error::Kind::Cancelled, QStringLiteral("hub.cancelled"), QStringLiteral("Downloading %1 was cancelled").arg(file)};
        }
        if (tooLarge) {
            out.cancel();
            return Error{Error::Kind::InvalidInput, QStringLiteral("hub.tooLarge"),
                         QStringLiteral("Downloading %1 stopped: the hub sent more than the file can be (%2 bytes)").arg(file).arg(mostBytes())};
        }
        if (stalled) {
            qCWarning(AppLogger::general()).noquote()
                << QStringLiteral("Downloading %1 stalled after %2 bytes; taking it up again").arg(file).arg(written);
            continue;
        }
        if (networkFailed || !answeredTheFile) {
            out.cancel();
            if (status > 0 && !answeredTheFile)
                return Error{Error::Kind::Network, QStringLiteral("hub.http"),
                             QStringLiteral("Downloading %1 failed with HTTP %2").arg(file).arg(status)};
            return Error{Error::Kind::Network, QStringLiteral("hub.network"), QStringLiteral("Downloading %1 failed: %2").arg(file, networkError)};
        }
        if (Result<void> committed = out.commit(); !committed)
            return Error{Error::Kind::Io, QStringLiteral("hub.write"), committed.error().message};
        return {};
    }
}
