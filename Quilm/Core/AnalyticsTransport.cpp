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
                              std::function<void(const QByteArray &)> onSuccess, std::function<void()> onFailure)
{
    if (m_inFlight >= maxInFlight) {
        qCWarning(AppLogger::general).noquote() << "❌ Analytics:" << service << "request dropped, too many in flight";
        if (onFailure)
            onFailure();
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(timeoutMs);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    ++m_inFlight;
    QNetworkReply *reply = m_network->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, service, onSuccess = std::move(onSuccess),
                                                    onFailure = std::move(onFailure)] {
        --m_inFlight;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status >= 300) {
            qCWarning(AppLogger::general).noquote()
                << "❌ Analytics:" << service << "request failed: HTTP" << status << "-" << reply->errorString();
            if (onFailure)
                onFailure();
            return;
        }
        if (onSuccess)
            onSuccess(reply->readAll());
    });
}
