#pragma once

#include "SharedInstance.h"

#include "RecordingSessionBackend.h"
#include "RecordingState.h"
#include "UnsavedWork.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

/**
 * @brief The state machine of the one meeting recording: idle, recording, paused, saving, saved,
 * error; its clock; and the recording slot of the activity coordinator.
 *
 * Lives on the GUI thread. Every change goes through perform(); an action that the current state
 * does not accept does nothing at all. The slot is held from a granted start to the next reset.
 */
class RecordingStateManager : public QObject, public SharedInstance<RecordingStateManager>
{
    Q_OBJECT
    Q_PROPERTY(StateKind state READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool canPause READ canPause NOTIFY stateChanged)
    Q_PROPERTY(bool canResume READ canResume NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(bool canDiscard READ canDiscard NOTIFY stateChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY stateChanged)
    Q_PROPERTY(bool canRetrySave READ canRetrySave NOTIFY stateChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(QString formattedTime READ formattedTime NOTIFY elapsedTimeChanged)
    /** @brief Why the recording stopped writing audio (a full disk); empty while it writes. */
    Q_PROPERTY(QString writeError READ writeError NOTIFY writeErrorChanged)
    /** @brief The record the last save of this run wrote (empty until one did, and again from the next start). */
    Q_PROPERTY(QString lastSavedRecordId READ lastSavedRecordId NOTIFY lastSavedChanged)
    /** @brief That record's title. */
    Q_PROPERTY(QString lastSavedTitle READ lastSavedTitle NOTIFY lastSavedChanged)

public:
    enum class StateKind { Recording, Paused, Saving, Saved, Error, Loading, Idle };
    Q_ENUM(StateKind)
    enum class Action { Start, Pause, Resume, Save, Discard, Reset };
    Q_ENUM(Action)

    /** @brief @p backend may be null: a start then fails with a clear message. */
    explicit RecordingStateManager(RecordingSessionBackend *backend = nullptr, QObject *parent = nullptr);
    ~RecordingStateManager() override;


    /** @brief The buffer and save pipeline driven from now on; not owned. */
    void setBackend(RecordingSessionBackend *backend) { m_backend = backend; }
    [[nodiscard]] RecordingSessionBackend *backend() const { return m_backend; }

    [[nodiscard]] const RecordingState &state() const { return m_state; }
    [[nodiscard]] StateKind stateKind() const { return static_cast<StateKind>(m_state.kind()); }
    [[nodiscard]] QString errorMessage() const { return m_state.errorMessage(); }
    [[nodiscard]] bool canPause() const { return m_state.canPause(); }
    [[nodiscard]] bool canResume() const { return m_state.canResume(); }
    [[nodiscard]] bool canSave() const { return m_state.canSave(); }
    [[nodiscard]] bool canDiscard() const { return m_state.canDiscard(); }
    [[nodiscard]] bool isActive() const { return m_state.isActive(); }
    [[nodiscard]] bool isRecording() const { return m_state.kind() == RecordingState::Kind::recording; }
    [[nodiscard]] bool isPaused() const { return m_state.kind() == RecordingState::Kind::paused; }
    /** @brief True in the error state of a failed save, whose recording data is still held. */
    [[nodiscard]] bool canRetrySave() const { return m_failedSaveSession.has_value(); }
    [[nodiscard]] double elapsedTime() const { return m_elapsedTime; }
    [[nodiscard]] QString formattedTime() const { return RecordingFormat::formatTime(m_elapsedTime); }
    [[nodiscard]] QString writeError() const { return m_writeError; }
    [[nodiscard]] QString lastSavedRecordId() const { return m_lastSavedRecordId; }
    [[nodiscard]] QString lastSavedTitle() const { return m_lastSavedTitle; }

    /**
     * @brief The recording's files stopped taking audio: shown as writeError until the recording
     * is resumed, started anew or reset. The panel pauses the recording.
     */
    void reportWriteFailure(const QString &error);

    /**
     * @brief Starts, pauses, resumes, saves, discards or resets; only start reads @p eventContext.
     *
     * Returns at once; start and the save finish later on this thread. Save is also accepted in
     * the error state of a failed save, to retry it with the data still held.
     */
    void perform(RecordingAction action, std::shared_ptr<const MeetingContext> eventContext = {});
    Q_INVOKABLE void perform(Action action) { perform(static_cast<RecordingAction>(action)); }
    /** @brief Back to idle from any state; stops the clock and gives the recording slot back. */
    Q_INVOKABLE void reset();

    /**
     * @brief At quit: saves the recording in progress through the normal save pipeline. A running
     * recording is paused first; the WAV files are completed before anything else of the save, so
     * the audio is safe even when the save is cut short. The speech still in recognition is waited
     * for at most @p limitMs (it must fit in the quit's bound). A recording held by a failed
     * save is saved again. @p done runs once the save has ended either way, at once when nothing
     * was recording.
     */
    void saveBeforeQuit(std::function<void()> done, int limitMs);

    /** @brief How long a save waits for the speech still in recognition, outside a quit. */
    static constexpr int settleLimitMs = 15000;
    /** @brief Sets how long a save waits outside a quit (settleLimitMs unless set). */
    void setSettleLimitMs(int limitMs) { m_settleLimitMs = limitMs; }

    std::function<void(const RecordingState &)> onStateChange;
    std::function<void()> onSessionReset;
    /**
     * @brief Runs as a pause begins: the capture hands over what it has captured up to this moment,
     * which would otherwise be written nowhere, and calls @p handedOver (from the event loop, within
     * the capture's bounds) once it is in; the pause closes the recording's files then. The paused
     * state is shown at once; an action asked for meanwhile (resume, save, discard, a quit's save)
     * is carried out after it, in order. Without it, the files are closed at once.
     */
    std::function<void(std::function<void()> handedOver)> onPausing;
    std::function<void()> onRecordingPaused;
    std::function<void()> onSessionEnding;
    /**
     * @brief Called when a save starts, before the live session ends: it calls @p settled once the
     * text of what was said before the pause has come in, or once @p overdue() is true when it has
     * not (the wait's limit has passed; a quit during the wait brings that limit forward to its own).
     * Without it, the save goes on at once.
     */
    std::function<void(std::function<bool()> overdue, std::function<void()> settled)> onTranscriptSettling;

Q_SIGNALS:
    void stateChanged();
    void elapsedTimeChanged();
    void writeErrorChanged();
    void lastSavedChanged();
    /** @brief A start was refused because dictation or another recording holds the slot. */
    void startRefused();

private:
    void startRecordingInternal(std::shared_ptr<const MeetingContext> eventContext);
    void pauseRecordingInternal();
    /** Runs @p action once the pause under way has closed the files, or at once when none is. */
    bool deferredUntilPaused(std::function<void()> action);
    void resumeRecordingInternal();
    void saveRecordingInternal(const RecordingSession &session);
    void endSessionAndSave(const RecordingSession &session, bool retry);
    void discardRecordingInternal();
    void publish(const RecordingState &state, bool announce);
    void startTimer();
    void stopTimer();
    void updateElapsedTime();
    void setWriteError(const QString &error);
    void noteUnsavedWork();

    RecordingSessionBackend *m_backend = nullptr;
    /** A pause waits for the capture's last audio; what was asked meanwhile, in order. */
    bool m_pauseCompleting = false;
    QList<std::function<void()>> m_afterPause;
    /** Bumped by a reset: a pause completing after it closes nothing. */
    quint64 m_pauseSerial = 0;
    RecordingState m_state;
    double m_elapsedTime = 0;
    double m_accumulatedTime = 0;
    QTimer m_timer;
    QElapsedTimer m_timerStart;
    std::optional<RecordingSession> m_failedSaveSession;
    int m_settleLimitMs = settleLimitMs;
    /** When the running wait for the transcript gives up. */
    QDeadlineTimer m_settleDeadline;
    QString m_writeError;
    QString m_lastSavedRecordId;
    QString m_lastSavedTitle;
    /** Held while a quit has a recording to save: under way, paused, saving or held after a failed save. */
    std::optional<UnsavedWork::Hold> m_unsavedWork;

private:
    friend class SharedInstance<RecordingStateManager>;
    static RecordingStateManager *makeShared();
};

/** @brief QML's singleton RecordingStateManager: the shared instance, never a copy of QML's own. */
struct RecordingStateManagerQml
{
    Q_GADGET
    QML_FOREIGN(RecordingStateManager)
    QML_NAMED_ELEMENT(RecordingStateManager)
    QML_SINGLETON

public:
    static RecordingStateManager *create(QQmlEngine *, QJSEngine *) { return RecordingStateManager::qmlInstance(); }
};
