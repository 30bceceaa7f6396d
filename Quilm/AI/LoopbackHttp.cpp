#include "LoopbackHttp.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace LoopbackHttp {

Response request(const QByteArray &method, const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                 const QByteArray &body, int timeoutMs)
{
    // A manager of its own: the exchanges run on pool threads that come and go, and a manager
    // belongs to the thread that made it. Loopback only, so a desktop proxy must not apply.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkAccessManager *network = &manager;

    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setTransferTimeout(timeoutMs);
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);

    QNetworkReply *reply = method == "POST" ? network->post(req, body) : network->get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer time-out restarts on every byte; this bounds the whole exchange.
    QTimer overall;
    overall.setSingleShot(true);
    QObject::connect(&overall, &QTimer::timeout, reply, [reply] { reply->abort(); });
    overall.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec();

    Response out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        out.transportOk = true;
        out.status = status.toInt();
        out.body = reply->readAll();
    } else {
        // The transfer time-out ends the reply as cancelled, as the overall bound's abort does.
        out.timedOut = !overall.isActive() || reply->error() == QNetworkReply::OperationCanceledError
                       || reply->error() == QNetworkReply::TimeoutError;
        out.transportError = overall.isActive() ? reply->errorString() : QStringLiteral("The request timed out.");
    }
    delete reply;
    return out;
}

} // namespace LoopbackHttp
