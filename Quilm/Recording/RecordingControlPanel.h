#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "EnhancedHybridCapture.h"
class RecordingStateManager;

/**
 * @brief The logic of the recording control panel: the start sequence (model ready, no dictation,
 * permissions, capture, then the state machine), pause, resume, save, discard and the alerts.
 *
 * The capture is started before the state machine is asked to start, and stopped again when the
 * state machine refuses the start. GUI thread only.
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

    /** @brief The record button: start, pause, resume, or dismiss a saved or failed recording. */
    Q_INVOKABLE void handlePrimaryAction();
    Q_INVOKABLE void save();
    /** @brief The confirmed discard: stops the capture, then throws the recording away. */
    Q_INVOKABLE void confirmDiscard();

Q_SIGNALS:
    void captureChanged();
    void isModelReadyChanged();
    void isCheckingCalendarChanged();
    void displayedStateChanged();
    /** @brief Shows the alert with @p messageKey (a string-table key). */
    void alertRequested(const QString &messageKey);

private:
    void startCapture();
    void startRecordingWithContext();
    void setChecking(bool checking);
    void onStartRefused();

    RecordingStateManager *m_manager;
    QPointer<EnhancedHybridCapture> m_capture;
    bool m_isModelReady = false;
    bool m_isChecking = false;
};
