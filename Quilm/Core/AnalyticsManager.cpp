/*
 * Passes events, errors, users and feedback on to up to three back ends, which initialize()
 * creates over one shared transport. A null client pointer means that back end is off, so each
 * call tests the pointer and skips it. Most reporting calls first re-post themselves to the
 * manager's thread, so the clients are used there without locks. Crash handling spans launches:
 * the handler is installed before initialize(), and a later run collects the records and sends
 * them one by one.
 */
#include "AnalyticsManager.h"

#include "AnalyticsTransport.h"
#include "AppLogger.h"
#include "CrashHandler.h"
#include "CrashRecord.h"
#include "PostHogClient.h"
#include "SecureConfig.h"
#include "SettingsManager.h"
#include "TelemetryDeckClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

namespace {


// Shared by installationId() and logout(), which must write the same key for a fresh id to be
// found at the next launch.
constexpr const char *kInstallationIdKey = "analytics.installationId";

} // namespace

// The transport is a child object, so it is deleted in the QObject destructor, after the client
// members that were given its pointer have been released.
AnalyticsManager::AnalyticsManager(double tracesSampleRate, QObject *parent)
    : QObject(parent)
    , m_tracesSampleRate(tracesSampleRate)
    , m_transport(new AnalyticsTransport(this))
{
}

// Defined here because the unique_ptr members need the complete client types, which the header
// only forward-declares.
AnalyticsManager::~AnalyticsManager() = default;

// The posted call runs the same method again; this time the threads match, false comes back and
// the body runs. Callers capture their arguments by value, since the caller's own may be gone by
// then. Qt drops the queued call if the manager is destroyed first.
bool AnalyticsManager::hopToOwnThread(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

QString AnalyticsManager::installationId()
{
    // An anonymous id that stays the same across launches, so usage is not counted per launch.
    SettingsManager &settings = SettingsManager::shared();
    QString id = settings.value(QLatin1String(kInstallationIdKey)).toString();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(QLatin1String(kInstallationIdKey), id);
    }
    return id;
}

bool AnalyticsManager::installCrashHandler(const QString &dataFolder)
{
    // A folder from the environment skips the DSN checks below, so the handler can be installed
    // with crash reporting off.
    QString folder = qEnvironmentVariable("QUILM_CRASH_RECORDS_DIR");
    if (folder.isEmpty()) {
        const QString dsn = SecureConfig::sentryDSN();
        if (!SecureConfig::isConfigured(dsn) || !SentryClient::isValidDsn(dsn))
            return false;
        folder = QDir(dataFolder).filePath(QStringLiteral("crashes"));
    }
    // The session id and start time given here are read back from CrashHandler by initialize(), so
    // the reported session is the one the handler knows.
    const bool installed = CrashHandler::install(folder, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                 QDateTime::currentMSecsSinceEpoch(),
                                                 QStringLiteral("quilm@") + QCoreApplication::applicationVersion());
    if (!installed)
        qCWarning(AppLogger::general).noquote() << "The crash handler could not be installed";
    return installed;
}

void AnalyticsManager::sendRecordedCrashes()
{
    if (hopToOwnThread([this] { sendRecordedCrashes(); }))
        return;
    // The request is only remembered here; initialize() repeats it at its end, once the clients
    // exist.
    if (!m_isInitialized) {
        m_crashesAsked = true;
        return;
    }
    if (m_crashesSent || !m_sentry || !m_sentry->options().enableUncaughtExceptionReporting || !CrashHandler::isInstalled())
        return;
    // Set only after the checks above have passed, so a call that stopped there does not use up
    // the one run per launch.
    m_crashesSent = true;
    // The records are read away from the GUI thread: a large or slow folder never holds up the window.
    QPointer<AnalyticsManager> self(this);
    const QString folder = CrashHandler::folder();
    QThreadPool::globalInstance()->start([self, folder] {
        auto records = std::make_shared<QList<CrashRecordFile>>(CrashRecord::collect(folder, maxCrashesPerStart));
        // Queued back to the manager's thread, where m_sentry is used; the shared pointer carries
        // the list across without copying the records.
        QMetaObject::invokeMethod(self, [self, records] {
            if (self && !records->isEmpty())
                self->sendCrash(records, 0);
        }, Qt::QueuedConnection);
    });
}

// Sends the record at index next and lets the last callback start the following one. With three
// records the calls run with 0, 1 and 2, and the call with 3 ends the chain. The list stays alive
// because that callback holds it. The caller must have checked m_sentry, as it is used here
// without a test.
void AnalyticsManager::sendCrash(std::shared_ptr<QList<CrashRecordFile>> records, qsizetype next)
{
    // One at a time: a folder of many records never crowds out the launch's own reports.
    if (next >= records->size())
        return;
    const CrashRecordFile &found = records->at(next);
    qCInfo(AppLogger::general).noquote() << "Sending the crash recorded by an earlier run:" << CrashRecord::signalName(found.record.signal);
    QPointer<AnalyticsManager> self(this);
    // Copied so that the removal callbacks depend on neither the list nor the manager.
    const QString path = found.path;
    m_sentry->captureCrash(
        found.record, m_installation,
        [path] {
            if (!QFile::remove(path))
                qCWarning(AppLogger::general).noquote() << "A sent crash record could not be removed:" << path;
        },
        [path](int status) {
            // Sent again it would be refused again, at every start.
            if (QFile::remove(path))
                qCWarning(AppLogger::general).noquote()
                    << QStringLiteral("The crash-reporting service refused the crash record %1 (HTTP %2): removed")
                           .arg(QFileInfo(path).fileName())
                           .arg(status);
            else
                qCWarning(AppLogger::general).noquote() << "A refused crash record could not be removed:" << path;
        },
        [self, records, next] {
            // The manager may be gone by the time this runs; the chain then stops, and the records
            // not yet sent keep their files.
            if (self && self->m_sentry)
                self->sendCrash(records, next + 1);
        });
}

// Does not re-post itself, so it must be called on the manager's thread. A second call returns at
// once.
void AnalyticsManager::initialize()
{
    if (m_isInitialized)
        return;

    const QString appID = SecureConfig::telemetryAppID();
    const QString dsn = SecureConfig::sentryDSN();
    const QString postHogKey = SecureConfig::postHogKey();
    const bool anyConfigured = SecureConfig::isConfigured(appID) || SecureConfig::isConfigured(dsn)
        || SecureConfig::isConfigured(postHogKey);
    // With no key configured, no installation id is created or written to the settings.
    const QString installation = anyConfigured ? installationId() : QString();
    m_installation = installation;

    if (SecureConfig::isConfigured(appID)) {
        m_telemetryDeck = std::make_unique<TelemetryDeckClient>(m_transport, appID, SecureConfig::telemetryHost(), installation);
        qCDebug(AppLogger::general).noquote() << "TelemetryDeck initialized";
    } else {
        qCWarning(AppLogger::general).noquote() << "TelemetryDeck not configured - skipping";
    }

    if (SecureConfig::isConfigured(dsn)) {
        SentryClient::Options options;
        options.tracesSampleRate = m_tracesSampleRate;
        options.profilesSampleRate = 0.1;
        options.enableAutoSessionTracking = true;
        // sendRecordedCrashes() reads this option back and sends nothing when it is off.
        options.enableUncaughtExceptionReporting = true;
        m_sentry = SentryClient::create(m_transport, dsn, options);
        // A DSN can count as configured and still be unusable; the client is then null and crash
        // reporting stays off.
        if (m_sentry) {
            const bool handled = CrashHandler::isInstalled();
            // With the handler installed, the session takes its id and its earlier start time;
            // otherwise both are made here.
            m_sentry->startSession(handled ? CrashHandler::sessionId() : QUuid::createUuid().toString(QUuid::WithoutBraces),
                                   handled ? QDateTime::fromMSecsSinceEpoch(CrashHandler::sessionStartedMs(), Qt::UTC)
                                           : QDateTime::currentDateTimeUtc(),
                                   installation);
            qCDebug(AppLogger::general).noquote() << "Sentry initialized";
        } else
            qCWarning(AppLogger::general).noquote() << "Sentry DSN is malformed - skipping";
    } else {
        qCWarning(AppLogger::general).noquote() << "Sentry not configured - skipping";
    }

    if (SecureConfig::isConfigured(postHogKey)) {
        m_postHog = std::make_unique<PostHogClient>(m_transport, postHogKey, SecureConfig::postHogHost(), installation);
        m_postHog->reloadFeatureFlags();
        m_postHog->capture(QStringLiteral("Application Opened"), {});
        qCDebug(AppLogger::general).noquote() << "PostHog initialized";
    } else {
        qCWarning(AppLogger::general).noquote() << "PostHog not configured - skipping";
    }

    // Must be set before sendRecordedCrashes() below, which would otherwise only note the request
    // again and return.
    m_isInitialized = true;
    emit initializedChanged();
    qCInfo(AppLogger::general).noquote() << "Analytics initialized";
    if (m_crashesAsked)
        sendRecordedCrashes();
}

// Without crash reporting, done runs before this method returns, so the caller must be ready for
// that; it must also hold a callable function.
void AnalyticsManager::endSession(std::function<void()> done)
{
    if (!m_sentry) {
        done();
        return;
    }
    m_sentry->endSession(std::move(done));
}

// An event tracked before initialize() is logged but not kept for later, because no client exists
// yet.
void AnalyticsManager::track(AnalyticsEvent event, const QMap<QString, QString> &parameters)
{
    if (hopToOwnThread([this, event, parameters] { track(event, parameters); }))
        return;
    const QString name = AnalyticsEvents::rawValue(event);
    if (m_telemetryDeck)
        m_telemetryDeck->send(name, parameters);
    if (m_postHog)
        m_postHog->capture(name, parameters);
    qCDebug(AppLogger::general).noquote() << "Analytics:" << name;
}

void AnalyticsManager::captureError(const QString &description, const QVariantMap &context, const QString &type)
{
    if (hopToOwnThread([this, description, context, type] { captureError(description, context, type); }))
        return;
    if (m_sentry)
        m_sentry->captureError(type, description, context);
    // Usage and product analytics get only the description; the context and type go to crash
    // reporting alone. Already on the right thread, track() runs directly.
    track(AnalyticsEvent::errorOccurred, {{QStringLiteral("error"), description}});
    qCWarning(AppLogger::general).noquote() << "Captured error:" << description;
}

// Only crash reporting receives the email. initialize() does not replay a stored user, so clients
// created after this call do not learn of it.
void AnalyticsManager::identify(const QString &userId, const std::optional<QString> &email)
{
    if (hopToOwnThread([this, userId, email] { identify(userId, email); }))
        return;
    m_userId = userId;
    if (m_telemetryDeck)
        m_telemetryDeck->setDefaultUser(userId);
    if (m_sentry)
        m_sentry->setUser(userId, email);
    if (m_postHog)
        m_postHog->identify(userId);
}

void AnalyticsManager::logout()
{
    if (hopToOwnThread([this] { logout(); }))
        return;
    m_userId.reset();
    if (m_telemetryDeck)
        m_telemetryDeck->setDefaultUser(std::nullopt);
    if (m_sentry)
        m_sentry->setUser(std::nullopt, std::nullopt);
    // The old installation id was linked to the user by the identify call: the next launch must
    // not bring it back, so the fresh one is kept in the settings.
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Written whether or not product analytics is on, and the same id goes to reset(), so the
    // running client and the next launch agree.
    SettingsManager::shared().setValue(QLatin1String(kInstallationIdKey), fresh);
    if (m_postHog)
        m_postHog->reset(fresh);
}

bool AnalyticsManager::captureFeedback(const QString &message, const std::optional<QString> &email,
                                       const std::optional<QByteArray> &screenshot)
{
    // The result is needed at once, so this call cannot be re-posted and belongs on the manager's
    // thread.
    if (!m_sentry) {
        qCWarning(AppLogger::general).noquote() << "Sentry not initialized, feedback not sent";
        return false;
    }
    m_sentry->captureFeedback(message, email, screenshot);
    track(AnalyticsEvent::feedbackSubmitted);
    qCInfo(AppLogger::general).noquote() << "User feedback submitted";
    return true;
}

void AnalyticsManager::addBreadcrumb(const QString &category, const QString &message, AnalyticsLevel level)
{
    if (hopToOwnThread([this, category, message, level] { addBreadcrumb(category, message, level); }))
        return;
    if (m_sentry)
        m_sentry->addBreadcrumb(category, message, level);
}

// This overload takes data instead of a level and always records at info.
void AnalyticsManager::addBreadcrumb(const QString &category, const QString &message, const QVariantMap &data)
{
    if (hopToOwnThread([this, category, message, data] { addBreadcrumb(category, message, data); }))
        return;
    if (m_sentry)
        m_sentry->addBreadcrumb(category, message, AnalyticsLevel::info, data);
}

// The result can be null, so callers must test it before finishing the span, as trackPerformance()
// does.
std::shared_ptr<AnalyticsSpan> AnalyticsManager::startTransaction(const QString &name, const QString &operation)
{
    return m_sentry ? m_sentry->startTransaction(name, operation) : nullptr;
}

void AnalyticsManager::captureMessage(const QString &message, AnalyticsLevel level)
{
    if (hopToOwnThread([this, message, level] { captureMessage(message, level); }))
        return;
    if (m_sentry)
        m_sentry->captureMessage(message, level);
}

// Reads as false while product analytics is off or not yet initialized, so a feature behind a flag
// needs a sensible off state.
bool AnalyticsManager::isFeatureEnabled(const QString &key) const
{
    return m_postHog && m_postHog->isFeatureEnabled(key);
}

// An invalid QVariant is returned while product analytics is off, which callers can tell apart
// with isValid().
QVariant AnalyticsManager::getFeatureFlag(const QString &key) const
{
    return m_postHog ? m_postHog->featureFlag(key) : QVariant();
}

void AnalyticsManager::reloadFeatureFlags()
{
    if (m_postHog)
        m_postHog->reloadFeatureFlags();
}
