#include "EventRecordingStarter.h"

#include "AppLogger.h"
#include "CalendarService.h"
#include "ModernPermissionService.h"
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

void EventRecordingStarter::setStarting(bool starting)
{
    m_isStarting = starting;
    emit isStartingChanged();
}

void EventRecordingStarter::start(const QVariant &eventValue)
{
    if (m_isStarting || !eventValue.canConvert<CalendarEvent>())
        return;
    const CalendarEvent event = eventValue.value<CalendarEvent>();
    setStarting(true);
    ModernPermissionService::shared().checkAllPermissionsForRecording().then(
        this, [this, event](ModernPermissionService::RecordingPermissions granted) {
            if (!granted.microphone) {
                setStarting(false);
                emit permissionMissing();
                return;
            }
            CalendarService &service = m_service ? *m_service : CalendarService::shared();
            service.classifyEvent(event).then(this, [this](const MeetingContext &context) {
                if (!m_capture) {
                    setStarting(false);
                    emit finished(false);
                    return;
                }
                auto shared = std::make_shared<const MeetingContext>(context);
                m_capture->startOptimalCapture().then(this, [this, shared](bool started) {
                    if (started) {
                        RecordingStateManager &manager = m_manager ? *m_manager : RecordingStateManager::shared();
                        manager.perform(RecordingAction::start, shared);
                    } else {
                        qCWarning(AppLogger::ui()).noquote() << "   Capture failed for the calendar event";
                    }
                    setStarting(false);
                    emit finished(started);
                });
            });
        });
}
