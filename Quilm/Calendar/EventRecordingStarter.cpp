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

void EventRecordingStarter::setStarting(bool starting)
{
    m_isStarting = starting;
    emit isStartingChanged();
}

void EventRecordingStarter::refuse(const QString &messageKey)
{
    if (m_isStarting)
        setStarting(false);
    emit alertRequested(messageKey);
    emit finished(false);
}

void EventRecordingStarter::start(const QVariant &eventValue)
{
    if (m_isStarting || !eventValue.canConvert<CalendarEvent>())
        return;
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
    const CalendarEvent event = eventValue.value<CalendarEvent>();
    setStarting(true);
    ModernPermissionService::shared().checkAllPermissionsForRecording().then(
        this, [this, event](ModernPermissionService::RecordingPermissions granted) {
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
                auto shared = std::make_shared<const MeetingContext>(context);
                m_capture->startOptimalCapture().then(this, [this, shared](bool started) {
                    if (!started) {
                        qCWarning(AppLogger::ui()).noquote() << "   Capture failed for the calendar event";
                        refuse(RecordingControlPanel::captureFailureKey(m_capture));
                        return;
                    }
                    RecordingStateManager &manager = m_manager ? *m_manager : RecordingStateManager::shared();
                    manager.perform(RecordingAction::start, shared);
                    setStarting(false);
                    emit finished(true);
                });
            });
        });
}
