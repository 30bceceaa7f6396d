#pragma once

#include <QObject>
#include <QUrl>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "EnhancedHybridCapture.h"
#include "MeetingContext.h"

#include <QVariantList>
#include <memory>

class CalendarEventSource;
class RecordingStateManager;

/**
 * @brief The logic of the recording control panel: the start sequence (model ready, no dictation,
 * permissions, capture, then the state machine), pause, resume, save, discard and the alerts.
 *
 * The capture is started before the state machine is asked to start, and stopped again when the
 * state machine refuses the start. When calendar access is granted and events are near, the start
 * waits for the event picker, which continues it with selectEvent() or skipEventSelection(), or
 * ends it with cancelEventSelection().
 * GUI thread only.
 */
class RecordingControlPanel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(EnhancedHybridCapture *capture READ capture WRITE setCapture NOTIFY captureChanged)
    Q_PROPERTY(bool isModelReady READ isModelReady WRITE setModelReady NOTIFY isModelReadyChanged)
    Q_PROPERTY(bool isCheckingCalendar READ isCheckingCalendar NOTIFY isCheckingCalendarChanged)
    /** @brief The state the record button shows: Loading while busy, else the state machine's. */
    Q_PROPERTY(int displayedState READ displayedState NOTIFY displayedStateChanged)
    /** @brief True while the event picker is to be shown with nearbyEvents. */
    Q_PROPERTY(bool showEventSelection READ showEventSelection NOTIFY showEventSelectionChanged)
    /** @brief The events offered in the picker (at most three). */
    Q_PROPERTY(QVariantList nearbyEvents READ nearbyEvents NOTIFY nearbyEventsChanged)
    /** @brief The calendar's event picker view (a QML file); empty without a calendar or a picker. */
    Q_PROPERTY(QUrl eventPickerView READ eventPickerView CONSTANT)

public:
    explicit RecordingControlPanel(QObject *parent = nullptr);
    /** @brief Drives @p manager (the shared one when null). */
    explicit RecordingControlPanel(RecordingStateManager *manager, QObject *parent = nullptr);

    [[nodiscard]] EnhancedHybridCapture *capture() const { return m_capture; }
    void setCapture(EnhancedHybridCapture *capture);
    [[nodiscard]] bool isModelReady() const { return m_isModelReady; }
    void setModelReady(bool ready);
    [[nodiscard]] bool isCheckingCalendar() const { return m_isChecking; }
    [[nodiscard]] int displayedState() const;
    [[nodiscard]] bool showEventSelection() const { return m_showEventSelection; }
    [[nodiscard]] QVariantList nearbyEvents() const { return m_nearbyEvents; }
    /** @brief The calendar the start looks at (the installed one by default); none starts without a meeting context. */
    void setCalendarSource(CalendarEventSource *source) { m_calendar = source; }
    [[nodiscard]] QUrl eventPickerView() const;

    /** @brief The alert's string-table key for a capture of @p capture that did not start. */
    [[nodiscard]] static QString captureFailureKey(const EnhancedHybridCapture *capture);
    /** @brief The same for a capture in @p state. */
    [[nodiscard]] static QString captureFailureKey(const EnhancedHybridCapture::CaptureState &state);

    /** @brief How many nearby events the picker offers at most. */
    static constexpr int maxOfferedEvents = 3;
    /** @brief How far ahead an upcoming event counts as near. */
    static constexpr int upcomingMinutes = 15;
    /** @brief How long the start waits for the calendar's nearby events before it records without them. */
    static constexpr int calendarWaitMs = 3000;

    /** @brief The record button: start, pause, resume, or dismiss a saved or failed recording. */
    Q_INVOKABLE void handlePrimaryAction();
    Q_INVOKABLE void save();
    /** @brief Saves again the recording a failed save still holds. */
    Q_INVOKABLE void retrySave();
    /** @brief The confirmed discard: stops the capture, then throws the recording away. */
    Q_INVOKABLE void confirmDiscard();
    /** @brief The picker's choice: @p meetingContext holds the MeetingContext of the chosen event. */
    Q_INVOKABLE void selectEvent(const QVariant &meetingContext);
    /** @brief The picker's skip: the recording starts without a meeting context. */
    Q_INVOKABLE void skipEventSelection();
    /** @brief The picker cancelled (Escape): nothing starts and the panel is back at rest. */
    Q_INVOKABLE void cancelEventSelection();
    /** @brief Logs every state change of the recording; the view calls it when it appears. */
    Q_INVOKABLE void setupStateCallbacks();
    /** @brief The permission alert's way to the system's privacy settings. */
    Q_INVOKABLE void openScreenRecordingSettings();

Q_SIGNALS:
    void captureChanged();
    void isModelReadyChanged();
    void isCheckingCalendarChanged();
    void displayedStateChanged();
    void showEventSelectionChanged();
    void nearbyEventsChanged();
    /** @brief Shows the alert with @p messageKey (a string-table key). */
    void alertRequested(const QString &messageKey);

private:
    void startCapture();
    void startRecordingWithContext(std::shared_ptr<const MeetingContext> context);
    void setChecking(bool checking);
    void setShowEventSelection(bool show);
    void onStartRefused();

    RecordingStateManager *m_manager;
    QPointer<EnhancedHybridCapture> m_capture;
    CalendarEventSource *m_calendar = nullptr;
    QVariantList m_nearbyEvents;
    bool m_isModelReady = false;
    bool m_isChecking = false;
    bool m_showEventSelection = false;
};
