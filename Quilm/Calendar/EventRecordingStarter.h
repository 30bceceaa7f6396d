#pragma once

#include "EnhancedHybridCapture.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "CalendarService.h"
class RecordingStateManager;

/**
 * @brief Starts a meeting recording for a calendar event chosen on the calendar screen: microphone
 * permission, the event's meeting context, the capture, then the recording with that context.
 * One start at a time; a second request while one runs is ignored.
 */
class EventRecordingStarter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(EnhancedHybridCapture *capture READ capture WRITE setCapture NOTIFY captureChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)

public:
    explicit EventRecordingStarter(QObject *parent = nullptr);

    [[nodiscard]] EnhancedHybridCapture *capture() const { return m_capture; }
    void setCapture(EnhancedHybridCapture *capture);
    [[nodiscard]] bool isStarting() const { return m_isStarting; }
    void setService(CalendarService *service) { m_service = service; }
    void setStateManager(RecordingStateManager *manager) { m_manager = manager; }

    /** @brief @p event is a CalendarEvent. */
    Q_INVOKABLE void start(const QVariant &event);

signals:
    void captureChanged();
    void isStartingChanged();
    /** @brief The microphone is not granted; nothing was started and the screen stays. */
    void permissionMissing();
    /** @brief The start ended; @p started tells whether the capture ran and the recording was asked to start. */
    void finished(bool started);

private:
    void setStarting(bool starting);

    QPointer<EnhancedHybridCapture> m_capture;
    QPointer<CalendarService> m_service;
    RecordingStateManager *m_manager = nullptr;
    bool m_isStarting = false;
};
