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

#include <functional>
#include <memory>
#include <optional>

class AnalyticsTransport;
class SentryClient;
struct CrashRecord;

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
 * user feedback, in-memory breadcrumbs attached to later events, tracing transactions, release
 * health sessions and the crashes an earlier run recorded (see CrashHandler).
 */
class SentryClient : public std::enable_shared_from_this<SentryClient>
{
public:
    struct Options
    {
        double tracesSampleRate = 0.2;
        /** @brief Kept for the service's settings: this client has no profiler, so nothing is sampled. */
        double profilesSampleRate = 0.1;
        /** @brief A session per launch: "ok" at start, "exited" on a clean quit, "crashed" after a crash. */
        bool enableAutoSessionTracking = true;
        /** @brief Crashes (fatal signals, uncaught exceptions) are recorded and sent at the next start. */
        bool enableUncaughtExceptionReporting = true;
        QString environment = QStringLiteral("production");
    };

    static constexpr int maxBreadcrumbs = 100;

    /** @brief nullptr when @p dsn is not of the form scheme://key@host[:port]/[path/]project. */
    static std::shared_ptr<SentryClient> create(AnalyticsTransport *transport, const QString &dsn, Options options);
    /** @brief Whether create() accepts @p dsn. */
    [[nodiscard]] static bool isValidDsn(const QString &dsn);

    void setUser(const std::optional<QString> &id, const std::optional<QString> &email);
    void captureError(const QString &type, const QString &description, const QVariantMap &context);
    void captureMessage(const QString &message, AnalyticsLevel level);
    void captureFeedback(const QString &message, const std::optional<QString> &email, const std::optional<QByteArray> &screenshot);
    void addBreadcrumb(const QString &category, const QString &message, AnalyticsLevel level, const QVariantMap &data = {});
    [[nodiscard]] std::shared_ptr<AnalyticsSpan> startTransaction(const QString &name, const QString &operation);

    /** @brief Sends a finished transaction (called by AnalyticsSpan). */
    void sendTransaction(const QString &name, const QString &operation, const QString &traceId, const QString &spanId,
                         const QDateTime &start, SpanStatus status);

    /**
     * @brief Starts this launch's session @p sessionId (status "ok"); @p distinctId tells the
     * installations apart. Nothing when session tracking is off.
     */
    void startSession(const QString &sessionId, const QDateTime &started, const QString &distinctId);
    /** @brief Ends the session as "exited"; @p done follows once it was sent, or failed, or at once. */
    void endSession(std::function<void()> done);
    /**
     * @brief Sends the crash of an earlier run as a fatal event with an unhandled exception, and its
     * session as "crashed". @p onSent follows only when the service took it; @p onRefused when it
     * refused it for good (an HTTP 4xx other than 429, Too Many Requests); @p onEnded after either
     * or any other end (a failure to try again at a later start).
     */
    void captureCrash(const CrashRecord &record, const QString &distinctId, std::function<void()> onSent,
                      std::function<void(int status)> onRefused = {}, std::function<void()> onEnded = {});

    void setTracesSampleRate(double rate) { m_options.tracesSampleRate = rate; }
    [[nodiscard]] const Options &options() const { return m_options; }
    [[nodiscard]] QUrl envelopeUrl() const { return m_envelopeUrl; }

private:
    SentryClient(AnalyticsTransport *transport, QUrl envelopeUrl, QByteArray publicKey, Options options);

    [[nodiscard]] QJsonObject baseEvent(const QString &eventId, AnalyticsLevel level) const;
    /** Items of a session are never dropped: they wait for a place among the requests in flight. */
    void sendEnvelope(const QString &eventId, const QList<QPair<QJsonObject, QByteArray>> &items,
                      std::function<void()> onSent = {}, std::function<void(int status)> onFailure = {});
    [[nodiscard]] QJsonObject sessionUpdate(const QString &status, bool init, const QDateTime &now) const;

    AnalyticsTransport *m_transport;
    QUrl m_envelopeUrl;
    QByteArray m_publicKey;
    Options m_options;
    QJsonObject m_user;
    QList<QJsonObject> m_breadcrumbs;

    struct Session
    {
        QString id;
        QString distinctId;
        QDateTime started;
        int errors = 0;
    };
    std::optional<Session> m_session;
};
