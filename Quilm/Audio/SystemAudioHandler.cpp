/*
 * Takes system audio from a permission check to a running SystemAudioCapture and mirrors that
 * capture's state for its own users. A request goes through statusCheck() and handleStatus(), then
 * selectEntireScreen() and queryContent() find the default output's monitor, and startCapture()
 * opens it. The steps wait on futures and timers, so each carries the value m_attempt had when it
 * began. stopCapture() raises that number, which makes late answers drop out while still running
 * their done callback. Failures are reported through onPermissionError.
 */
#include "SystemAudioHandler.h"

#include "AppLogger.h"
#include "AudioServer.h"
#include "FutureCallback.h"
#include "ModernPermissionService.h"
#include "SystemAudioCapture.h"
#include "SystemSettingsLauncher.h"

#include <QTimer>

namespace {
constexpr int permissionRetryDelayMs = 1000;
constexpr int contentRetryDelayMs = 500;
// Counts the first look too, so 2 means a single retry.
constexpr int contentAttempts = 2;

SystemAudioHandler::PermissionHooks &defaultHooks()
{
    // A function-local static is built on first use, so hooks can be set before any handler
    // exists.
    static SystemAudioHandler::PermissionHooks hooks;
    return hooks;
}

void finish(const std::function<void()> &done)
{
    if (done)
        done();
}
} // namespace

SystemAudioHandler::SystemAudioHandler(AudioServer *server, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_audioCapture(new SystemAudioCapture(server, this))
{
    const PermissionHooks &hooks = defaultHooks();
    // The hooks are copied here, so a later setDefaultPermissionHooks() only affects handlers
    // constructed after it. An empty hook falls back to the real service.
    checkScreenRecordingStatus = hooks.checkScreenRecordingStatus ? hooks.checkScreenRecordingStatus
                                                                  : [] { return ModernPermissionService::shared().checkScreenRecordingStatus(); };
    requestScreenRecordingAccess = hooks.requestScreenRecordingAccess
        ? hooks.requestScreenRecordingAccess
        : [] { return ModernPermissionService::shared().requestScreenRecordingAccess(); };
    openScreenRecordingSettings = hooks.openScreenRecordingSettings ? hooks.openScreenRecordingSettings
                                                                    : [] { SystemSettingsLauncher::openScreenRecordingSettings(); };

    m_audioCapture->onAudioBuffer = [this](const QVector<float> &samples, const QDateTime &captureTime) {
        // The block's time is when it reached this thread, as for every system-audio block.
        if (onAudioBuffer)
            onAudioBuffer(AudioBuffer(samples, QDateTime::currentDateTime(), AudioSource::Speaker, captureTime));
    };
    m_audioCapture->onPermissionError = [this](const QString &message) { reportError(message); };
    // The capture has already marked itself idle. This object's state follows before the outside
    // callback runs, so a listener that reads it sees the stopped state.
    m_audioCapture->onStreamStopped = [this](const QString &reason) {
        setCapturing(false);
        setSelectedContent(systemAudioNotSelected);
        if (onStreamStopped)
            onStreamStopped(reason);
    };

    // The probe runs on a worker and answers later; construction does not wait for it.
    QMetaObject::invokeMethod(this, [this] {
        whenFinished(this, statusCheck(), PermissionState::Unknown, [this](PermissionState status) { setPermissionStatus(status); });
    }, Qt::QueuedConnection);
}

SystemAudioHandler::~SystemAudioHandler() = default;

void SystemAudioHandler::setDefaultPermissionHooks(PermissionHooks hooks)
{
    defaultHooks() = std::move(hooks);
}

void SystemAudioHandler::requestPermissionAndStart(std::function<void()> done, Asking asking)
{
    qCInfo(AppLogger::audio).noquote() << "🔊 SystemAudioHandler.requestPermissionAndStart() called";
    // Say this is 3 and stopCapture() raises the member to 4 while the check runs: the answer
    // arrives with 3, no longer matches, and starts nothing.
    const quint64 attempt = m_attempt;
    whenFinished(this, statusCheck(), PermissionState::Unknown, [this, attempt, done, asking](PermissionState status) {
        handleStatus(attempt, status, done, asking);
    });
}

// Only a check still in progress is shared. A finished one is replaced, so a later request sees a
// permission that has changed since.
QFuture<PermissionState> SystemAudioHandler::statusCheck()
{
    // A start right after construction shares the check already running instead of probing twice.
    if (!m_statusCheck.isValid() || m_statusCheck.isFinished())
        m_statusCheck = checkScreenRecordingStatus();
    return m_statusCheck;
}

void SystemAudioHandler::handleStatus(quint64 attempt, PermissionState status, std::function<void()> done, Asking asking)
{
    if (attempt != m_attempt)
        return finish(done);
    // No audio server, no answer: that is no refusal, and no setting the user could change.
    if (status != PermissionState::Granted && !m_server->isReady()) {
        qCWarning(AppLogger::audio).noquote() << "   The audio server is not connected: system audio waits for it";
        reportError(QStringLiteral("The audio server is not connected"));
        return finish(done);
    }
    // Set after the server test above, so a refusal read without a connection doesn't overwrite
    // the known status. It must also come before selectEntireScreen(), which looks at the stored
    // status and would otherwise ask again.
    setPermissionStatus(status);
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("   Screen recording status: %1").arg(rawValue(status));
    // Leaving here keeps this mode clear of everything in the switch except the granted case: no
    // permission request, no settings window and no timed retry.
    if (status != PermissionState::Granted && asking == Asking::Never) {
        qCWarning(AppLogger::audio).noquote() << "   System audio is not available; not asking while reopening";
        reportError(QStringLiteral("System audio is not available"));
        return finish(done);
    }

    switch (status) {
    case PermissionState::Granted:
        qCDebug(AppLogger::audio).noquote() << "   Status = granted → selecting entire screen";
        m_permissionRetryCount = 0;
        selectEntireScreen(done);
        return;
    case PermissionState::Unknown:
        qCDebug(AppLogger::audio).noquote() << "   Status = unknown → requesting permission";
        setPermissionStatus(PermissionState::Requesting);
        whenFinished(this, requestScreenRecordingAccess(), false, [this, attempt, done](bool granted) {
            // The request may stay open for a long time, so the attempt is compared again once it
            // is answered.
            if (attempt != m_attempt)
                return finish(done);
            // Stored before selectEntireScreen() is called, which would otherwise send the request
            // back to the permission check.
            setPermissionStatus(granted ? PermissionState::Granted : PermissionState::Denied);
            qCDebug(AppLogger::audio).noquote() << QStringLiteral("   Permission request result: %1").arg(granted ? 1 : 0);
            if (granted) {
                selectEntireScreen(done);
                return;
            }
            reportError(QStringLiteral("Screen recording permission required"));
            finish(done);
        });
        return;
    case PermissionState::Denied:
        qCWarning(AppLogger::audio).noquote() << "   Status = denied → opening settings";
        reportError(QStringLiteral("Screen recording permission denied."));
        if (openScreenRecordingSettings)
            openScreenRecordingSettings();
        finish(done);
        return;
    case PermissionState::Requesting:
        // The counter is raised before the comparison, so the last permitted count gives up
        // instead of waiting: with a limit of 3, counts 1 and 2 each wait a second and count 3
        // reports the timeout. It lives in the object because each retry comes back through a
        // fresh call, and it restarts from 0 after a grant or after giving up.
        if (++m_permissionRetryCount < maxPermissionRetries) {
            qCDebug(AppLogger::audio).noquote() << QStringLiteral("   Status = requesting → waiting 1s and retrying (attempt %1/%2)")
                                                        .arg(m_permissionRetryCount)
                                                        .arg(maxPermissionRetries);
            QTimer::singleShot(permissionRetryDelayMs, this, [this, attempt, done, asking] {
                // This test has to happen before the call below, because
                // requestPermissionAndStart() picks up the current number and would bring a
                // stopped start back to life.
                if (attempt != m_attempt)
                    return finish(done);
                requestPermissionAndStart(done, asking);
            });
            return;
        }
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("Max permission retries exceeded (%1)").arg(maxPermissionRetries);
        reportError(QStringLiteral("The check of the system audio capture timed out. Check the sound settings and try again."));
        m_permissionRetryCount = 0;
        finish(done);
        return;
    }
}

void SystemAudioHandler::selectEntireScreen(std::function<void()> done)
{
    qCDebug(AppLogger::audio).noquote() << "SystemAudioHandler: selectEntireScreen called";
    if (m_permissionStatus != PermissionState::Granted) {
        qCWarning(AppLogger::audio).noquote() << "SystemAudioHandler: Permission not granted, requesting...";
        // Once permission is granted, handleStatus() calls this method again with the status
        // stored, and that time it passes the test.
        requestPermissionAndStart(std::move(done));
        return;
    }
    queryContent(m_attempt, 1, std::move(done));
}

void SystemAudioHandler::queryContent(quint64 attempt, int number, std::function<void()> done)
{
    if (attempt != m_attempt)
        return finish(done);
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("SystemAudioHandler: Getting shareable content... (attempt %1)").arg(number);

    // An audio server that is still connecting (just started, or restarting) is worth one more
    // look shortly after; anything else is reported at once.
    if (!m_server->isReady()) {
        const QString error = QStringLiteral("the audio server is not connected");
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("SystemAudioHandler: Failed to access screen content (attempt %1): %2").arg(number).arg(error);
        // Attempt 1 finds 1 < 2 and looks again after 500 ms. Attempt 2 reports the error and ends
        // the request.
        if (number < contentAttempts) {
            QTimer::singleShot(contentRetryDelayMs, this, [this, attempt, number, done] { queryContent(attempt, number + 1, done); });
            return;
        }
        reportError(QStringLiteral("Failed to access screen content: ") + error);
        return finish(done);
    }

    // Read at the last moment, so the output that is the default now is used. As the capture
    // compares the name with the same default, it will also follow later output changes.
    const QString monitor = m_server->defaultSinkMonitorName();
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("SystemAudioHandler: Got %1 outputs").arg(m_server->sinks().size());
    if (monitor.isEmpty()) {
        qCWarning(AppLogger::audio).noquote() << "SystemAudioHandler: No output monitor found";
        reportError(QStringLiteral("No displays available for screen recording"));
        return finish(done);
    }
    qCDebug(AppLogger::audio).noquote() << "SystemAudioHandler: Recording the default output's monitor" << monitor;
    startCapture(monitor, std::move(done));
}

void SystemAudioHandler::startCapture(const QString &monitorSource, std::function<void()> done)
{
    qCDebug(AppLogger::audio).noquote() << "SystemAudioHandler: startCapture called";
    const quint64 attempt = m_attempt;
    // The callback runs for a failed start as well as a successful one, so the result is read from
    // the capture and not assumed. After a stop the number differs and the state is left to
    // stopCapture(), but done still runs.
    m_audioCapture->startCapture(monitorSource, [this, attempt, done] {
        if (attempt == m_attempt) {
            setCapturing(m_audioCapture->isCapturing());
            setSelectedContent(m_audioCapture->selectedContent());
            if (m_isCapturing)
                qCInfo(AppLogger::audio).noquote() << "SystemAudioHandler: Screen capture started successfully";
            else
                qCWarning(AppLogger::audio).noquote() << "SystemAudioHandler: Screen capture did not start";
        }
        finish(done);
    });
}

void SystemAudioHandler::flush(std::function<void()> done)
{
    m_audioCapture->flush(std::move(done));
}

void SystemAudioHandler::stopCapture()
{
    // Raised first, because stopping the capture can run a waiting start callback immediately.
    // With the old number that callback skips its state update and only calls done.
    ++m_attempt;
    m_audioCapture->stopCapture();
    setCapturing(false);
    setSelectedContent(systemAudioNotSelected);
    qCDebug(AppLogger::audio).noquote() << "SystemAudioHandler: Stopped system audio capture";
}

void SystemAudioHandler::reportError(const QString &message)
{
    // Carries every kind of start problem, such as a missing audio server or output, not only
    // refused permission.
    if (onPermissionError)
        onPermissionError(message);
}

void SystemAudioHandler::setCapturing(bool capturing)
{
    // Signals only real changes, so the repeated updates from the start, stop and stream-end paths
    // don't notify twice. The member is set before the signal, so slots read the new value.
    if (m_isCapturing == capturing)
        return;
    m_isCapturing = capturing;
    emit isCapturingChanged();
}

void SystemAudioHandler::setSelectedContent(const QString &content)
{
    if (m_selectedContent == content)
        return;
    m_selectedContent = content;
    emit selectedContentChanged();
}

void SystemAudioHandler::setPermissionStatus(PermissionState status)
{
    if (m_permissionStatus == status)
        return;
    m_permissionStatus = status;
    emit permissionStatusChanged();
}
