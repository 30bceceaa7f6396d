/*
 * Probes the audio server and input access away from the GUI thread, then publishes the answers as
 * the states that QML shows. The silent check replaces all three states at once, while the request
 * functions mark one state as requesting, probe, and write back that state alone. Application
 * activation and settled audio device changes both lead to a silent check. Finding the system
 * audio available also renews a stored date, from which the constructor works out whether a new
 * authorization is due.
 */
#include "ModernPermissionService.h"

#include "AudioServer.h"
#include "InputAccessProbe.h"
#include "SettingsManager.h"
#include "SystemSettingsLauncher.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr qint64 kSecondsPerDay = 24 * 60 * 60;
constexpr qint64 kReauthorizationDays = 30;
// Long enough for a busy server, short enough that a dead one does not stall the sheet.
constexpr int kAudioProbeTimeoutMs = 2000;
// A plugged-in device comes as a few changes in a row (the device, its monitor, a new default).
constexpr int kDeviceSettleMs = 300;

} // namespace

ModernPermissionService::ModernPermissionService(QObject *parent)
    : QObject(parent)
{
    // The date must be loaded first, because the re-authorization check reads
    // m_lastAuthorizationDate and takes an empty one as never authorized.
    loadAuthorizationDate();
    checkMonthlyReauthorization();
    // The states may have changed while the user was in the desktop's settings.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                silentPermissionCheck();
        });
    }
    // Each signal restarts this timer, so a burst ends in one check: changes at 0, 100 and 250 ms
    // give a single timeout at about 550 ms.
    m_deviceSettle.setSingleShot(true);
    m_deviceSettle.setInterval(kDeviceSettleMs);
    connect(&m_deviceSettle, &QTimer::timeout, this, &ModernPermissionService::recheckAfterDeviceChange);
    AudioServer &server = AudioServer::shared();
    // The empty qOverload picks the start() without arguments, which keeps the interval set above.
    connect(&server, &AudioServer::devicesChanged, &m_deviceSettle, qOverload<>(&QTimer::start));
    connect(&server, &AudioServer::defaultsChanged, &m_deviceSettle, qOverload<>(&QTimer::start));
    connect(&server, &AudioServer::readyChanged, &m_deviceSettle, qOverload<>(&QTimer::start));
}

void ModernPermissionService::recheckAfterDeviceChange()
{
    // A check under way may have asked the server before the change: the next one starts after it.
    if (m_isChecking) {
        // Restarting the timer keeps the change pending, and it is tried again every 300 ms until
        // the running check has ended.
        m_deviceSettle.start();
        return;
    }
    silentPermissionCheck();
}

ModernPermissionService::~ModernPermissionService() = default;

// Runs on a worker thread, so it is static and returns its findings by value instead of touching
// the service's members.
ModernPermissionService::Probe ModernPermissionService::probe(const AudioServer &server)
{
    Probe result;
    const AudioServerProbe audio = server.probe(kAudioProbeTimeoutMs);
    // Without an answer both audio states stay Unknown and both device flags stay false, so a
    // silent server is never presented as a missing device. The request functions rely on this
    // difference between Unknown and Denied.
    if (audio.serverAnswered) {
        result.microphone = audio.hasUsableSource ? PermissionState::Granted : PermissionState::Denied;
        result.noInputDevice = !audio.hasUsableSource;
        result.screenRecording = audio.defaultSinkHasMonitor ? PermissionState::Granted : PermissionState::Denied;
        result.noOutputDevice = !audio.defaultSinkHasMonitor;
    }
    const InputAccessProbe::Result input = InputAccessProbe::probe();
    result.accessibility = input.available() ? PermissionState::Granted : PermissionState::Denied;
    result.accessibilityExplanation = input.explanation;
    return result;
}

QFuture<ModernPermissionService::Probe> ModernPermissionService::probeAsync()
{
    // The shared server is a GUI-thread object: reached here, only its thread-safe probe runs outside.
    const AudioServer *server = &AudioServer::shared();
    return QtConcurrent::run([server] { return probe(*server); });
}

QFuture<void> ModernPermissionService::silentPermissionCheck()
{
    setChecking(true);
    // Passing this as the context runs the continuation on the service's own thread, the one place
    // where its members are changed.
    return probeAsync().then(this, [this](const Probe &probe) {
        // Denied or Unknown leaves the stored date as it is, so a passing loss of the output
        // device does not cancel an earlier authorization.
        if (probe.screenRecording == PermissionState::Granted)
            saveAuthorizationDate();
        // The explanation and device flags have statusChanged as their notify signal, so they must
        // be in place before setStatus() emits it; otherwise bindings would read the old values.
        m_accessibilityExplanation = probe.accessibilityExplanation;
        m_noInputDevice = probe.noInputDevice;
        m_noOutputDevice = probe.noOutputDevice;
        setStatus({probe.microphone, probe.screenRecording, probe.accessibility});
        setChecking(false);
        emit silentCheckFinished();
    });
}

QFuture<ModernPermissionService::RecordingPermissions> ModernPermissionService::checkAllPermissionsForRecording()
{
    // Reads the states the silent check has just published; Unknown and Requesting both count as
    // not granted.
    return silentPermissionCheck().then(this, [this] {
        return RecordingPermissions {m_status.microphone == PermissionState::Granted,
                                     m_status.screenRecording == PermissionState::Granted};
    });
}

QFuture<PermissionState> ModernPermissionService::checkScreenRecordingStatus()
{
    return probeAsync().then(this, [this](const Probe &probe) {
        if (probe.screenRecording == PermissionState::Granted)
            saveAuthorizationDate();
        return probe.screenRecording;
    });
}

QFuture<bool> ModernPermissionService::requestMicrophoneAccess()
{
    // The two member pointers must name the same permission, since one selects the state to update
    // and the other the probe result copied into it.
    return requestAudio(&PermissionStatus::microphone, &Probe::microphone).then(this, [](PermissionState state) {
        const bool granted = state == PermissionState::Granted;
        // Only a server that answered "no usable input" has a setting to show; no answer has none.
        if (state == PermissionState::Denied)
            SystemSettingsLauncher::openMicrophoneSettings();
        return granted;
    });
}

QFuture<bool> ModernPermissionService::requestScreenRecordingAccess()
{
    return requestAudio(&PermissionStatus::screenRecording, &Probe::screenRecording).then(this, [this](PermissionState state) {
        const bool granted = state == PermissionState::Granted;
        if (granted)
            saveAuthorizationDate();
        else if (state == PermissionState::Denied)
            SystemSettingsLauncher::openScreenRecordingSettings();
        return granted;
    });
}

QFuture<PermissionState> ModernPermissionService::requestAudio(PermissionState PermissionStatus::*field, PermissionState Probe::*probed)
{
    // Working on a copy changes the chosen field alone and keeps the other two states.
    PermissionStatus requesting = m_status;
    requesting.*field = PermissionState::Requesting;
    setStatus(requesting);
    return probeAsync().then(this, [this, field, probed](const Probe &probe) {
        // Copies m_status afresh, because another check may have published while this probe ran;
        // reusing the earlier copy would bring back outdated states.
        PermissionStatus answered = m_status;
        answered.*field = probe.*probed;
        m_noInputDevice = probe.noInputDevice;
        m_noOutputDevice = probe.noOutputDevice;
        setStatus(answered);
        return probe.*probed;
    });
}

QFuture<void> ModernPermissionService::requestAccessibilityPermission()
{
    PermissionStatus requesting = m_status;
    requesting.accessibility = PermissionState::Requesting;
    setStatus(requesting);
    // Probes input access alone, so the answer does not have to wait for the audio server.
    return QtConcurrent::run(&InputAccessProbe::probe).then(this, [this](const InputAccessProbe::Result &input) {
        m_accessibilityExplanation = input.explanation;
        PermissionStatus answered = m_status;
        answered.accessibility = input.available() ? PermissionState::Granted : PermissionState::Denied;
        setStatus(answered);
    });
}

PermissionState ModernPermissionService::checkAccessibilityStatus()
{
    // Runs on the calling thread and leaves the published status unchanged.
    return InputAccessProbe::probe().available() ? PermissionState::Granted : PermissionState::Denied;
}

void ModernPermissionService::updateScreenRecordingStatus(PermissionState state)
{
    // Publishes the given state without probing; the next silent check overwrites it with what it
    // finds.
    PermissionStatus updated = m_status;
    updated.screenRecording = state;
    setStatus(updated);
}

bool ModernPermissionService::openSystemSettings(PermissionType type)
{
    switch (type) {
    case PermissionType::Microphone: return SystemSettingsLauncher::openMicrophoneSettings();
    case PermissionType::ScreenRecording: return SystemSettingsLauncher::openScreenRecordingSettings();
    case PermissionType::Accessibility: return SystemSettingsLauncher::openAccessibilitySettings();
    }
    // Reached only by a value outside the three enumerators.
    return false;
}

bool ModernPermissionService::openAccessibilitySettings()
{
    return SystemSettingsLauncher::openAccessibilitySettings();
}

bool ModernPermissionService::openScreenRecordingSettings()
{
    return SystemSettingsLauncher::openScreenRecordingSettings();
}

void ModernPermissionService::startSilentCheck()
{
    // The returned future can be dropped: the work continues and reports through the signals.
    silentPermissionCheck();
}

void ModernPermissionService::startMicrophoneRequest()
{
    requestMicrophoneAccess();
}

bool ModernPermissionService::openSystemSettingsFor(const QString &type)
{
    const auto parsed = permissionTypeFromRaw(type);
    // An unrecognised name gives false and opens nothing; the short circuit also keeps the empty
    // optional from being dereferenced.
    return parsed && openSystemSettings(*parsed);
}

void ModernPermissionService::setStatus(const PermissionStatus &status)
{
    // Published even when equal: a finished check must still redraw the explanation.
    m_status = status;
    emit statusChanged();
}

void ModernPermissionService::setChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit isCheckingPermissionsChanged();
}

void ModernPermissionService::loadAuthorizationDate()
{
    // Must parse the same format that saveAuthorizationDate() writes. A missing or unreadable
    // entry gives an invalid date, which is kept as an empty optional.
    const QDateTime stored = QDateTime::fromString(SettingsManager::shared().value(QLatin1String(monthlyReauthKey)).toString(),
                                                   Qt::ISODateWithMs);
    m_lastAuthorizationDate = stored.isValid() ? std::optional<QDateTime>(stored) : std::nullopt;
}

void ModernPermissionService::checkMonthlyReauthorization()
{
    if (!m_lastAuthorizationDate) {
        m_monthlyReauthorizationNeeded = true;
        return;
    }
    // Integer division drops the part day: 29 days and 23 hours count as 29 and need nothing,
    // while exactly 30 days reach the limit. A stored date in the future gives zero or a negative
    // number, so nothing is due.
    const qint64 wholeDays = m_lastAuthorizationDate->secsTo(QDateTime::currentDateTime()) / kSecondsPerDay;
    m_monthlyReauthorizationNeeded = wholeDays >= kReauthorizationDays;
}

void ModernPermissionService::saveAuthorizationDate()
{
    // One reading of the clock serves both the settings and the member, so they hold the same
    // moment.
    const QDateTime now = QDateTime::currentDateTime();
    SettingsManager::shared().setValue(QLatin1String(monthlyReauthKey), now.toString(Qt::ISODateWithMs));
    m_lastAuthorizationDate = now;
    emit lastAuthorizationDateChanged();
    // The date changes on every save, but this flag is signalled only when it really goes from
    // true to false.
    if (m_monthlyReauthorizationNeeded) {
        m_monthlyReauthorizationNeeded = false;
        emit monthlyReauthorizationNeededChanged();
    }
}
