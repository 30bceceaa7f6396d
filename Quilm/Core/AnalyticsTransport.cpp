#include "AnalyticsTransport.h"

#include "AppLogger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

AnalyticsTransport::AnalyticsTransport(QObject *parent)
    : QObject(parent)
{
}

void AnalyticsTransport::post(const QString &service, const QUrl &url, const QByteArray &body,
                              const QByteArray &contentType, const Headers &headers,
                              std::function<void(const QByteArray &)> onSuccess, Failure onFailure, WhenBusy whenBusy)
{
    Request request{service, url, body, contentType, headers, std::move(onSuccess), std::move(onFailure)};
    if (m_inFlight >= maxInFlight) {
        if (whenBusy == WhenBusy::wait) {
            m_waiting.append(std::move(request));
            return;
        }
        qCWarning(AppLogger::general).noquote() << "❌ Analytics:" << service << "request dropped, too many in flight";
        if (request.onFailure)
            request.onFailure(0);
        return;
    }
    send(std::move(request));
}

void AnalyticsTransport::send(Request request)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest http(request.url);
    http.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    http.setTransferTimeout(timeoutMs);
    for (const auto &[name, value] : std::as_const(request.headers))
        http.setRawHeader(name, value);
    ++m_inFlight;
    QNetworkReply *reply = m_network->post(http, request.body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, service = request.service, onSuccess = std::move(request.onSuccess),
                                                    onFailure = std::move(request.onFailure)] {
        --m_inFlight;
        reply->deleteLater();
        // A request that waited for a place goes now.
        if (!m_waiting.isEmpty() && m_inFlight < maxInFlight)
            send(m_waiting.takeFirst());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status >= 300) {
            qCWarning(AppLogger::general).noquote()
                << "❌ Analytics:" << service << "request failed: HTTP" << status << "-" << reply->errorString();
            if (onFailure)
                onFailure(status);
            return;
        }
        if (onSuccess)
            onSuccess(reply->readAll());
    });
}
