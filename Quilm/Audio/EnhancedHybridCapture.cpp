/*
 * Runs the microphone and the system audio as one capture over a UniversalAudioCapture, publishes
 * their combined state and keeps reopening a side that was lost. A start applies the saved
 * microphone, opens both streams and derives the state from what is open; blocks then pass through
 * heard() to the consumer's callbacks. A lost stream is retried on its own timer, while a lost
 * audio server puts both sides on hold. Pause and stop go idle at once but close the streams only
 * after a flush. They also advance m_session, so that an asynchronous answer from before them
 * changes nothing.
 */
#include "EnhancedHybridCapture.h"

#include "AppLogger.h"
#include "AudioServer.h"
#include "FutureCallback.h"
#include "MicrophoneManager.h"
#include "UniversalAudioCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>

namespace {
const QString microphoneLost = QStringLiteral("Microphone stream lost");
const QString serverLostText = QStringLiteral("The audio server is not running");

QString activity(bool active)
{
    return active ? QStringLiteral("Active") : QStringLiteral("Inactive");
}

// Names a state for getCaptureStatus(); only a failed one adds its text, as in failed("Microphone
// stream lost").
QString stateName(const EnhancedHybridCapture::CaptureState &state)
{
    switch (state.kind) {
    case EnhancedHybridCapture::Kind::Idle:
        return QStringLiteral("idle");
    case EnhancedHybridCapture::Kind::CapturingBoth:
        return QStringLiteral("capturingBoth");
    case EnhancedHybridCapture::Kind::CapturingMicOnly:
        return QStringLiteral("capturingMicOnly");
    case EnhancedHybridCapture::Kind::Failed:
        return QStringLiteral("failed(\"%1\")").arg(state.text);
    }
    // Reached only by a kind outside the enumerators. With no default label above, a compiler can
    // warn when a new kind is not handled.
    return {};
}
} // namespace

EnhancedHybridCapture::EnhancedHybridCapture(QObject *parent)
    : EnhancedHybridCapture(&AudioServer::shared(), &MicrophoneManager::shared(), parent)
{
}

// The server may be null: its signals are then not connected and handleStreamLost() treats each
// loss as the stream's own. The microphone manager must not be null, since
// applyMicrophonePreference() uses it unchecked.
EnhancedHybridCapture::EnhancedHybridCapture(AudioServer *server, MicrophoneManager *microphones, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_microphones(microphones)
{
    m_statusTimer.setInterval(statusPollIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &EnhancedHybridCapture::updateDeviceStatus);
    // Each side has its own single-shot timer, so a retry of one neither delays nor restarts the
    // other. The source is captured by value because the loop variable is gone when the timer
    // fires.
    for (AudioSource source : {AudioSource::Microphone, AudioSource::Speaker}) {
        Reopening &side = reopening(source);
        side.timer = new QTimer(this);
        side.timer->setSingleShot(true);
        connect(side.timer, &QTimer::timeout, this, [this, source] { reopenStream(source); });
    }
    if (m_server) {
        connect(m_server, &AudioServer::readyChanged, this, &EnhancedHybridCapture::handleServerReady);
        connect(m_server, &AudioServer::devicesChanged, this, &EnhancedHybridCapture::handleDevicesChanged);
        // A new default can make a side openable just as a new device can, so both signals lead to
        // the same retry.
        connect(m_server, &AudioServer::defaultsChanged, this, &EnhancedHybridCapture::handleDevicesChanged);
    }
}

// Takes both directions of the server's readiness. handleStreamLost() also calls it with false,
// possibly before the server's own signal or again after it; a repeat is harmless because the
// setters emit only on a change.
void EnhancedHybridCapture::handleServerReady(bool ready)
{
    if (m_captureState.kind == Kind::Idle && !m_audioServerLost)
        return;
    if (!ready) {
        qCWarning(AppLogger::audio).noquote()
            << "❌ EnhancedHybridCapture: the audio server went away; both streams wait for it to come back";
        // This clears m_serverReturning too, so a server that goes away again in the middle of its
        // return puts waitingForServer() back to true.
        cancelReopening();
        setMicrophoneActive(false);
        setSpeakerActive(false);
        setAudioServerLost(true);
        setCaptureState(CaptureState::failed(serverLostText));
        // setCaptureState() returns early when the state already carries this text, so the running
        // flags are recomputed here as well.
        updateRunning();
        return;
    }
    if (!m_audioServerLost || !m_universalCapture || m_serverReturning)
        return;
    // The server may answer before its devices exist (a session manager still making them, devices
    // loaded later): a side that cannot be opened now is tried again as they appear. The loss is
    // shown until both first attempts have answered, then what they left.
    qCInfo(AppLogger::audio).noquote() << "EnhancedHybridCapture: the audio server is back, reopening both streams";
    // Must be set before the streams are reopened: until then waitingForServer() is true and
    // reopenStream() returns without opening anything.
    m_serverReturning = true;
    for (AudioSource source : {AudioSource::Microphone, AudioSource::Speaker}) {
        reopening(source).wanted = true;
        reopening(source).attempts = 0;
    }
    reopenStream(AudioSource::Microphone);
    reopenStream(AudioSource::Speaker);
}

// True from the loss until the server is ready again. While the first attempts after its return
// are under way this is already false, although m_audioServerLost still shows the loss.
bool EnhancedHybridCapture::waitingForServer() const
{
    return m_audioServerLost && !m_serverReturning;
}

// Leaves the running flags alone although updateRunning() reads this value: a caller has to follow
// it with setCaptureState(), setStateFromStreams() or updateRunning().
void EnhancedHybridCapture::setAudioServerLost(bool lost)
{
    if (m_audioServerLost == lost)
        return;
    m_audioServerLost = lost;
    emit audioServerLostChanged();
}

EnhancedHybridCapture::~EnhancedHybridCapture() = default;

// The future gives true once the dual capture has started, and false when it failed or a pause or
// stop came before its answer.
QFuture<bool> EnhancedHybridCapture::startOptimalCapture()
{
    qCInfo(AppLogger::audio).noquote() << "🚀 EnhancedHybridCapture.startOptimalCapture() called";
    if (m_halting > 0) {
        // The pause before it is still handing over its last audio: its streams close first.
        qCInfo(AppLogger::audio).noquote() << "   The capture starts once the last pause has handed over its audio";
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        // The queued call runs after m_halting is back down, so it takes the normal path below;
        // its result is passed on to the promise the caller already holds.
        m_afterHalt.append([this, promise] {
            whenFinished(this, startOptimalCapture(), false, [promise](bool started) {
                promise->addResult(started);
                promise->finish();
            });
        });
        return promise->future();
    }
    if (m_universalCapture) {
        qCDebug(AppLogger::audio).noquote() << "   universalCapture exists, reconnecting callbacks";
        reconnectCallbacks();
    } else {
        qCDebug(AppLogger::audio).noquote() << "   universalCapture is nil → calling setupHandlers()";
        setupHandlers();
    }
    // The device has to be chosen before startDualCapture(), and the call needs
    // m_universalCapture, which the branch above has made sure of.
    applyMicrophonePreference();
    // Every start polls again; pause and stop end the poll.
    m_statusTimer.start();

    qCDebug(AppLogger::audio).noquote() << "   Calling universalCapture.startDualCapture()...";
    const quint64 session = m_session;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    whenFinished(this, m_universalCapture->startDualCapture(), false, [this, session, promise](bool started) {
        const auto resolve = [&promise](bool value) {
            promise->addResult(value);
            promise->finish();
        };
        // A pause or stop came in between and has already set the state to idle; writing a state
        // from this answer would show a capture that was ended.
        if (session != m_session)
            return resolve(false);
        if (!started) {
            setCaptureState(CaptureState::failed(QStringLiteral("Failed to start dual capture")));
            qCWarning(AppLogger::audio).noquote() << "   ❌ Dual capture failed";
            return resolve(false);
        }
        setStateFromStreams();
        if (m_captureState.kind == Kind::CapturingBoth)
            qCInfo(AppLogger::audio).noquote() << "   ✅ Dual-stream audio capture active (mic + speaker)";
        else
            qCInfo(AppLogger::audio).noquote() << "   ✅ Audio capture active (mic only, no system audio)";
        updateDeviceStatus();
        resolve(true);
    });
    return promise->future();
}

// Makes the capture object, once in this object's life. The stream-lost handler is set only here,
// since reconnectCallbacks() replaces just the two audio callbacks and leaves it in place.
void EnhancedHybridCapture::setupHandlers()
{
    if (m_isSetupComplete) {
        qCWarning(AppLogger::audio).noquote() << "EnhancedHybridCapture: setupHandlers called twice, ignoring";
        return;
    }
    m_isSetupComplete = true;
    m_universalCapture = new UniversalAudioCapture(m_server, m_microphones, this);
    logReadiness();

    installStreamCallbacks();
    m_universalCapture->onStreamLost = [this](AudioSource source, const QString &reason) { handleStreamLost(source, reason); };
}

void EnhancedHybridCapture::logReadiness() const
{
    if (onMicrophoneAudio)
        qCInfo(AppLogger::audio).noquote() << "✅ EnhancedHybridCapture: onMicrophoneAudio callback ready";
    else
        qCWarning(AppLogger::audio).noquote() << "⚠️ EnhancedHybridCapture: onMicrophoneAudio NOT set by ContentView!";
}

void EnhancedHybridCapture::reconnectCallbacks()
{
    logReadiness();
    installStreamCallbacks();
    qCInfo(AppLogger::audio).noquote() << "   ✅ Callbacks reconnected";
}

// The capture's stream callbacks read onMicrophoneAudio / onSpeakerAudio at call time, so a
// consumer set after the start is still reached.
void EnhancedHybridCapture::installStreamCallbacks()
{
    m_universalCapture->onMicrophoneAudio = [this](const AudioBuffer &buffer) {
        heard(AudioSource::Microphone);
        if (onMicrophoneAudio)
            onMicrophoneAudio(buffer);
    };
    m_universalCapture->onSpeakerAudio = [this](const AudioBuffer &buffer) {
        heard(AudioSource::Speaker);
        if (onSpeakerAudio)
            onSpeakerAudio(buffer);
    };
}

// The current microphone is read again after restoreSavedMicrophone(), because that call may
// change it; its ID, or the system default when there is none, is what the next opening uses.
void EnhancedHybridCapture::applyMicrophonePreference()
{
    const auto currentName = [this] {
        const std::optional<MicrophoneDevice> current = m_microphones->currentMicrophone();
        return current ? current->name : QStringLiteral("nil");
    };
    qCDebug(AppLogger::audio).noquote() << "🎤 EnhancedHybridCapture.applyMicrophonePreference() called";
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("   Before restoreSavedMicrophone: current=%1").arg(currentName());
    m_microphones->restoreSavedMicrophone();
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("   After restoreSavedMicrophone: current=%1").arg(currentName());

    if (const std::optional<MicrophoneDevice> current = m_microphones->currentMicrophone()) {
        m_universalCapture->setInputDevice(current->deviceID);
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("   Applied device: %1 (ID: %2)").arg(current->name).arg(current->deviceID);
    } else {
        // A device chosen at an earlier start must not stick once the choice is gone.
        m_universalCapture->clearInputDevice();
        qCDebug(AppLogger::audio).noquote() << "   Using system default microphone";
    }
}

// Besides refreshing the active flags, this poll is what notices a stream gone silent: no block
// arrives then to call heard(), so only a timer tick gets to updateRunning().
void EnhancedHybridCapture::updateDeviceStatus()
{
    setMicrophoneActive(m_universalCapture && m_universalCapture->microphoneActive());
    setSpeakerActive(m_universalCapture && m_universalCapture->speakerActive());
    updateRunning();
    qCDebug(AppLogger::audio).noquote() << "Microphone:" << activity(m_microphoneActive);
    qCDebug(AppLogger::audio).noquote() << "Speaker:" << activity(m_speakerActive);
}

// Runs the callback once the audio under way has been handed over. During a halt it waits until
// the streams are closed, behind whatever was queued earlier; without a capture it is posted to
// the event loop, so it does not run inside this call.
void EnhancedHybridCapture::flush(std::function<void()> done)
{
    if (m_halting > 0) {
        if (done)
            m_afterHalt.append(std::move(done));
    } else if (m_universalCapture) {
        m_universalCapture->flush(std::move(done));
    } else if (done) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
    }
}

// The line is kept as a bare pointer and logged after the flush, so it must be a string literal or
// live as long. The member pointer selects whether the streams are paused or stopped.
void EnhancedHybridCapture::haltAfterFlush(void (UniversalAudioCapture::*halt)(), const char *line)
{
    // What was said up to now is kept: on a busy machine the streams' last blocks may still be on
    // their way (or still with the audio server, its thread held), and the streams drop them once
    // closed. The streams are closed once they are in; a start meanwhile waits for that.
    if (m_halting > 0) {
        // (one under way already closes the streams, and nothing opens them until it has)
        qCDebug(AppLogger::audio).noquote() << line;
        return;
    }
    ++m_halting;
    // The flush may answer after this object is destroyed; the guarded pointer is then null and
    // nothing is touched.
    QPointer<EnhancedHybridCapture> self(this);
    const auto closeStreams = [self, halt, line] {
        if (!self)
            return;
        if (self->m_universalCapture)
            (self->m_universalCapture->*halt)();
        qCDebug(AppLogger::audio).noquote() << line;
        // The count goes down before the queued calls run, or a queued start would only queue
        // itself again. The list is swapped out first, so a call that begins another halt, and
        // those that queue behind it, fill a new list instead of the one being walked.
        --self->m_halting;
        for (const std::function<void()> &then : std::exchange(self->m_afterHalt, {}))
            then();
    };
    if (m_universalCapture)
        m_universalCapture->flush(closeStreams);
    else
        QMetaObject::invokeMethod(this, closeStreams, Qt::QueuedConnection);
}

// The state is idle from here on, although blocks still reach the consumer until the flush is
// done. Idle makes handleStreamLost(), reopenStream() and updateRunning() disregard the streams
// while they close.
void EnhancedHybridCapture::pauseCapture()
{
    m_statusTimer.stop();
    ++m_session;
    cancelReopening();
    setMicrophoneActive(false);
    setSpeakerActive(false);
    setAudioServerLost(false);
    setCaptureState(CaptureState::idle());
    haltAfterFlush(&UniversalAudioCapture::pauseCapture, "Capture paused (callbacks preserved)");
}

void EnhancedHybridCapture::stopCapture()
{
    setMicrophoneActive(false);
    setSpeakerActive(false);
    m_statusTimer.stop();
    ++m_session;
    cancelReopening();
    setAudioServerLost(false);
    setCaptureState(CaptureState::idle());
    haltAfterFlush(&UniversalAudioCapture::stopCapture, "Capture stopped");
}

// A loss while idle is expected, as the streams are being closed. Otherwise the side is marked
// inactive, the state follows from what is left and a retry is scheduled.
void EnhancedHybridCapture::handleStreamLost(AudioSource source, const QString &reason)
{
    if (m_captureState.kind == Kind::Idle)
        return;
    // The stream may report its end before or after the server's own signal; the two conditions
    // cover both orders.
    if (waitingForServer() || (m_server && !m_server->isReady())) {
        // Not this stream's fault: both come back together when the server does.
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("❌ EnhancedHybridCapture: %1 stream ended with the audio server (%2)")
                                                     .arg(AudioSources::rawValue(source), reason);
        handleServerReady(false);
        return;
    }
    qCWarning(AppLogger::audio).noquote() << QStringLiteral("❌ EnhancedHybridCapture: %1 stream lost (%2), retrying on the default device")
                                                 .arg(AudioSources::rawValue(source), reason);
    if (source == AudioSource::Microphone)
        setMicrophoneActive(false);
    else
        setSpeakerActive(false);
    setStateFromStreams();
    wantStream(source, streamRetryDelayMs);
}

EnhancedHybridCapture::Reopening &EnhancedHybridCapture::reopening(AudioSource source)
{
    return source == AudioSource::Microphone ? m_microphoneReopening : m_speakerReopening;
}

// Begins a new run of attempts, so the count restarts at 0 and the short delay applies again. With
// an attempt already in flight no timer is set: if that attempt fails, the next follows at once.
void EnhancedHybridCapture::wantStream(AudioSource source, int firstDelayMs)
{
    Reopening &side = reopening(source);
    side.wanted = true;
    side.attempts = 0;
    if (side.inFlight) {
        side.again = true;
        return;
    }
    side.timer->start(firstDelayMs);
}

// Makes one attempt for a side, called by its timer, by a device change or by the server's return.
// At most one is in flight per side; a call during it only sets a flag that its failure looks at.
void EnhancedHybridCapture::reopenStream(AudioSource source)
{
    Reopening &side = reopening(source);
    if (!side.wanted || !m_universalCapture || m_captureState.kind == Kind::Idle)
        return;
    // The server went away meanwhile: its return reopens every stream.
    if (waitingForServer())
        return;
    if (side.inFlight) {
        side.again = true;
        return;
    }
    // A device change can get here with the retry timer still pending; left running, it would ask
    // for another attempt during this one.
    side.timer->stop();
    side.inFlight = true;
    side.again = false;
    ++side.attempts;
    const quint64 session = m_session;
    QFuture<bool> reopened = source == AudioSource::Microphone ? m_universalCapture->restartMicrophone()
                                                               : m_universalCapture->restartSystemAudio();
    whenFinished(this, reopened, false, [this, source, session](bool ok) {
        // cancelReopening() has already reset the side for this case, and a newer attempt may own
        // it by now, so the flags are not touched.
        if (session != m_session)
            return;
        Reopening &side = reopening(source);
        side.inFlight = false;
        if (waitingForServer())
            return;
        // The side that answers first finds the other still in flight and leaves the loss shown;
        // the one that answers last clears it, and its setStateFromStreams() below then covers
        // both sides.
        if (m_serverReturning && !m_microphoneReopening.inFlight && !m_speakerReopening.inFlight) {
            m_serverReturning = false;
            qCInfo(AppLogger::audio).noquote()
                << QStringLiteral("   Streams after the audio server came back: microphone %1, system audio %2")
                       .arg(activity(m_universalCapture->isMicrophoneRunning()), activity(m_universalCapture->isSystemAudioRunning()));
            setAudioServerLost(false);
        }
        if (ok) {
            qCInfo(AppLogger::audio).noquote() << QStringLiteral("   ✅ %1 stream restored").arg(AudioSources::rawValue(source));
            side.wanted = false;
            side.attempts = 0;
            if (!m_audioServerLost)
                setStateFromStreams();
            return;
        }
        // Equality, not "at least", logs this once per run of attempts. Were the maximum 5,
        // failures 1 to 4 would each wait the short delay, the fifth would log this line, and from
        // it on the slow delay would apply.
        if (side.attempts == maxStreamRetries)
            qCWarning(AppLogger::audio).noquote()
                << QStringLiteral("   ❌ %1 stream could not be restored after %2 attempts; trying again every %3 s and when the devices change")
                       .arg(AudioSources::rawValue(source))
                       .arg(maxStreamRetries)
                       .arg(slowRetryDelayMs / 1000);
        if (!m_audioServerLost)
            setStateFromStreams();
        // Something changed while this attempt was running, so its failure may be out of date: try
        // again now instead of waiting for the timer.
        if (std::exchange(side.again, false)) {
            reopenStream(source);
            return;
        }
        side.timer->start(side.attempts < maxStreamRetries ? streamRetryDelayMs : slowRetryDelayMs);
    });
}

// Only sides still waiting to be reopened are tried; a running stream is left on its device. The
// attempt counts like any other, so a burst of changes can use up the quick retries.
void EnhancedHybridCapture::handleDevicesChanged()
{
    if (m_captureState.kind == Kind::Idle || waitingForServer())
        return;
    for (AudioSource source : {AudioSource::Microphone, AudioSource::Speaker}) {
        if (reopening(source).wanted)
            reopenStream(source);
    }
}

// Clearing inFlight matters: after a pause or stop the old attempt's answer returns early on its
// session and would not clear it, and reopenStream() would then refuse every later attempt for
// that side.
void EnhancedHybridCapture::cancelReopening()
{
    m_serverReturning = false;
    for (Reopening *side : {&m_microphoneReopening, &m_speakerReopening}) {
        side->timer->stop();
        side->wanted = false;
        side->inFlight = false;
        side->again = false;
        side->attempts = 0;
    }
}

// The microphone decides: without it the state is failed even if system audio is running, while a
// missing system audio only lowers the state to CapturingMicOnly. Needs m_universalCapture to
// exist.
void EnhancedHybridCapture::setStateFromStreams()
{
    if (!m_universalCapture->isMicrophoneRunning()) {
        setCaptureState(CaptureState::failed(microphoneLost));
        updateRunning();
        return;
    }
    setCaptureState({m_universalCapture->isSystemAudioRunning() ? Kind::CapturingBoth : Kind::CapturingMicOnly, {}});
    // Needed even after setCaptureState(): system audio may have come back while the state stays
    // failed for the microphone, and an unchanged state does not refresh the running flags.
    updateRunning();
}

// Called for every block, so it only restarts a timer while the stream already counts as running.
// The first block after a silence brings the flag back at once, without waiting for the poll.
void EnhancedHybridCapture::heard(AudioSource source)
{
    QElapsedTimer &since = source == AudioSource::Microphone ? m_microphoneHeard : m_speakerHeard;
    since.start();
    const bool counted = source == AudioSource::Microphone ? m_microphoneRunning : m_speakerRunning;
    if (!counted)
        updateRunning();
}

// Derives whether each stream really records: it is open and its last block, or its opening, is
// less than silentStreamMs ago. With a limit of 3000 ms and a poll every 1000 ms, for example, a
// silence would show after roughly 3 to 4 seconds.
void EnhancedHybridCapture::updateRunning()
{
    const bool capturing = m_universalCapture && m_captureState.kind != Kind::Idle && !m_audioServerLost;
    const bool microphoneOpen = capturing && m_universalCapture->isMicrophoneRunning();
    const bool speakerOpen = capturing && m_universalCapture->isSystemAudioRunning();
    // A stream counts from its opening on; one that has delivered nothing for a while records
    // nothing (a device that stopped its clock, a stream the server left without a source).
    if (microphoneOpen && !m_microphoneOpen)
        m_microphoneHeard.start();
    if (speakerOpen && !m_speakerOpen)
        m_speakerHeard.start();
    m_microphoneOpen = microphoneOpen;
    m_speakerOpen = speakerOpen;
    const bool microphone = microphoneOpen && m_microphoneHeard.isValid() && m_microphoneHeard.elapsed() < silentStreamMs;
    const bool speaker = speakerOpen && m_speakerHeard.isValid() && m_speakerHeard.elapsed() < silentStreamMs;
    if (microphone == m_microphoneRunning && speaker == m_speakerRunning)
        return;
    // Warns once per silence, on the change from running to not running, and not when the stream
    // was closed.
    if (m_microphoneRunning && microphoneOpen && !microphone)
        qCWarning(AppLogger::audio).noquote() << "⚠️ EnhancedHybridCapture: the microphone stream is open but delivers nothing";
    if (m_speakerRunning && speakerOpen && !speaker)
        qCWarning(AppLogger::audio).noquote() << "⚠️ EnhancedHybridCapture: the system-audio stream is open but delivers nothing";
    m_microphoneRunning = microphone;
    m_speakerRunning = speaker;
    emit runningChanged();
}

// Shows the active flags, which come from the capture object at each poll, not the running flags
// that updateRunning() derives from delivered blocks. The quality is "Unknown" until a first start
// has made the capture object.
QString EnhancedHybridCapture::getCaptureStatus() const
{
    return QStringLiteral("Capture State: ") + stateName(m_captureState) + QStringLiteral("\nQuality: ")
        + (m_universalCapture ? m_universalCapture->captureQuality() : QStringLiteral("Unknown")) + QStringLiteral("\nMicrophone: ")
        + activity(m_microphoneActive) + QStringLiteral("\nSpeaker: ") + activity(m_speakerActive);
}

void EnhancedHybridCapture::setCaptureState(const CaptureState &state)
{
    if (m_captureState == state)
        return;
    // Stored before updateRunning(), which reads the kind. Listeners therefore get runningChanged,
    // if the flags change, ahead of captureStateChanged, and both find the new state in place.
    m_captureState = state;
    updateRunning();
    emit captureStateChanged();
}

void EnhancedHybridCapture::setMicrophoneActive(bool active)
{
    if (m_microphoneActive == active)
        return;
    m_microphoneActive = active;
    emit microphoneActiveChanged();
}

void EnhancedHybridCapture::setSpeakerActive(bool active)
{
    if (m_speakerActive == active)
        return;
    m_speakerActive = active;
    emit speakerActiveChanged();
}
