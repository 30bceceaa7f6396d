#pragma once

#include "EnhancedHybridCapture.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "CalendarService.h"
class RecordingStateManager;

/**
 * @brief Starts a meeting recording for a calendar event chosen on the calendar screen, with the
 * record button's guards: a speech model that is there and loaded, no dictation running, the
 * microphone; then the event's meeting context, the capture, and the recording with that context.
 * A start it refuses or that fails asks for an alert with the record button's texts
 * (string-table keys). One start at a time; a second request while one runs is ignored. A start
 * while the previous recording is still in the recorder (saving, just saved, held after a failed
 * save) is refused like one during dictation: nothing is captured.
 */
class EventRecordingStarter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(EnhancedHybridCapture *capture READ capture WRITE setCapture NOTIFY captureChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    /** @brief The speech model is loaded and can transcribe. */
    Q_PROPERTY(bool isModelReady READ isModelReady WRITE setModelReady NOTIFY isModelReadyChanged)
    /** @brief No speech model is on disk: nothing will load until the user chooses one. */
    Q_PROPERTY(bool speechModelMissing READ speechModelMissing WRITE setSpeechModelMissing NOTIFY speechModelMissingChanged)

public:
    explicit EventRecordingStarter(QObject *parent = nullptr);

    [[nodiscard]] EnhancedHybridCapture *capture() const { return m_capture; }
    void setCapture(EnhancedHybridCapture *capture);
    [[nodiscard]] bool isStarting() const { return m_isStarting; }
    [[nodiscard]] bool isModelReady() const { return m_isModelReady; }
    void setModelReady(bool ready);
    [[nodiscard]] bool speechModelMissing() const { return m_speechModelMissing; }
    void setSpeechModelMissing(bool missing);
    void setService(CalendarService *service) { m_service = service; }
    void setStateManager(RecordingStateManager *manager) { m_manager = manager; }

    /** @brief @p event is a CalendarEvent. */
    Q_INVOKABLE void start(const QVariant &event);

signals:
    void captureChanged();
    void isStartingChanged();
    void isModelReadyChanged();
    void speechModelMissingChanged();
    /**
     * @brief Nothing was started: show @p messageKey ("speech_model_needed", "speech_model_loading",
     * "recording_blocked_by_activity", "microphone_permission_needed", "audio_engine_error" or
     * "recording_failed_generic") where the user asked.
     */
    void alertRequested(const QString &messageKey);
    /** @brief The start ended; @p started tells whether the capture ran and the recording was asked to start. */
    void finished(bool started);

private:
    void setStarting(bool starting);
    void refuse(const QString &messageKey);
    [[nodiscard]] RecordingStateManager &stateManager() const;
    /** The state machine is idle: no earlier recording is saving, just saved or held after a failed save. */
    [[nodiscard]] bool recorderIsFree() const;

    QPointer<EnhancedHybridCapture> m_capture;
    QPointer<CalendarService> m_service;
    RecordingStateManager *m_manager = nullptr;
    bool m_isStarting = false;
    bool m_isModelReady = false;
    bool m_speechModelMissing = false;
};
