#include "SentryClient.h"

#include "AnalyticsTransport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

namespace {

QString newId(int hexDigits)
{
    return QUuid::createUuid().toString(QUuid::Id128).left(hexDigits);
}

double epochSeconds(const QDateTime &time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0;
}

QString levelName(AnalyticsLevel level)
{
    switch (level) {
    case AnalyticsLevel::debug: return QStringLiteral("debug");
    case AnalyticsLevel::info: return QStringLiteral("info");
    case AnalyticsLevel::warning: return QStringLiteral("warning");
    case AnalyticsLevel::error: return QStringLiteral("error");
    case AnalyticsLevel::fatal: return QStringLiteral("fatal");
    }
    return QStringLiteral("info");
}

} // namespace

AnalyticsSpan::AnalyticsSpan(std::weak_ptr<SentryClient> client, QString name, QString operation, bool sampled)
    : m_client(std::move(client))
    , m_name(std::move(name))
    , m_operation(std::move(operation))
    , m_traceId(newId(32))
    , m_spanId(newId(16))
    , m_start(QDateTime::currentDateTimeUtc())
    , m_sampled(sampled)
{
}

void AnalyticsSpan::finish(SpanStatus status)
{
    if (m_finished)
        return;
    m_finished = true;
    if (!m_sampled)
        return;
    if (auto client = m_client.lock())
        client->sendTransaction(m_name, m_operation, m_traceId, m_spanId, m_start, status);
}

std::shared_ptr<SentryClient> SentryClient::create(AnalyticsTransport *transport, const QString &dsn, Options options)
{
    const QUrl url(dsn.trimmed(), QUrl::StrictMode);
    QString path = url.path();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = slash >= 0 ? path.mid(slash + 1) : QString();
    if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty() || project.isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return nullptr;
    QUrl envelope;
    envelope.setScheme(url.scheme());
    envelope.setHost(url.host());
    envelope.setPort(url.port());
    envelope.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    return std::shared_ptr<SentryClient>(new SentryClient(transport, envelope, url.userName().toUtf8(), std::move(options)));
}

SentryClient::SentryClient(AnalyticsTransport *transport, QUrl envelopeUrl, QByteArray publicKey, Options options)
    : m_transport(transport)
    , m_envelopeUrl(std::move(envelopeUrl))
    , m_publicKey(std::move(publicKey))
    , m_options(std::move(options))
{
}

void SentryClient::setUser(const std::optional<QString> &id, const std::optional<QString> &email)
{
    m_user = QJsonObject();
    if (id)
        m_user.insert(QStringLiteral("id"), *id);
    if (email)
        m_user.insert(QStringLiteral("email"), *email);
}

QJsonObject SentryClient::baseEvent(const QString &eventId, AnalyticsLevel level) const
{
    QJsonObject event {
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), epochSeconds(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), levelName(level)},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("release"), QStringLiteral("quilm@") + QCoreApplication::applicationVersion()},
        {QStringLiteral("sdk"), QJsonObject {{QStringLiteral("name"), QStringLiteral("quilm.qt")},
                                             {QStringLiteral("version"), QStringLiteral("1.0")}}},
        {QStringLiteral("contexts"), QJsonObject {{QStringLiteral("os"), QJsonObject {
                                         {QStringLiteral("name"), QSysInfo::productType()},
                                         {QStringLiteral("version"), QSysInfo::productVersion()}}}}},
    };
    if (!m_user.isEmpty())
        event.insert(QStringLiteral("user"), m_user);
    return event;
}

void SentryClient::sendEnvelope(const QString &eventId, const QList<QPair<QJsonObject, QByteArray>> &items)
{
    const QJsonObject header {
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    QByteArray body = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    for (const auto &[itemHeader, payload] : items) {
        QJsonObject h = itemHeader;
        h.insert(QStringLiteral("length"), payload.size());
        body += QJsonDocument(h).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
    }
    const QByteArray auth = "Sentry sentry_version=7, sentry_client=quilm.qt/1.0, sentry_key=" + m_publicKey;
    m_transport->post(QStringLiteral("Sentry"), m_envelopeUrl, body, "application/x-sentry-envelope",
                      {{"X-Sentry-Auth", auth}});
}

void SentryClient::captureError(const QString &type, const QString &description, const QVariantMap &context)
{
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::error);
    event.insert(QStringLiteral("exception"), QJsonObject {{QStringLiteral("values"), QJsonArray {QJsonObject {
        {QStringLiteral("type"), type}, {QStringLiteral("value"), description}}}}});
    event.insert(QStringLiteral("extra"), QJsonObject::fromVariantMap(context));
    QJsonArray crumbs;
    for (const QJsonObject &crumb : std::as_const(m_breadcrumbs))
        crumbs.append(crumb);
    event.insert(QStringLiteral("breadcrumbs"), QJsonObject {{QStringLiteral("values"), crumbs}});
    sendEnvelope(id, {{QJsonObject {{QStringLiteral("type"), QStringLiteral("event")}},
                       QJsonDocument(event).toJson(QJsonDocument::Compact)}});
}

void SentryClient::captureMessage(const QString &message, AnalyticsLevel level)
{
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, level);
    event.insert(QStringLiteral("message"), QJsonObject {{QStringLiteral("formatted"), message}});
    sendEnvelope(id, {{QJsonObject {{QStringLiteral("type"), QStringLiteral("event")}},
                       QJsonDocument(event).toJson(QJsonDocument::Compact)}});
}

void SentryClient::captureFeedback(const QString &message, const std::optional<QString> &email,
                                   const std::optional<QByteArray> &screenshot)
{
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::info);
    QJsonObject contexts = event.value(QStringLiteral("contexts")).toObject();
    QJsonObject feedback {{QStringLiteral("message"), message}, {QStringLiteral("source"), QStringLiteral("custom")}};
    if (email)
        feedback.insert(QStringLiteral("contact_email"), *email);
    contexts.insert(QStringLiteral("feedback"), feedback);
    event.insert(QStringLiteral("contexts"), contexts);
    event.insert(QStringLiteral("type"), QStringLiteral("feedback"));
    QList<QPair<QJsonObject, QByteArray>> items {
        {QJsonObject {{QStringLiteral("type"), QStringLiteral("feedback")}}, QJsonDocument(event).toJson(QJsonDocument::Compact)}};
    if (screenshot) {
        items.append({QJsonObject {{QStringLiteral("type"), QStringLiteral("attachment")},
                                   {QStringLiteral("filename"), QStringLiteral("screenshot.png")},
                                   {QStringLiteral("content_type"), QStringLiteral("image/png")}},
                      *screenshot});
    }
    sendEnvelope(id, items);
}

void SentryClient::addBreadcrumb(const QString &category, const QString &message, AnalyticsLevel level, const QVariantMap &data)
{
    QJsonObject crumb {
        {QStringLiteral("timestamp"), epochSeconds(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("category"), category},
        {QStringLiteral("message"), message},
        {QStringLiteral("level"), levelName(level)},
    };
    if (!data.isEmpty())
        crumb.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(data));
    m_breadcrumbs.append(crumb);
    while (m_breadcrumbs.size() > maxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

std::shared_ptr<AnalyticsSpan> SentryClient::startTransaction(const QString &name, const QString &operation)
{
    const bool sampled = QRandomGenerator::global()->generateDouble() < m_options.tracesSampleRate;
    return std::make_shared<AnalyticsSpan>(weak_from_this(), name, operation, sampled);
}

void SentryClient::sendTransaction(const QString &name, const QString &operation, const QString &traceId,
                                   const QString &spanId, const QDateTime &start, SpanStatus status)
{
    // Spans may be finished on a worker thread; the client's state and network live on the GUI thread.
    if (QThread::currentThread() != m_transport->thread()) {
        QMetaObject::invokeMethod(m_transport, [self = shared_from_this(), name, operation, traceId, spanId, start, status] {
            self->sendTransaction(name, operation, traceId, spanId, start, status);
        }, Qt::QueuedConnection);
        return;
    }
    const QString id = newId(32);
    QJsonObject event = baseEvent(id, AnalyticsLevel::info);
    event.remove(QStringLiteral("level"));
    event.insert(QStringLiteral("type"), QStringLiteral("transaction"));
    event.insert(QStringLiteral("transaction"), name);
    event.insert(QStringLiteral("start_timestamp"), epochSeconds(start));
    QJsonObject contexts = event.value(QStringLiteral("contexts")).toObject();
    contexts.insert(QStringLiteral("trace"), QJsonObject {
        {QStringLiteral("trace_id"), traceId},
        {QStringLiteral("span_id"), spanId},
        {QStringLiteral("op"), operation},
        {QStringLiteral("status"), status == SpanStatus::ok ? QStringLiteral("ok") : QStringLiteral("internal_error")},
    });
    event.insert(QStringLiteral("contexts"), contexts);
    event.insert(QStringLiteral("spans"), QJsonArray());
    sendEnvelope(id, {{QJsonObject {{QStringLiteral("type"), QStringLiteral("transaction")}},
                       QJsonDocument(event).toJson(QJsonDocument::Compact)}});
}
