#pragma once

#include "SharedInstance.h"

#include "AnalyticsEvent.h"
#include "SentryClient.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AnalyticsTransport;
class PostHogClient;
class TelemetryDeckClient;
struct CrashRecordFile;

/**
 * @brief The one front to the usage-analytics (TelemetryDeck), product-analytics (PostHog) and
 * crash-reporting (Sentry) services. Each back end is on only when its key in the bundle
 * information is configured; callers never see which are on, and nothing here fails visibly.
 *
 * Lives on the GUI thread; calls from other threads are re-posted to it. Nothing is sent before
 * initialize().
 */
class AnalyticsManager : public QObject, public SharedInstance<AnalyticsManager>
{
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY initializedChanged)

public:
    /** @brief @p tracesSampleRate: share of transactions sent (0.2 in the product). */
    explicit AnalyticsManager(double tracesSampleRate = 0.2, QObject *parent = nullptr);
    ~AnalyticsManager() override;


    /**
     * @brief Start-up, before initialize(): when crash reporting is configured, installs the crash
     * handler, whose records go to @p dataFolder's "crashes" and are sent by initialize() of the
     * next launch. The environment variable QUILM_CRASH_RECORDS_DIR names another folder and
     * installs it whether crash reporting is on or not (nothing is sent when it is off).
     * @return whether the handler was installed
     */
    static bool installCrashHandler(const QString &dataFolder);

    /** @brief Switches on each back end whose key is configured; once per launch. */
    void initialize();

    /** @brief How many crash records of earlier runs one start sends; the others wait for the next. */
    static constexpr int maxCrashesPerStart = 5;

    /**
     * @brief Sends the crashes earlier runs recorded (once the window shows): read on a worker
     * thread, at most maxCrashesPerStart of them, one after another. Each is removed once the
     * service took it or refused it for good; one that could not be sent waits for the next start.
     * Asked before initialize(), it runs at its end; nothing without crash reporting. Once per launch.
     */
    void sendRecordedCrashes();

    /**
     * @brief A clean quit: ends this launch's crash-reporting session as "exited". @p done follows
     * once that was sent or failed (within a short bound), at once without crash reporting.
     */
    void endSession(std::function<void()> done);

    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] bool telemetryDeckInitialized() const { return m_telemetryDeck != nullptr; }
    [[nodiscard]] bool sentryInitialized() const { return m_sentry != nullptr; }
    [[nodiscard]] bool postHogInitialized() const { return m_postHog != nullptr; }
    [[nodiscard]] std::optional<QString> userId() const { return m_userId; }

    /** @brief Sends @p event with its string properties to usage and product analytics. */
    void track(AnalyticsEvent event, const QMap<QString, QString> &parameters = {});
    /** @brief Reports an error with @p context to crash reporting and tracks "error_occurred". */
    void captureError(const QString &description, const QVariantMap &context = {},
                      const QString &type = QStringLiteral("Error"));
    void identify(const QString &userId, const std::optional<QString> &email);
    void logout();
    /**
     * @brief Sends user feedback to crash reporting and tracks "feedback_submitted".
     * @return false, sending nothing, when crash reporting is off.
     */
    bool captureFeedback(const QString &message, const std::optional<QString> &email,
                         const std::optional<QByteArray> &screenshot = std::nullopt);
    void addBreadcrumb(const QString &category, const QString &message, AnalyticsLevel level = AnalyticsLevel::info);
    void addBreadcrumb(const QString &category, const QString &message, const QVariantMap &data);
    /** @brief A transaction to finish by the caller; nullptr when crash reporting is off. */
    [[nodiscard]] std::shared_ptr<AnalyticsSpan> startTransaction(const QString &name, const QString &operation);
    void captureMessage(const QString &message, AnalyticsLevel level);

    /** @brief Runs @p block inside a transaction finished whether it returns or throws. */
    template<typename Block>
    auto trackPerformance(const QString &name, const QString &operation, Block &&block) -> decltype(block())
    {
        const std::shared_ptr<AnalyticsSpan> span = startTransaction(name, operation);
        try {
            if constexpr (std::is_void_v<decltype(block())>) {
                block();
                if (span)
                    span->finish(SpanStatus::ok);
            } else {
                auto result = block();
                if (span)
                    span->finish(SpanStatus::ok);
                return result;
            }
        } catch (...) {
            if (span)
                span->finish(SpanStatus::internalError);
            throw;
        }
    }

    [[nodiscard]] bool isFeatureEnabled(const QString &key) const;
    [[nodiscard]] QVariant getFeatureFlag(const QString &key) const;
    void reloadFeatureFlags();

signals:
    void initializedChanged();

private:
    /** True when the call was re-posted to the GUI thread and the caller must return. */
    bool hopToOwnThread(std::function<void()> call);
    [[nodiscard]] QString installationId();
    void sendCrash(std::shared_ptr<QList<CrashRecordFile>> records, qsizetype next);

    double m_tracesSampleRate;
    AnalyticsTransport *m_transport;
    bool m_isInitialized = false;
    bool m_crashesAsked = false;
    bool m_crashesSent = false;
    QString m_installation;
    std::optional<QString> m_userId;
    std::unique_ptr<TelemetryDeckClient> m_telemetryDeck;
    std::shared_ptr<SentryClient> m_sentry;
    std::unique_ptr<PostHogClient> m_postHog;
};
