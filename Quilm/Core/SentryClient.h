#pragma once

#include "AnalyticsEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class AnalyticsTransport;
class SentryClient;

/** @brief A tracing transaction; finish it once. Unsampled spans send nothing. */
class AnalyticsSpan
{
public:
    AnalyticsSpan(std::weak_ptr<SentryClient> client, QString name, QString operation, bool sampled);

    void finish(SpanStatus status = SpanStatus::ok);
    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QString operation() const { return m_operation; }

private:
    std::weak_ptr<SentryClient> m_client;
    QString m_name;
    QString m_operation;
    QString m_traceId;
    QString m_spanId;
    QDateTime m_start;
    bool m_sampled;
    bool m_finished = false;
};

/**
 * @brief Crash-reporting client of Sentry's envelope endpoint: errors with context, messages,
 * user feedback, in-memory breadcrumbs attached to later events, and tracing transactions.
 */
class SentryClient : public std::enable_shared_from_this<SentryClient>
{
public:
    struct Options
    {
        double tracesSampleRate = 0.2;
        QString environment = QStringLiteral("production");
    };

    static constexpr int maxBreadcrumbs = 100;

    /** @brief nullptr when @p dsn is not of the form scheme://key@host[:port]/[path/]project. */
    static std::shared_ptr<SentryClient> create(AnalyticsTransport *transport, const QString &dsn, Options options);

    void setUser(const std::optional<QString> &id, const std::optional<QString> &email);
    void captureError(const QString &type, const QString &description, const QVariantMap &context);
    void captureMessage(const QString &message, AnalyticsLevel level);
    void captureFeedback(const QString &message, const std::optional<QString> &email, const std::optional<QByteArray> &screenshot);
    void addBreadcrumb(const QString &category, const QString &message, AnalyticsLevel level, const QVariantMap &data = {});
    [[nodiscard]] std::shared_ptr<AnalyticsSpan> startTransaction(const QString &name, const QString &operation);

    /** @brief Sends a finished transaction (called by AnalyticsSpan). */
    void sendTransaction(const QString &name, const QString &operation, const QString &traceId, const QString &spanId,
                         const QDateTime &start, SpanStatus status);

    void setTracesSampleRate(double rate) { m_options.tracesSampleRate = rate; }
    [[nodiscard]] QUrl envelopeUrl() const { return m_envelopeUrl; }

private:
    SentryClient(AnalyticsTransport *transport, QUrl envelopeUrl, QByteArray publicKey, Options options);

    [[nodiscard]] QJsonObject baseEvent(const QString &eventId, AnalyticsLevel level) const;
    void sendEnvelope(const QString &eventId, const QList<QPair<QJsonObject, QByteArray>> &items);

    AnalyticsTransport *m_transport;
    QUrl m_envelopeUrl;
    QByteArray m_publicKey;
    Options m_options;
    QJsonObject m_user;
    QList<QJsonObject> m_breadcrumbs;
};
