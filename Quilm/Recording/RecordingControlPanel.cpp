/*
 * Turns the panel's clicks into calls on two partners that must stay in step: the capture, which
 * holds the audio devices, and the state manager, which owns the recording's state. A start runs
 * through a chain of asynchronous steps: permissions, nearby calendar events, perhaps the event
 * picker, then the capture and last the manager. The checking flag covers the waiting parts of
 * that chain and makes the button show Loading, so each way out of it has to clear the flag.
 * Failures come back as alert keys, and a start the manager refuses stops the capture again.
 */
#include "RecordingControlPanel.h"

#include "ActivityCoordinator.h"
#include "AppLogger.h"
#include "CalendarEventSource.h"
#include "Installed.h"
#include "EnhancedHybridCapture.h"
#include "ModernPermissionService.h"
#include "RecordingStateManager.h"
#include "SystemSettingsLauncher.h"

#include <QTimer>
#include <utility>

RecordingControlPanel::RecordingControlPanel(QObject *parent) : RecordingControlPanel(nullptr, parent) {}

RecordingControlPanel::RecordingControlPanel(RecordingStateManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager ? manager : &RecordingStateManager::shared())
    , m_calendar(Installed<CalendarEventSource>::get())
{
    connect(m_manager, &RecordingStateManager::stateChanged, this, &RecordingControlPanel::displayedStateChanged);
    // A start that failed (the files could not be opened) records nothing: the capture started for
    // it must not hold the devices while the panel shows why.
    connect(m_manager, &RecordingStateManager::stateChanged, this, [this] {
        // A failed save that can be retried is also an error state, but not a failed start, so it
        // is left out here. The Idle test avoids stopping a capture that is already at rest.
        if (m_manager->state().kind() == RecordingState::Kind::error && !m_manager->canRetrySave() && m_capture
            && m_capture->captureStateKind() != EnhancedHybridCapture::Kind::Idle)
            m_capture->stopCapture();
    });
    connect(m_manager, &RecordingStateManager::startRefused, this, &RecordingControlPanel::onStartRefused);
    // A dictation holds the slot: the button shows loading until it gives the slot back.
    connect(&ActivityCoordinator::shared(), &ActivityCoordinator::currentChanged, this, &RecordingControlPanel::displayedStateChanged);
    // Audio that cannot be written any more (a full disk) pauses the recording: the clock stops at
    // what the files hold, and the user can free space and resume, or save what was written.
    connect(m_manager, &RecordingStateManager::writeErrorChanged, this, [this] {
        // An empty text means there is no error to act on, and outside a running recording there
        // is nothing to pause.
        if (m_manager->writeError().isEmpty() || !m_manager->isRecording())
            return;
        if (m_capture)
            m_capture->pauseCapture();
        m_manager->perform(RecordingAction::pause);
    });
}

QUrl RecordingControlPanel::eventPickerView() const
{
    return m_calendar ? m_calendar->eventPickerView() : QUrl();
}

// The pointer is a QPointer and not owned: it turns null when the capture is destroyed, so the
// null tests in the other methods also cover a capture that went away during an asynchronous step.
void RecordingControlPanel::setCapture(EnhancedHybridCapture *capture)
{
    if (m_capture == capture)
        return;
    m_capture = capture;
    Q_EMIT captureChanged();
}

void RecordingControlPanel::setModelReady(bool ready)
{
    if (m_isModelReady == ready)
        return;
    m_isModelReady = ready;
    Q_EMIT isModelReadyChanged();
    // displayedState() depends on this flag, so its own signal must follow or the button would
    // keep showing the old state.
    Q_EMIT displayedStateChanged();
}

// Setting the value it already has emits nothing, so startRecordingWithContext() can set the flag
// again in a start that is still checking.
void RecordingControlPanel::setChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    Q_EMIT isCheckingCalendarChanged();
    Q_EMIT displayedStateChanged();
}

// Loading hides the manager's state while the model is not ready, a start is being checked or a
// dictation is active. All three inputs announce their changes through displayedStateChanged.
int RecordingControlPanel::displayedState() const
{
    const bool dictation = ActivityCoordinator::shared().current() == ActivityCoordinator::Activity::dictation;
    if (!m_isModelReady || m_isChecking || dictation)
        return int(RecordingStateManager::StateKind::Loading);
    return int(m_manager->stateKind());
}

// What a click does follows from the manager's own state, not from displayedState(), so the model
// and dictation conditions are tested here again.
void RecordingControlPanel::handlePrimaryAction()
{
    if (!m_isModelReady || !m_capture)
        return;
    if (ActivityCoordinator::shared().current() == ActivityCoordinator::Activity::dictation) {
        qCInfo(AppLogger::ui()).noquote() << "Recording blocked: dictation active";
        return;
    }
    switch (m_manager->state().kind()) {
    case RecordingState::Kind::recording:
        // The capture pauses before the manager, the same order as after a write error.
        m_capture->pauseCapture();
        m_manager->perform(RecordingAction::pause);
        break;
    case RecordingState::Kind::paused:
        // Resuming goes the other way round: the manager resumes only once the capture reports
        // that it runs. If it does not start, the recording stays paused and the next click tries
        // again.
        m_capture->startOptimalCapture().then(this, [this](bool started) {
            if (started)
                m_manager->perform(RecordingAction::resume);
        });
        break;
    case RecordingState::Kind::error:
        // While the failed save can still be retried, only Retry or Discard leave this state: a
        // click on the record button must not drop the held recording.
        if (m_manager->canRetrySave()) {
            qCInfo(AppLogger::ui()).noquote() << "Recording held after a failed save: retry or discard it";
            break;
        }
        // This click only dismisses the failure; no capture starts with it.
        m_manager->reset();
        break;
    case RecordingState::Kind::saved:
        m_manager->reset();
        break;
    case RecordingState::Kind::idle:
        startCapture();
        break;
    // Work is under way in these states, so the click is ignored.
    case RecordingState::Kind::saving:
    case RecordingState::Kind::loading:
        break;
    }
}

// Runs the checks ahead of the capture. Passing "this" to then() brings the continuations to the
// panel's thread and ties them to its lifetime.
void RecordingControlPanel::startCapture()
{
    qCInfo(AppLogger::ui()).noquote() << "ControlPanelView.startCapture() called";
    setChecking(true);
    qCDebug(AppLogger::ui()).noquote() << "   Checking permissions...";
    ModernPermissionService::shared().checkAllPermissionsForRecording().then(
        this, [this](ModernPermissionService::RecordingPermissions granted) {
            // The microphone is the one permission a start cannot do without; a missing screen
            // recording permission just logs a warning and the start goes on.
            if (!granted.microphone) {
                qCWarning(AppLogger::ui()).noquote() << "   Microphone permission denied";
                setChecking(false);
                Q_EMIT alertRequested(QStringLiteral("microphone_permission_needed"));
                return;
            }
            if (!granted.screenRecording)
                qCWarning(AppLogger::audio()).noquote() << "   Screen recording not granted, using mic-only mode";
            if (!m_calendar || !m_calendar->isAuthorized()) {
                startRecordingWithContext(nullptr);
                return;
            }
            // The calendar is asked, not waited for: one that has not answered in time leaves this
            // recording without a meeting rather than losing the meeting's start.
            auto answered = std::make_shared<bool>(false);
            // Timer and calendar answer race for one shared flag. std::exchange returns the old
            // value: the first to arrive reads false and goes on, the second reads true and
            // returns, so the capture is not started twice. Both run on the panel's thread, so a
            // plain bool is enough.
            QTimer::singleShot(calendarWaitMs, this, [this, answered] {
                if (std::exchange(*answered, true))
                    return;
                qCWarning(AppLogger::ui()).noquote() << "   The calendar did not answer in time; recording without a meeting";
                startRecordingWithContext(nullptr);
            });
            m_calendar->fetchNearbyEvents(upcomingMinutes).then(this, [this, answered](const QVariantList &events) {
                if (std::exchange(*answered, true))
                    return;
                if (events.isEmpty()) {
                    startRecordingWithContext(nullptr);
                    return;
                }
                qCDebug(AppLogger::ui()).noquote()
                    << QStringLiteral("   Found %1 nearby events, showing selection").arg(events.size());
                // mid() copes with shorter lists: five events become three, two stay two. The list
                // is set before the picker is shown, so it opens with the new events.
                m_nearbyEvents = events.mid(0, maxOfferedEvents);
                Q_EMIT nearbyEventsChanged();
                setShowEventSelection(true);
                // From here the user decides, with no time limit: the flag is already taken, so
                // the timer does nothing when it fires. The chain goes on in selectEvent() or
                // skipEventSelection().
                setChecking(false);
            });
        });
}

void RecordingControlPanel::setShowEventSelection(bool show)
{
    if (m_showEventSelection == show)
        return;
    m_showEventSelection = show;
    Q_EMIT showEventSelectionChanged();
}

void RecordingControlPanel::selectEvent(const QVariant &meetingContext)
{
    setShowEventSelection(false);
    std::shared_ptr<const MeetingContext> context;
    // A value of another type does not block the start; it costs the recording its meeting, not
    // its audio.
    if (meetingContext.canConvert<MeetingContext>())
        context = std::make_shared<const MeetingContext>(meetingContext.value<MeetingContext>());
    else
        qCWarning(AppLogger::ui()).noquote() << "   The chosen event carries no meeting context; starting without one";
    startRecordingWithContext(std::move(context));
}

void RecordingControlPanel::skipEventSelection()
{
    setShowEventSelection(false);
    startRecordingWithContext(nullptr);
}

// No capture has been started while the picker is open and the checking flag is already cleared,
// so hiding the picker is all there is to undo.
void RecordingControlPanel::cancelEventSelection()
{
    if (!m_showEventSelection)
        return;
    qCInfo(AppLogger::ui()).noquote() << "   Event selection cancelled; nothing is recorded";
    setShowEventSelection(false);
}

void RecordingControlPanel::setupStateCallbacks()
{
    // Assigning replaces the earlier callback, so a view that appears again does not log twice.
    // The lambda captures nothing and may outlive the panel.
    m_manager->onStateChange = [](const RecordingState &state) {
        qCDebug(AppLogger::ui()).noquote() << QStringLiteral("Recording state: %1").arg(state.description());
    };
}

void RecordingControlPanel::openScreenRecordingSettings()
{
    SystemSettingsLauncher::openScreenRecordingSettings();
}

// The common end of each start, with or without a meeting. The capture can have gone since the
// click, hence the new test.
void RecordingControlPanel::startRecordingWithContext(std::shared_ptr<const MeetingContext> context)
{
    if (!m_capture) {
        setChecking(false);
        return;
    }
    // Needed after the picker, which cleared the flag; on the direct paths it is still set.
    setChecking(true);
    qCDebug(AppLogger::ui()).noquote() << "   Starting capture via enhancedCapture.startOptimalCapture()";
    m_capture->startOptimalCapture().then(this, [this, context](bool started) {
        setChecking(false);
        if (started) {
            qCInfo(AppLogger::ui()).noquote() << "   Capture started successfully";
            // Comes after the capture has started. If the manager refuses, its startRefused signal
            // leads to onStartRefused(), which stops the capture.
            m_manager->perform(RecordingAction::start, context);
            return;
        }
        qCWarning(AppLogger::ui()).noquote() << "   Capture failed";
        Q_EMIT alertRequested(captureFailureKey(m_capture));
    });
}

QString RecordingControlPanel::captureFailureKey(const EnhancedHybridCapture *capture)
{
    return capture ? captureFailureKey(capture->captureState()) : QStringLiteral("recording_failed_generic");
}

// Sorts failures by their text: one containing "permission" in upper or lower case, such as
// "Permission denied", gets the microphone alert, another failure text the audio engine one. A
// state other than Failed has no cause to name and gets the generic key.
QString RecordingControlPanel::captureFailureKey(const EnhancedHybridCapture::CaptureState &state)
{
    if (state.kind != EnhancedHybridCapture::Kind::Failed)
        return QStringLiteral("recording_failed_generic");
    return state.text.toLower().contains(QLatin1String("permission")) ? QStringLiteral("microphone_permission_needed")
                                                                       : QStringLiteral("audio_engine_error");
}

void RecordingControlPanel::onStartRefused()
{
    // The capture was started for this recording only; left running it would hold the devices
    // while nothing records.
    if (m_capture)
        m_capture->stopCapture();
    Q_EMIT alertRequested(QStringLiteral("recording_blocked_by_activity"));
}

void RecordingControlPanel::save()
{
    m_manager->perform(RecordingAction::save);
}

// Sends the same action as save(); there is no separate retry action.
void RecordingControlPanel::retrySave()
{
    m_manager->perform(RecordingAction::save);
}

void RecordingControlPanel::confirmDiscard()
{
    // Stopped first, so that the devices are released before the recording they fed is thrown
    // away.
    if (m_capture)
        m_capture->stopCapture();
    m_manager->perform(RecordingAction::discard);
}
