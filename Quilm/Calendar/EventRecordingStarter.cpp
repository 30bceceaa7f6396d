/*
 * Turns one request from the calendar screen into a recording by way of a chain of asynchronous
 * steps. Guards that need no waiting run first, then the permission check, the event's
 * classification, the capture, and last the state machine. Each continuation is bound to this
 * object and starts the next step only when its own succeeded. The starting flag spans the whole
 * chain and keeps a second request out, while a refusal at any step past the first check leaves
 * through refuse().
 */
#include "EventRecordingStarter.h"

#include "ActivityCoordinator.h"
#include "AppLogger.h"
#include "CalendarService.h"
#include "ModernPermissionService.h"
#include "RecordingControlPanel.h"
#include "RecordingStateManager.h"

EventRecordingStarter::EventRecordingStarter(QObject *parent)
    : QObject(parent)
{
}

// The capture is held through a QPointer, which turns null when the object is destroyed, so the
// chain in start() tests it again before use.
void EventRecordingStarter::setCapture(EnhancedHybridCapture *capture)
{
    if (capture == m_capture)
        return;
    m_capture = capture;
    emit captureChanged();
}

void EventRecordingStarter::setModelReady(bool ready)
{
    if (ready == m_isModelReady)
        return;
    m_isModelReady = ready;
    emit isModelReadyChanged();
}

void EventRecordingStarter::setSpeechModelMissing(bool missing)
{
    if (missing == m_speechModelMissing)
        return;
    m_speechModelMissing = missing;
    emit speechModelMissingChanged();
}

// Emits on each call, without the equality test of the setters above, so callers must call it only
// when the value really changes.
void EventRecordingStarter::setStarting(bool starting)
{
    m_isStarting = starting;
    emit isStartingChanged();
}

// An injected manager is a plain pointer and must outlive this object, or be reset before it goes.
RecordingStateManager &EventRecordingStarter::stateManager() const
{
    return m_manager ? *m_manager : RecordingStateManager::shared();
}

bool EventRecordingStarter::recorderIsFree() const
{
    // Only an idle state machine starts a recording: saving, just saved and a recording held after
    // a failed save all still hold the previous one.
    return stateManager().state().kind() == RecordingState::Kind::idle;
}

// Serves the early guards, where the flag is not yet raised, and the later steps, where it is. The
// flag drops before the signals go out, so a handler may call start() again at once.
void EventRecordingStarter::refuse(const QString &messageKey)
{
    if (m_isStarting)
        setStarting(false);
    emit alertRequested(messageKey);
    emit finished(false);
}

void EventRecordingStarter::start(const QVariant &eventValue)
{
    // The one silent exit: neither alertRequested() nor finished() follows.
    if (m_isStarting || !eventValue.canConvert<CalendarEvent>())
        return;
    // Tested before readiness, because a missing model is not ready either and would otherwise be
    // reported as still loading.
    if (m_speechModelMissing) {
        qCInfo(AppLogger::ui()).noquote() << "Recording from the calendar refused: no speech model";
        refuse(QStringLiteral("speech_model_needed"));
        return;
    }
    if (!m_isModelReady) {
        qCInfo(AppLogger::ui()).noquote() << "Recording from the calendar refused: the speech model is still loading";
        refuse(QStringLiteral("speech_model_loading"));
        return;
    }
    if (ActivityCoordinator::shared().current() == ActivityCoordinator::Activity::dictation) {
        qCInfo(AppLogger::ui()).noquote() << "Recording blocked: dictation active";
        refuse(QStringLiteral("recording_blocked_by_activity"));
        return;
    }
    // Shares its message key with the dictation guard; only the log tells the two apart.
    if (!recorderIsFree()) {
        qCInfo(AppLogger::ui()).noquote() << "Recording from the calendar refused: the previous recording is still in the recorder";
        refuse(QStringLiteral("recording_blocked_by_activity"));
        return;
    }
    // Copied out of the variant because the continuations run after the caller's reference may be
    // gone.
    const CalendarEvent event = eventValue.value<CalendarEvent>();
    setStarting(true);
    ModernPermissionService::shared().checkAllPermissionsForRecording().then(
        this, [this, event](ModernPermissionService::RecordingPermissions granted) {
            // Only the microphone decides here; other results of the check do not stop the start.
            if (!granted.microphone) {
                qCWarning(AppLogger::ui()).noquote() << "   Microphone permission denied";
                refuse(QStringLiteral("microphone_permission_needed"));
                return;
            }
            CalendarService &service = m_service ? *m_service : CalendarService::shared();
            service.classifyEvent(event).then(this, [this](const MeetingContext &context) {
                if (!m_capture) {
                    refuse(QStringLiteral("recording_failed_generic"));
                    return;
                }
                // Shared and const, so the context outlives this continuation and the state
                // machine receives the same object without a copy.
                auto shared = std::make_shared<const MeetingContext>(context);
                m_capture->startOptimalCapture().then(this, [this, shared](bool started) {
                    if (!started) {
                        qCWarning(AppLogger::ui()).noquote() << "   Capture failed for the calendar event";
                        refuse(RecordingControlPanel::captureFailureKey(m_capture));
                        return;
                    }
                    RecordingStateManager &manager = stateManager();
                    // Asked a second time because the state may have changed during the
                    // permission, classification and capture steps.
                    if (!recorderIsFree()) {
                        // The previous recording came back into the recorder meanwhile: the state
                        // machine would ignore this start and the capture would hold the devices
                        // with nothing recorded. A running recording owns the capture: it stays.
                        qCInfo(AppLogger::ui()).noquote() << "Recording from the calendar refused: the previous recording is still in the recorder";
                        if (!manager.isActive())
                            m_capture->stopCapture();
                        refuse(QStringLiteral("recording_blocked_by_activity"));
                        return;
                    }
                    manager.perform(RecordingAction::start, shared);
                    setStarting(false);
                    emit finished(true);
                });
            });
        });
}
