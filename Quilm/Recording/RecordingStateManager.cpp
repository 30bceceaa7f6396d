#include "RecordingStateManager.h"

#include "ActivityCoordinator.h"
#include "AnalyticsManager.h"
#include "AppLogger.h"
#include "AudioRecordStream.h"
#include "MeetingContext.h"
#include "SessionRecordingBackend.h"

#include <QJSEngine>
#include <QPointer>

namespace {


const QString kCategory = QStringLiteral("recording");
constexpr int kTickMs = 100;
constexpr int kSavedResetDelayMs = 1500;

} // namespace

RecordingStateManager::RecordingStateManager(RecordingSessionBackend *backend, QObject *parent)
    : QObject(parent), m_backend(backend)
{
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &RecordingStateManager::updateElapsedTime);
    // Every change of the state is announced, the failed save's session set or cleared before.
    connect(this, &RecordingStateManager::stateChanged, this, &RecordingStateManager::noteUnsavedWork);
}

RecordingStateManager::~RecordingStateManager() = default;

bool RecordingStateManager::deferredUntilPaused(std::function<void()> action)
{
    if (!m_pauseCompleting)
        return false;
    m_afterPause.append(std::move(action));
    return true;
}

void RecordingStateManager::perform(RecordingAction action, std::shared_ptr<const MeetingContext> eventContext)
{
    if (action != RecordingAction::pause && deferredUntilPaused([this, action, eventContext] { perform(action, eventContext); })) {
        qCInfo(AppLogger::audio()).noquote() << "Recording: the action waits for the pause to take in the last audio";
        return;
    }
    const auto kind = m_state.kind();
    switch (action) {
    case RecordingAction::start:
        if (kind == RecordingState::Kind::idle)
            startRecordingInternal(std::move(eventContext));
        break;
    case RecordingAction::pause:
        if (kind == RecordingState::Kind::recording)
            pauseRecordingInternal();
        break;
    case RecordingAction::resume:
        if (kind == RecordingState::Kind::paused)
            resumeRecordingInternal();
        break;
    case RecordingAction::save:
        if (kind == RecordingState::Kind::paused)
            saveRecordingInternal(*m_state.session());
        else if (kind == RecordingState::Kind::error && m_failedSaveSession)
            saveRecordingInternal(*m_failedSaveSession);
        break;
    case RecordingAction::discard:
        // A failed save still holds its recording: the user may give it up as well as retry.
        if (m_state.isActive() || (kind == RecordingState::Kind::error && m_failedSaveSession))
            discardRecordingInternal();
        break;
    case RecordingAction::reset:
        reset();
        break;
    }
}

void RecordingStateManager::publish(const RecordingState &state, bool announce)
{
    m_state = state;
    Q_EMIT stateChanged();
    if (announce && onStateChange)
        onStateChange(m_state);
}

void RecordingStateManager::startRecordingInternal(std::shared_ptr<const MeetingContext> eventContext)
{
    // The coordinator is asked from a later turn of the event loop, as a separate task would be, so
    // two quick starts both reach it and the second is refused there.
    QMetaObject::invokeMethod(this, [this, eventContext] {
        const bool wasIdle = m_state.kind() == RecordingState::Kind::idle;
        if (!ActivityCoordinator::shared().tryAcquireRecording()) {
            qCInfo(AppLogger::audio()).noquote() << "Recording: Blocked by another activity";
            // Only a start that found nothing running owns the capture the panel just started.
            if (wasIdle)
                Q_EMIT startRefused();
            return;
        }
        if (!wasIdle) {
            // The slot was free but this machine is busy (a reset in between released it):
            // give it back rather than start a second recording over the first.
            ActivityCoordinator::shared().releaseRecording();
            qCInfo(AppLogger::audio()).noquote() << "Recording: Blocked by another activity";
            return;
        }
        RecordingSession session;
        setWriteError({});
        if (!m_lastSavedRecordId.isEmpty()) {
            m_lastSavedRecordId.clear();
            m_lastSavedTitle.clear();
            Q_EMIT lastSavedChanged();
        }
        publish(RecordingState::recording(session), false);

        const QString failure = m_backend ? m_backend->startRecording(eventContext)
                                          : QStringLiteral("recording storage is unavailable");
        if (!failure.isEmpty()) {
            ActivityCoordinator::shared().releaseRecording();
            publish(RecordingState::error(QStringLiteral("Failed to start recording: ") + failure), true);
            qCWarning(AppLogger::audio()).noquote() << "Failed to start recording:" << failure;
            return;
        }
        startTimer();
        if (onStateChange)
            onStateChange(m_state);
        AnalyticsManager::shared().track(
            AnalyticsEvent::recordingStarted,
            {{QStringLiteral("has_event_context"), eventContext ? QStringLiteral("true") : QStringLiteral("false")}});
        AnalyticsManager::shared().addBreadcrumb(kCategory, QStringLiteral("Started"), AnalyticsLevel::info);
        if (eventContext)
            qCInfo(AppLogger::audio()).noquote() << QStringLiteral("Recording started for event '%1': %2")
                                                        .arg(eventContext->eventTitle, session.id.toString(QUuid::WithoutBraces));
        else
            qCInfo(AppLogger::audio()).noquote()
                << QStringLiteral("Recording started: %1").arg(session.id.toString(QUuid::WithoutBraces));
    }, Qt::QueuedConnection);
}

void RecordingStateManager::pauseRecordingInternal()
{
    // The clock reads the time at the pause itself, not at its last tick (which a busy event loop
    // may have delayed).
    updateElapsedTime();
    stopTimer();
    // The files are closed once the capture has handed over what it captured up to now: the
    // window shows the pause at once and never waits for the audio server meanwhile.
    QPointer<RecordingStateManager> self(this);
    const quint64 serial = m_pauseSerial;
    const auto handedOver = [self, serial] {
        if (!self)
            return;
        if (serial == self->m_pauseSerial) {
            if (self->m_backend)
                self->m_backend->pauseRecording();
            QMetaObject::invokeMethod(self, [self] {
                if (self && self->onRecordingPaused)
                    self->onRecordingPaused();
            }, Qt::QueuedConnection);
        }
        if (!self->m_pauseCompleting)
            return;
        // What was asked meanwhile follows the pause's own hand-over, in order.
        QMetaObject::invokeMethod(self, [self] {
            if (!self)
                return;
            self->m_pauseCompleting = false;
            for (const std::function<void()> &action : std::exchange(self->m_afterPause, {}))
                action();
        }, Qt::QueuedConnection);
    };
    if (onPausing) {
        m_pauseCompleting = true;
        onPausing(handedOver);
    } else {
        handedOver();
    }
    RecordingSession session = *m_state.session();
    session.elapsedTime = m_elapsedTime;
    session.pausedAt = QDateTime::currentDateTimeUtc();
    publish(RecordingState::paused(session), true);

    const QString at = RecordingFormat::formatTime(m_elapsedTime);
    AnalyticsManager::shared().track(AnalyticsEvent::recordingPaused,
                                     {{QStringLiteral("duration_seconds"),
                                       QString::number(static_cast<qint64>(m_elapsedTime))}});
    AnalyticsManager::shared().addBreadcrumb(kCategory, QStringLiteral("Paused at ") + at, AnalyticsLevel::info);
    qCInfo(AppLogger::audio()).noquote() << QStringLiteral("Recording paused at %1").arg(at);
}

void RecordingStateManager::reportWriteFailure(const QString &error)
{
    if (m_state.kind() != RecordingState::Kind::recording && m_state.kind() != RecordingState::Kind::paused)
        return;
    setWriteError(error);
}

void RecordingStateManager::setWriteError(const QString &error)
{
    if (m_writeError == error)
        return;
    m_writeError = error;
    Q_EMIT writeErrorChanged();
}

void RecordingStateManager::resumeRecordingInternal()
{
    setWriteError({});
    RecordingSession session = *m_state.session();
    session.pausedAt.reset();
    m_accumulatedTime = session.elapsedTime;
    if (m_backend)
        m_backend->resumeRecording();
    m_state = RecordingState::recording(session);
    Q_EMIT stateChanged();
    startTimer();
    if (onStateChange)
        onStateChange(m_state);
    qCInfo(AppLogger::audio()).noquote()
        << QStringLiteral("Recording resumed from %1").arg(RecordingFormat::formatTime(m_elapsedTime));
}

void RecordingStateManager::saveRecordingInternal(const RecordingSession &session)
{
    const bool retry = m_state.kind() == RecordingState::Kind::error;
    m_failedSaveSession.reset();
    publish(RecordingState::saving(session), true);
    qCInfo(AppLogger::audio()).noquote()
        << QStringLiteral("Saving recording: %1").arg(session.id.toString(QUuid::WithoutBraces));
    // The last phrase before the pause may still be in recognition: ending the live session now
    // would drop its text from the record.
    if (!retry && onTranscriptSettling) {
        QPointer<RecordingStateManager> self(this);
        m_settleDeadline = QDeadlineTimer(m_settleLimitMs);
        const auto overdue = [self] { return !self || self->m_settleDeadline.hasExpired(); };
        onTranscriptSettling(overdue, [self, session] {
            if (self && self->m_state == RecordingState::saving(session))
                self->endSessionAndSave(session, false);
        });
        return;
    }
    endSessionAndSave(session, retry);
}

void RecordingStateManager::endSessionAndSave(const RecordingSession &session, bool retry)
{
    const qint64 durationSeconds = static_cast<qint64>(session.elapsedTime);
    // A retry has already ended the live session; ending it twice would clear a fresh one.
    if (!retry && onSessionEnding)
        onSessionEnding();

    if (!m_backend) {
        m_failedSaveSession = session;
        publish(RecordingState::error(QStringLiteral("No recording data to save")), true);
        qCWarning(AppLogger::audio()).noquote() << "Save failed: No recording data to save";
        return;
    }
    QPointer<RecordingStateManager> self(this);
    m_backend->finalizeAndSave([self, session, durationSeconds](const RecordingSessionBackend::SaveOutcome &outcome) {
        if (!self)
            return;
        // A reset while saving has moved on; the outcome no longer belongs to what is shown.
        if (self->m_state != RecordingState::saving(session))
            return;
        if (!outcome.ok) {
            self->m_failedSaveSession = session;
            self->publish(RecordingState::error(outcome.errorMessage), true);
            qCWarning(AppLogger::audio()).noquote() << "Save failed:" << outcome.errorMessage;
            return;
        }
        self->m_lastSavedRecordId = outcome.recordId;
        self->m_lastSavedTitle = outcome.title;
        Q_EMIT self->lastSavedChanged();
        self->publish(RecordingState::saved(session), true);
        const qsizetype words = RecordingFormat::wordCount(outcome.bubbleTexts);
        AnalyticsManager::shared().track(AnalyticsEvent::recordingEnded,
                                         {{QStringLiteral("duration_seconds"), QString::number(durationSeconds)},
                                          {QStringLiteral("word_count"), QString::number(words)}});
        AnalyticsManager::shared().addBreadcrumb(kCategory, QStringLiteral("Saved: %1s").arg(durationSeconds),
                                                 AnalyticsLevel::info);
        qCInfo(AppLogger::audio()).noquote() << QStringLiteral("Recording saved: %1").arg(outcome.recordId);
        // Only the saved state of this recording returns to idle: a recording started after the
        // user dismissed it must not be reset under its running capture.
        QTimer::singleShot(kSavedResetDelayMs, self, [self, session] {
            if (self && self->m_state == RecordingState::saved(session))
                self->reset();
        });
    });
}

void RecordingStateManager::discardRecordingInternal()
{
    // After a failed save the live session has already ended; ending it again is not needed.
    if (m_state.isActive() && onSessionEnding)
        onSessionEnding();
    if (m_backend)
        m_backend->discard();
    qCInfo(AppLogger::audio()).noquote() << "Recording discarded";
    reset();
}

void RecordingStateManager::reset()
{
    ++m_pauseSerial;
    setWriteError({});
    stopTimer();
    m_elapsedTime = 0;
    m_accumulatedTime = 0;
    m_failedSaveSession.reset();
    Q_EMIT elapsedTimeChanged();
    publish(RecordingState::idle(), true);
    if (onSessionReset)
        onSessionReset();
    ActivityCoordinator::shared().releaseRecording();
}

void RecordingStateManager::saveBeforeQuit(std::function<void()> done, int limitMs)
{
    // The capture's flushes (a pause's under way included) wait for the audio server no longer
    // than the quit's bounds allow.
    AudioRecordStream::setFlushesHurried(true);
    // A pause still taking in the last audio (within the capture's bounds) comes first.
    if (deferredUntilPaused([this, done, limitMs] { saveBeforeQuit(done, limitMs); })) {
        qCInfo(AppLogger::audio()).noquote() << "Saving the recording before quitting, once the pause has taken in the last audio";
        return;
    }
    m_settleLimitMs = limitMs;
    // A save already waiting for the last speech (the user's stop, with a longer limit) must not
    // hold the quit past its bound: its wait ends by the quit's limit too.
    if (m_state.kind() == RecordingState::Kind::saving && !m_settleDeadline.hasExpired())
        m_settleDeadline = std::min(m_settleDeadline, QDeadlineTimer(limitMs));
    const auto kind = m_state.kind();
    if (kind == RecordingState::Kind::recording) {
        perform(RecordingAction::pause);
        if (deferredUntilPaused([this, done, limitMs] { saveBeforeQuit(done, limitMs); })) {
            qCInfo(AppLogger::audio()).noquote() << "Saving the recording before quitting, once the pause has taken in the last audio";
            return;
        }
    }
    const bool held = m_state.kind() == RecordingState::Kind::error && m_failedSaveSession;
    if (m_state.kind() == RecordingState::Kind::paused || held) {
        qCInfo(AppLogger::audio()).noquote() << "Saving the recording before quitting";
        perform(RecordingAction::save);
    }
    if (m_state.kind() != RecordingState::Kind::saving) {
        done();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &RecordingStateManager::stateChanged, this, [this, connection, done] {
        if (m_state.kind() == RecordingState::Kind::saving)
            return;
        disconnect(*connection);
        if (m_state.kind() == RecordingState::Kind::error)
            qCWarning(AppLogger::audio()).noquote() << "❌ The recording could not be saved before quitting; its audio files are kept";
        done();
    });
}

void RecordingStateManager::noteUnsavedWork()
{
    const bool unsaved = m_state.isActive() || m_state.kind() == RecordingState::Kind::saving || m_failedSaveSession.has_value();
    if (!unsaved)
        m_unsavedWork.reset();
    else if (!m_unsavedWork)
        m_unsavedWork.emplace(UnsavedWork::Kind::Recording);
}

void RecordingStateManager::startTimer()
{
    m_timerStart.start();
    m_timer.start();
}

void RecordingStateManager::stopTimer()
{
    m_timer.stop();
    m_timerStart.invalidate();
}

void RecordingStateManager::updateElapsedTime()
{
    if (!m_timerStart.isValid())
        return;
    m_elapsedTime = m_accumulatedTime + static_cast<double>(m_timerStart.elapsed()) / 1000.0;
    Q_EMIT elapsedTimeChanged();
    if (m_state.kind() == RecordingState::Kind::recording) {
        RecordingSession session = *m_state.session();
        session.elapsedTime = m_elapsedTime;
        m_state = RecordingState::recording(session);
        Q_EMIT stateChanged();
    }
}

RecordingStateManager *RecordingStateManager::makeShared()
{
    return new RecordingStateManager(&SessionRecordingBackend::shared());
}
