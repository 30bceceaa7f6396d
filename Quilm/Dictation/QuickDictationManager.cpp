/*
 * Carries a dictation from the key press to text in the focused window. startDictation acquires
 * the shared activity, checks the microphone, waits for the recognizer and opens a capture;
 * stopAndPaste transcribes the collected samples, and pasteAndStore pastes and saves the result.
 * Because these steps are asynchronous, the steps of the start carry the value of m_generation
 * they began with and give up when it has moved on. m_starting and m_releasePending cover a key
 * that comes up before recording is active. Whichever way a take ends, the activity has to be
 * released, or later takes could not acquire it.
 */
#include "QuickDictationManager.h"

#include "AccessibilityHelper.h"
#include "ActivityCoordinator.h"
#include "AppLogger.h"
#include "DictationBubblePresenting.h"
#include "DictationBubbleWindow.h"
#include "DictationRepository.h"
#include "EnhancedHybridCapture.h"
#include "FutureCallback.h"
#include "GlobalHotkeyManager.h"
#include "LanguageManager.h"
#include "ModernPermissionService.h"
#include "TranscriberPool.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <cmath>

QuickDictationManager *QuickDictationManager::makeShared()
{
    Services services;
    services.hotkeys = &GlobalHotkeyManager::shared();
    services.activity = &ActivityCoordinator::shared();
    services.pool = &TranscriberPool::shared();
    services.makeCapture = [] { return new EnhancedHybridCapture; };
    services.bubble = &DictationBubbleWindow::shared();
    services.paste = &AccessibilityHelper::shared();
    services.repository = &DictationRepository::shared();
    // As a meeting's start does: the audio server is asked for a microphone first.
    services.microphoneMissing = [] {
        ModernPermissionService &permissions = ModernPermissionService::shared();
        return permissions.checkAllPermissionsForRecording().then(&permissions, [&permissions](ModernPermissionService::RecordingPermissions granted) {
            return granted.microphone ? QString()
                   : permissions.noInputDevice() ? QStringLiteral("no_devices") : QStringLiteral("microphone_permission_needed");
        });
    };
    return new QuickDictationManager(std::move(services));
}

QuickDictationManager::QuickDictationManager(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_audioLevels(levelCount, 0.1f)
{
    m_timer.setInterval(100);
    // The time is computed from the start moment and not by counting ticks, so late or lost ticks
    // add no error.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_startTime.isValid())
            setElapsedTime(double(m_startTime.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    });
    setupHotkeyCallbacks();
}

QuickDictationManager::~QuickDictationManager()
{
    // The hotkey manager is a separate object that may live on, so it must not keep callbacks
    // meant for this one.
    if (m_services.hotkeys) {
        m_services.hotkeys->onDictationStart = nullptr;
        m_services.hotkeys->onDictationStop = nullptr;
        m_services.hotkeys->onDictationCancel = nullptr;
    }
    releaseCapture();
}

QString QuickDictationManager::stateName() const
{
    switch (m_state) {
    case DictationState::Recording:
        return QStringLiteral("recording");
    case DictationState::Processing:
        return QStringLiteral("processing");
    case DictationState::Done:
        return QStringLiteral("done");
    case DictationState::Blocked:
        return QStringLiteral("blocked");
    case DictationState::Idle:
        break;
    }
    return QStringLiteral("idle");
}

// Fractions are cut off and minutes are not split into hours: 75.9 gives "1:15", 3600 gives
// "60:00", and a negative value gives "0:00".
QString QuickDictationManager::formatTime(double seconds)
{
    const int whole = int(std::max(0.0, seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void QuickDictationManager::setupHotkeyCallbacks()
{
    if (!m_services.hotkeys)
        return;
    // Queued calls run in the order they were posted, so a quick tap is still handled as start and
    // then stop.
    QPointer<QuickDictationManager> self(this);
    // Queued, like the tasks the key callbacks start: the watcher's handler returns first.
    m_services.hotkeys->onDictationStart = [self] {
        QMetaObject::invokeMethod(self, [self] { if (self) self->startDictation(); }, Qt::QueuedConnection);
    };
    m_services.hotkeys->onDictationStop = [self] {
        QMetaObject::invokeMethod(self, [self] { if (self) self->stopAndPaste(); }, Qt::QueuedConnection);
    };
    m_services.hotkeys->onDictationCancel = [self] {
        QMetaObject::invokeMethod(self, [self] { if (self) self->cancelDictation(); }, Qt::QueuedConnection);
    };
}

void QuickDictationManager::startDictation()
{
    if (m_state != DictationState::Idle)
        return;
    // From here on the take holds the activity, and each way out has to release it. A refusal is
    // shown to the user only when a session recording is the cause; otherwise it is just logged.
    if (!m_services.activity->tryAcquireDictation()) {
        qCInfo(AppLogger::general) << "QuickDictation: Blocked by another activity";
        if (m_services.activity->current() == ActivityCoordinator::Activity::sessionRecording)
            showBlockedByRecording();
        return;
    }
    qCInfo(AppLogger::general) << "QuickDictation: Starting...";
    // The state remains Idle until beginRecording, so this flag is what tells stopAndPaste and
    // cancelDictation that a take is under way.
    m_starting = true;
    m_releasePending = false;
    // The new number makes callbacks left over from an earlier take or notice stale.
    const quint64 generation = ++m_generation;
    if (!m_services.microphoneMissing) {
        waitForModel(generation, 0);
        return;
    }
    whenFinished(this, m_services.microphoneMissing(), QString(), [this, generation](const QString &missing) {
        if (generation != m_generation)
            return;
        if (missing.isEmpty()) {
            waitForModel(generation, 0);
            return;
        }
        // Nothing to record from: nothing records, is kept or pasted; the bubble says why.
        qCWarning(AppLogger::general).noquote() << "QuickDictation: No microphone to record from:" << missing;
        m_starting = false;
        // Reads and clears the flag in one step: if the key came up during the microphone check,
        // the notice is shown as not held and closes after its time.
        const bool released = std::exchange(m_releasePending, false);
        m_services.activity->releaseDictation();
        showBlocked(missing, !released);
    });
}

void QuickDictationManager::showBlockedByRecording()
{
    showBlocked(QStringLiteral("dictation_blocked_by_recording"), true);
}

void QuickDictationManager::showBlocked(const QString &noticeKey, bool keyHeld)
{
    // The user pressed the key and expects the bubble: it says why nothing is taken down.
    // It stays while the key is held, and at least the notice time so a short tap can be read.
    setState(DictationState::Blocked);
    setNotice(LanguageManager::shared().localized(noticeKey));
    m_services.bubble->show(this);
    // The notice closes when it has been up for noticeMs and the key counts as released. The timer
    // below sets the first condition and stopAndPaste the second, and whichever comes last calls
    // endBlocked.
    m_blockedKeyHeld = keyHeld;
    m_blockedNoticeRead = false;
    // Keeps the timer of an earlier notice from closing this one too soon.
    const quint64 generation = ++m_generation;
    QTimer::singleShot(m_services.noticeMs, this, [this, generation] {
        if (generation != m_generation || m_state != DictationState::Blocked)
            return;
        m_blockedNoticeRead = true;
        if (!m_blockedKeyHeld)
            endBlocked();
    });
}

// Does not go through finish(), because a blocked press holds no activity and finish() would
// release one.
void QuickDictationManager::endBlocked()
{
    setState(DictationState::Idle);
    setNotice(QString());
    m_services.bubble->dismiss();
}

// Polls the recognizer, first at once and then after each interval. With 3 ticks of 100 ms it
// looks at 0, 100, 200 and 300 ms and gives up at the last look if the recognizer is still not
// ready.
void QuickDictationManager::waitForModel(quint64 generation, int tick)
{
    if (generation != m_generation)
        return;
    if (m_services.pool->isRecognizerReady()) {
        beginRecording(generation);
        return;
    }
    if (tick >= m_services.modelWaitTicks) {
        qCCritical(AppLogger::general) << "QuickDictation: Speech recognizer not ready after"
                                       << m_services.modelWaitTicks * m_services.modelWaitIntervalMs / 1000.0 << "s";
        // The state is still Idle and this take has not shown the bubble, so only the flags and
        // the activity have to be put back.
        m_starting = false;
        m_releasePending = false;
        m_services.activity->releaseDictation();
        return;
    }
    QTimer::singleShot(m_services.modelWaitIntervalMs, this, [this, generation, tick] { waitForModel(generation, tick + 1); });
}

void QuickDictationManager::beginRecording(quint64 generation)
{
    // The state must be Recording before the capture starts, since processAudioBuffer drops blocks
    // in any other state and the first words would be lost.
    setState(DictationState::Recording);
    setTranscription(QString());
    setNotice(QString());
    m_startTime = QDateTime::currentDateTimeUtc();
    setElapsedTime(0.0);
    m_audioBuffer.clear();
    m_services.bubble->show(this);

    releaseCapture();
    m_capture = m_services.makeCapture();
    m_capture->setParent(this);
    // The capture calls back on this thread; blocks after the stop began are dropped by the state check.
    m_capture->onMicrophoneAudio = [this](const AudioBuffer &buffer) { processAudioBuffer(buffer); };
    whenFinished(this, m_capture->startOptimalCapture(), false, [this, generation](bool started) {
        if (generation != m_generation)
            return;
        // Cleared only once the capture has answered, so a release during the opening is
        // remembered and not acted on too early.
        m_starting = false;
        if (!started) {
            qCCritical(AppLogger::general) << "QuickDictation: Failed to start capture";
            m_releasePending = false;
            releaseCapture();
            setState(DictationState::Idle);
            clearAudioState();
            m_services.bubble->dismiss();
            m_services.activity->releaseDictation();
            emit dictationFinished(false);
            return;
        }
        m_timer.start();
        qCInfo(AppLogger::general) << "QuickDictation: Recording active";
        // The key came up while the capture was opening. m_starting is already false here;
        // otherwise stopAndPaste would only set the pending flag again.
        if (m_releasePending) {
            m_releasePending = false;
            stopAndPaste();
        }
    });
}

// What a release means depends on the phase: it lets a notice close, is remembered during a start,
// ends a recording, and is ignored in the remaining states.
void QuickDictationManager::stopAndPaste()
{
    if (m_state == DictationState::Blocked) {
        m_blockedKeyHeld = false;
        if (m_blockedNoticeRead)
            endBlocked();
        return;
    }
    if (m_starting) {
        // Too early to stop: the start finishes first and then stops at once.
        m_releasePending = true;
        return;
    }
    if (m_state != DictationState::Recording)
        return;
    m_timer.stop();
    // Leaving Recording and releasing the capture come before the transcription, so the buffer is
    // complete and no late block is added to it.
    setState(DictationState::Processing);
    releaseCapture();

    const quint64 generation = m_generation;
    whenFinished(this, m_services.pool->transcribeDirect(m_audioBuffer, audioSampleRate), std::optional<QString>(),
                 [this, generation](const std::optional<QString> &text) {
                     if (generation != m_generation)
                         return;
                     // A failed transcription, an empty one and one of only blanks all end up as
                     // an empty string and finish without a paste.
                     const QString recognised = text.value_or(QString()).trimmed();
                     if (recognised.isEmpty()) {
                         qCCritical(AppLogger::general) << "QuickDictation: No transcription to paste";
                         finish(false);
                         return;
                     }
                     setTranscription(recognised);
                     setState(DictationState::Done);
                     // The text stands in the Done state for 200 ms before it is pasted. No
                     // generation check is needed, because startDictation and cancelDictation both
                     // return at once in this state.
                     QTimer::singleShot(200, this, [this, recognised] { pasteAndStore(recognised); });
                 });
}

void QuickDictationManager::cancelDictation()
{
    // Only a take that is starting or recording: once the key came up it is the user's text.
    if (!m_starting && m_state != DictationState::Recording)
        return;
    qCInfo(AppLogger::general) << "QuickDictation: Cancelled, the key was part of a shortcut";
    ++m_generation; // the start's pending steps see they are stale
    m_starting = false;
    m_releasePending = false;
    releaseCapture();
    // Read before the state is reset: during the microphone check and the wait for the recognizer
    // the state is Idle and there is no bubble to dismiss.
    const bool shown = m_state != DictationState::Idle;
    setState(DictationState::Idle);
    setTranscription(QString());
    setNotice(QString());
    clearAudioState();
    if (shown)
        m_services.bubble->dismiss();
    m_services.activity->releaseDictation();
    emit dictationFinished(false);
}

void QuickDictationManager::pasteAndStore(const QString &text)
{
    // The trailing blank separates this text from the next one: "Hello." goes out as "Hello. ",
    // and the history stores the same string.
    const QString withSpace = text + QLatin1Char(' ');
    m_services.paste->pasteToFocusedElement(withSpace, [this, withSpace](Result<void> pasted) {
        // The history keeps the text also when the keystroke failed: it is the user's only copy
        // besides the clipboard.
        const Result<void> saved = m_services.repository->saveDictation(DictationRecord(withSpace));
        if (!saved) {
            // The text went out by paste or clipboard; the bubble says that the history lacks it.
            qCWarning(AppLogger::general).noquote() << "QuickDictation: History not saved:" << saved.error().message;
            // When both the paste and the saving failed, the notice tells the user that the text
            // is in the clipboard, since that is where it can still be found.
            setNotice(LanguageManager::shared().localized(pasted ? QStringLiteral("dictation_history_not_saved")
                                                                 : QStringLiteral("dictation_bubble_copied")));
            // The take stays in Done with the activity held while the notice is up, so no new take
            // can start over it. The paste result is copied because pasted is gone when the timer
            // fires.
            QTimer::singleShot(m_services.noticeMs, this, [this, ok = pasted.ok()] { finish(ok); });
            return;
        }
        if (pasted) {
            qCInfo(AppLogger::general) << "QuickDictation: Pasted successfully";
            finish(true);
            return;
        }
        setNotice(LanguageManager::shared().localized(QStringLiteral("dictation_bubble_copied")));
        QTimer::singleShot(m_services.noticeMs, this, [this] { finish(false); });
    });
}

// Common end of a take that reached the transcription. The state is Idle and the activity is free
// before the signal goes out, so a receiver may start another dictation at once.
void QuickDictationManager::finish(bool pasted)
{
    qCInfo(AppLogger::general) << "QuickDictation: Finished, pasted:" << pasted;
    setState(DictationState::Idle);
    setTranscription(QString());
    setNotice(QString());
    clearAudioState();
    m_services.bubble->dismiss();
    m_services.activity->releaseDictation();
    emit dictationFinished(pasted);
}

void QuickDictationManager::processAudioBuffer(const AudioBuffer &buffer)
{
    if (m_state != DictationState::Recording)
        return;
    m_audioBuffer.append(buffer.data);
    // The level is the root mean square of the block: samples of 0.1 and -0.1 give 0.1, where a
    // plain average would give 0. An empty block counts as 0 to avoid dividing by zero.
    double sum = 0.0;
    for (float sample : buffer.data)
        sum += double(sample) * double(sample);
    updateAudioLevels(buffer.data.isEmpty() ? 0.0f : float(std::sqrt(sum / double(buffer.data.size()))));
}

void QuickDictationManager::updateAudioLevels(float level)
{
    // One value leaves at the front for each one added at the end, so the list keeps its length
    // with the newest level last. A level of 0.1 is stored as 0.5, and anything from 0.2 up as 1.
    m_audioLevels.removeFirst();
    m_audioLevels.append(std::clamp(level * 5.0f, 0.0f, 1.0f));
    emit audioLevelsChanged();
}

// Returns the levels to the same resting value as in the constructor. The elapsed time keeps its
// last value until beginRecording sets it to zero.
void QuickDictationManager::clearAudioState()
{
    m_timer.stop();
    m_startTime = QDateTime();
    m_audioBuffer.clear();
    m_audioLevels = QList<float>(levelCount, 0.1f);
    emit audioLevelsChanged();
}

void QuickDictationManager::releaseCapture()
{
    if (!m_capture)
        return;
    // The callback goes first so that stopCapture can deliver no more blocks. Deletion is deferred
    // because this can run in a continuation of the capture's own start, and clearing the pointer
    // makes a second call harmless.
    m_capture->onMicrophoneAudio = nullptr;
    m_capture->stopCapture();
    m_capture->deleteLater();
    m_capture = nullptr;
}

void QuickDictationManager::setState(DictationState state)
{
    if (m_state == state)
        return;
    m_state = state;
    // The marker for unsaved work exists exactly in these three states. It is created on entering
    // Recording, kept through Processing and Done, and dropped on Idle or Blocked, before
    // receivers of stateChanged run.
    const bool unsaved = state == DictationState::Recording || state == DictationState::Processing || state == DictationState::Done;
    if (!unsaved)
        m_unsavedWork.reset();
    else if (!m_unsavedWork)
        m_unsavedWork.emplace(UnsavedWork::Kind::Dictation);
    emit stateChanged();
}

void QuickDictationManager::setTranscription(const QString &text)
{
    if (m_transcription == text)
        return;
    m_transcription = text;
    emit transcriptionChanged();
}

void QuickDictationManager::setElapsedTime(double seconds)
{
    m_elapsedTime = seconds;
    emit elapsedTimeChanged();
}

void QuickDictationManager::setNotice(const QString &notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}
