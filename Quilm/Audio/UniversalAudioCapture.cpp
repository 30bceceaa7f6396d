/*
 * Runs a microphone stream and a system-audio handler as one capture and passes their blocks to
 * the owner's callbacks. A start opens the microphone, then tries system audio, and lets
 * microphone blocks through once both attempts are over, even if system audio is absent. Starts
 * and reopenings remember the value m_generation had when they began and give up if pause or stop
 * has raised it since. Results travel through shared promises, while one stored callback tells a
 * failed opening from a stream lost later. Reopening reuses the same setup and leaves the
 * recording gate as it was.
 */
#include "UniversalAudioCapture.h"

#include "AppLogger.h"
#include "AudioRecordStream.h"
#include "AudioServer.h"
#include "EchoCanceller.h"
#include "MicrophoneManager.h"
#include "SystemAudioHandler.h"

#include <QCoreApplication>
#include <QPromise>

#include <algorithm>

namespace {
/** @brief A promise whose future callers keep; resolved once. */
using Promise = std::shared_ptr<QPromise<bool>>;

// The promise sits behind a shared pointer because std::function needs copyable lambdas and
// QPromise can only be moved. It is started at once, so its future counts as running until
// resolve() finishes it.
Promise newPromise()
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    return promise;
}

void resolve(const Promise &promise, bool value)
{
    // The result has to be added before finish(): a finished promise takes no more results, and
    // waiting callers would find none.
    promise->addResult(value);
    promise->finish();
}
} // namespace

UniversalAudioCapture::UniversalAudioCapture(AudioServer *server, MicrophoneManager *microphones, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_microphones(microphones)
{
}

UniversalAudioCapture::~UniversalAudioCapture()
{
    // The microphone stream is stopped by hand; the system-audio handler is a child object and is
    // deleted later by the QObject base destructor.
    if (m_microphoneStream)
        m_microphoneStream->stop();
}

void UniversalAudioCapture::setInputDevice(quint32 deviceID)
{
    m_selectedDeviceID = deviceID;
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("UniversalAudioCapture: Selected device ID %1").arg(deviceID);
}

void UniversalAudioCapture::clearInputDevice()
{
    m_selectedDeviceID.reset();
}

bool UniversalAudioCapture::isMicrophoneRunning() const
{
    return m_microphoneStream && m_microphoneStream->state() == AudioRecordStream::State::Running;
}

bool UniversalAudioCapture::isSystemAudioRunning() const
{
    return m_systemAudioHandler && m_systemAudioHandler->isCapturing();
}

QString UniversalAudioCapture::microphoneSourceName() const
{
    return isMicrophoneRunning() ? m_microphoneStream->deviceName() : QString();
}

QFuture<bool> UniversalAudioCapture::startDualCapture()
{
    qCInfo(AppLogger::audio).noquote() << "📡 UniversalAudioCapture.startDualCapture() called";
    // A second call during a start joins it and gets the same future, so two starts never compete
    // for the one stream member and its one stored callback.
    if (m_pendingStart && !m_pendingStart->isFinished())
        return *m_pendingStart;

    // Created on the first start and kept for later ones. It must exist before
    // tryStartMicrophone(), because setupSpeakerCapture() installs nothing while there is no
    // handler.
    if (!m_systemAudioHandler) {
        m_systemAudioHandler = new SystemAudioHandler(m_server, this);
        m_echoCanceller = new EchoCanceller(this);
    }
    // Read before the attempt, since applySelectedDevice() clears a choice that is no longer
    // listed. With a chosen ID 7 that has vanished, the first attempt already uses the default,
    // and if it fails the second attempt still takes place.
    const bool hadDevice = m_selectedDeviceID.has_value();
    // If this start takes 4 and a pause raises the member to 5, its later callbacks see 4 != 5 and
    // end without capturing.
    const quint64 generation = m_generation;
    Promise promise = newPromise();
    m_pendingStart = promise->future();

    // Ends a start that cannot capture: whatever it opened is closed again.
    auto abandon = [this, promise, generation](const char *line) {
        qCWarning(AppLogger::audio).noquote() << line;
        // After a pause or stop the streams were closed by halt(), and what is open now may belong
        // to a newer start, so an outdated start just resolves its own promise to false.
        if (generation == m_generation) {
            closeMicrophone();
            if (m_systemAudioHandler)
                m_systemAudioHandler->stopCapture();
        }
        resolve(promise, false);
    };

    auto startSystemAudio = [this, promise, generation, abandon] {
        if (generation != m_generation)
            return abandon("   ⚠️ Capture start cancelled by pause or stop");
        m_systemAudioHandler->requestPermissionAndStart([this, promise, generation, abandon] {
            if (generation != m_generation)
                return abandon("   ⚠️ Capture start cancelled by pause or stop");
            // The microphone was running when system audio was asked for, but it can fail while
            // the permission check is under way, so it is tested again before success is reported.
            if (!isMicrophoneRunning())
                return abandon("   ❌ Microphone stream ended while system audio was starting");
            if (!m_systemAudioHandler->isCapturing())
                qCWarning(AppLogger::audio).noquote() << "   ⚠️ Speaker capture failed, continuing with mic-only mode";
            // This opens the gate in processMicrophoneBufferData(); microphone blocks that arrived
            // while system audio was still starting have been dropped there.
            setRecording(true);
            qCInfo(AppLogger::audio).noquote() << "   ✅ Capture started successfully";
            resolve(promise, true);
        });
    };

    tryStartMicrophone([this, hadDevice, generation, startSystemAudio, abandon](bool started) {
        if (generation != m_generation)
            return abandon("   ⚠️ Capture start cancelled by pause or stop");
        if (started)
            return startSystemAudio();
        // Without a chosen device the failed attempt was already on the system default, so trying
        // again would repeat it.
        if (!hadDevice)
            return abandon("   ❌ Microphone capture failed completely");
        qCWarning(AppLogger::audio).noquote() << "   ⚠️ Selected device failed, trying system default...";
        cleanupForRetry();
        // With the choice cleared, applySelectedDevice() returns an empty name in the second
        // attempt, which stands for the server's default input.
        m_selectedDeviceID.reset();
        // For this capture only: the saved choice stays, so the device is used again once it works.
        m_microphones->useDefaultMicrophone();
        tryStartMicrophone([generation, startSystemAudio, abandon, this](bool retried) {
            if (generation != m_generation)
                return abandon("   ⚠️ Capture start cancelled by pause or stop");
            if (!retried)
                return abandon("   ❌ Microphone capture failed completely");
            startSystemAudio();
        });
    });
    return promise->future();
}

void UniversalAudioCapture::tryStartMicrophone(std::function<void(bool)> done, const std::optional<QString> &device)
{
    // No value and an empty name differ here: no value means looking up the chosen device, while
    // an empty name is used as given and selects the server's default.
    const QString deviceName = device ? *device : applySelectedDevice();
    qCDebug(AppLogger::audio).noquote() << "UniversalAudioCapture: Configuring dual audio streams...";
    setupSpeakerCapture();
    setupMicrophoneCapture(deviceName, std::move(done));
}

QString UniversalAudioCapture::applySelectedDevice()
{
    if (!m_selectedDeviceID) {
        qCDebug(AppLogger::audio).noquote() << "   Using system default microphone";
        return {};
    }
    // Turns the chosen numeric ID into the name a record stream is opened with. The list is
    // searched anew at each opening, so a device that has gone is noticed here.
    for (const MicrophoneDevice &device : m_microphones->availableMicrophones()) {
        if (device.deviceID == *m_selectedDeviceID) {
            qCInfo(AppLogger::audio).noquote() << QStringLiteral("   Applied device ID %1").arg(*m_selectedDeviceID);
            return device.id;
        }
    }
    qCWarning(AppLogger::audio).noquote() << QStringLiteral("   Device %1 not found, falling back to default").arg(*m_selectedDeviceID);
    // The stale ID is dropped, so later starts go straight to the default until setInputDevice()
    // is called again.
    m_selectedDeviceID.reset();
    return {};
}

void UniversalAudioCapture::setupMicrophoneCapture(const QString &deviceName, std::function<void(bool)> done)
{
    // A running stream is kept whatever deviceName says, and done runs before this method returns.
    // To change the input, the old stream has to be closed first.
    if (isMicrophoneRunning()) {
        qCDebug(AppLogger::audio).noquote() << "   Tap already installed, skipping";
        done(true);
        return;
    }
    // Closing also answers an opening that is still waiting with false; otherwise its callback
    // would be overwritten below and its future would stay unresolved.
    closeMicrophone();
    m_microphoneStream = m_server->createRecordStream(deviceName, QStringLiteral("Quilm microphone"));
    // The callback and the connections are in place before start(), so no outcome can arrive
    // without a receiver.
    m_microphoneStartDone = std::move(done);
    AudioRecordStream *stream = m_microphoneStream.get();
    connect(stream, &AudioRecordStream::samplesReady, this, &UniversalAudioCapture::processMicrophoneBufferData);
    connect(stream, &AudioRecordStream::started, this, [this] {
        qCInfo(AppLogger::audio).noquote() << "   ✅ Microphone engine started";
        // The exchange empties the member before the call, so the callback runs once and a later
        // failure of this stream counts as a loss, not as a failed start.
        if (auto finished = std::exchange(m_microphoneStartDone, {}))
            finished(true);
    });
    connect(stream, &AudioRecordStream::failed, this, &UniversalAudioCapture::handleMicrophoneFailure);
    stream->start();
}

void UniversalAudioCapture::handleMicrophoneFailure(const QString &reason)
{
    // The old stream is disposed of before the callback runs, because a failed start on a chosen
    // device opens its replacement in this same member from within that callback.
    AudioRecordStream::dispose(m_microphoneStream);
    if (auto finished = std::exchange(m_microphoneStartDone, {})) {
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("   ❌ Engine start failed: %1").arg(reason);
        finished(false);
        return;
    }
    // No callback was waiting, so the stream had already started. m_isRecording stays as it is,
    // which lets blocks of a reopened stream through without a new start.
    qCWarning(AppLogger::audio).noquote() << QStringLiteral("❌ UniversalAudioCapture: Microphone stream lost: %1").arg(reason);
    setMicrophoneActive(false);
    if (onStreamLost)
        onStreamLost(::AudioSource::Microphone, reason);
}

void UniversalAudioCapture::setupSpeakerCapture()
{
    if (!m_systemAudioHandler)
        return;
    m_systemAudioHandler->onAudioBuffer = [this](const AudioBuffer &buffer) {
        processSpeakerBuffer(buffer);
        setSpeakerActive(true);
    };
    // An error here just clears the activity flag. The start goes on through the handler's own
    // completion callback, which then finds system audio not capturing and continues with the
    // microphone alone.
    m_systemAudioHandler->onPermissionError = [this](const QString &message) {
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("Speaker permission error: %1").arg(message);
        setSpeakerActive(false);
    };
    m_systemAudioHandler->onStreamStopped = [this](const QString &reason) {
        setSpeakerActive(false);
        if (onStreamLost)
            onStreamLost(::AudioSource::Speaker, reason);
    };
}

void UniversalAudioCapture::processMicrophoneBufferData(const QVector<float> &samples, const QDateTime &timestamp)
{
    // Speaker blocks have no such gate; they are forwarded from the moment the handler delivers
    // them.
    if (!m_isRecording)
        return;
    if (!m_hasLoggedMicFormat) {
        m_hasLoggedMicFormat = true;
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("🎤 Mic format: samples=%1, rate=%2").arg(samples.size()).arg(AudioServer::sampleRate);
    }
    setMicrophoneActive(true);
    if (onMicrophoneAudio)
        onMicrophoneAudio(AudioBuffer(samples, timestamp, ::AudioSource::Microphone));
}

void UniversalAudioCapture::processSpeakerBuffer(const AudioBuffer &buffer)
{
    m_latestSpeakerBuffer = buffer;
    if (onSpeakerAudio)
        onSpeakerAudio(buffer);
}

std::optional<QString> UniversalAudioCapture::inputToReopen() const
{
    // With inputs "usb" and "line", a default of "usb" gives an empty name, while a default that
    // is not in the list gives "usb", the first entry.
    const QList<AudioServerDevice> inputs = m_server->inputSources();
    if (inputs.isEmpty())
        return std::nullopt;
    const QString fallback = m_server->defaultSourceName();
    const bool defaultIsInput = std::any_of(inputs.cbegin(), inputs.cend(), [&](const AudioServerDevice &d) { return d.name == fallback; });
    // An empty name lets the server follow its default; a default that is an output's monitor would
    // record the system audio as the user's voice, so a real input is named instead.
    return defaultIsInput ? QString() : inputs.first().name;
}

QFuture<bool> UniversalAudioCapture::restartMicrophone()
{
    const std::optional<QString> input = inputToReopen();
    if (!input) {
        qCDebug(AppLogger::audio).noquote() << "UniversalAudioCapture: No microphone to reopen yet: the audio server lists no input";
        return QtFuture::makeReadyFuture(false);
    }
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("UniversalAudioCapture: Reopening the microphone on %1")
                                              .arg(input->isEmpty() ? QStringLiteral("the system default input") : *input);
    const quint64 generation = m_generation;
    Promise promise = newPromise();
    // The lost device is forgotten for later starts too, unless setInputDevice() is called again.
    m_selectedDeviceID.reset();
    m_microphones->useDefaultMicrophone();
    tryStartMicrophone([this, promise, generation](bool started) {
        // After a pause or stop the microphone member is left alone, since it may already hold the
        // stream of a newer start.
        if (generation != m_generation) {
            resolve(promise, false);
            return;
        }
        if (!started)
            closeMicrophone();
        resolve(promise, started);
    }, input);
    return promise->future();
}

QFuture<bool> UniversalAudioCapture::restartSystemAudio()
{
    if (!m_systemAudioHandler)
        return QtFuture::makeReadyFuture(false);
    // The check needs a ready server; when it is not ready, the request goes on to the handler,
    // which reports why it cannot start.
    if (m_server->isReady() && m_server->defaultSinkMonitorName().isEmpty()) {
        qCDebug(AppLogger::audio).noquote() << "UniversalAudioCapture: No system audio to reopen yet: the audio server lists no output";
        return QtFuture::makeReadyFuture(false);
    }
    qCInfo(AppLogger::audio).noquote() << "UniversalAudioCapture: Restarting system audio on the default output";
    Promise promise = newPromise();
    const quint64 generation = m_generation;
    setupSpeakerCapture();
    // A reopening is nobody's click: it never opens the desktop's settings.
    m_systemAudioHandler->requestPermissionAndStart([this, promise, generation] {
        // The completion callback also runs for failed and abandoned attempts, so success is read
        // from the handler's state and the generation, not from the call itself.
        resolve(promise, generation == m_generation && m_systemAudioHandler->isCapturing());
    }, SystemAudioHandler::Asking::Never);
    return promise->future();
}

void UniversalAudioCapture::flush(std::function<void()> done)
{
    // With nothing to deliver, done is still queued rather than called directly, so callers see it
    // arrive from the event loop in this case too.
    if (!m_isRecording || (!m_systemAudioHandler && !m_microphoneStream)) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
        return;
    }
    // System audio first: the echo canceller matches each microphone block with the system audio
    // of its time (the streams' flushes run, and deliver, in the order asked).
    auto left = std::make_shared<int>(int(bool(m_systemAudioHandler)) + int(bool(m_microphoneStream)));
    const auto oneDone = [left, done = std::move(done)] {
        if (--*left == 0 && done)
            done();
    };
    if (m_systemAudioHandler)
        m_systemAudioHandler->flush(oneDone);
    if (m_microphoneStream)
        m_microphoneStream->flush(oneDone);
}

void UniversalAudioCapture::pauseCapture()
{
    halt("📡 UniversalAudioCapture.pauseCapture() called", "   ✅ Capture paused (callbacks preserved)");
}

void UniversalAudioCapture::stopCapture()
{
    halt("📡 UniversalAudioCapture.stopCapture() called", "   ✅ All capture stopped (callbacks preserved)");
}

// Pause and stop are the same here: closing a stream under the server lock guarantees that no
// further block is read, and blocks already posted are dropped by the stream itself.
void UniversalAudioCapture::halt(const char *firstLine, const char *lastLine)
{
    qCDebug(AppLogger::audio).noquote() << firstLine;
    // Raised before anything is closed: closeMicrophone() answers a waiting start with false, and
    // with an unchanged generation that start would take it for a device failure and open the
    // default microphone.
    ++m_generation;
    setRecording(false);
    closeMicrophone();
    if (m_systemAudioHandler)
        m_systemAudioHandler->stopCapture();
    m_latestSpeakerBuffer.reset();
    setMicrophoneActive(false);
    setSpeakerActive(false);
    m_hasLoggedMicFormat = false;
    qCDebug(AppLogger::audio).noquote() << lastLine;
}

void UniversalAudioCapture::closeMicrophone()
{
    // The callback is called last and is already out of the member, so it may call
    // closeMicrophone() again, as abandoning a start does, without being run twice.
    AudioRecordStream::dispose(m_microphoneStream);
    if (auto finished = std::exchange(m_microphoneStartDone, {}))
        finished(false);
}

void UniversalAudioCapture::cleanupForRetry()
{
    closeMicrophone();
    delete m_echoCanceller;
    m_echoCanceller = new EchoCanceller(this);
}

void UniversalAudioCapture::setRecording(bool recording)
{
    // Setting the same value again emits nothing, which matters for the two activity setters below
    // that run for each forwarded block.
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    emit isRecordingChanged();
}

void UniversalAudioCapture::setMicrophoneActive(bool active)
{
    if (m_microphoneActive == active)
        return;
    m_microphoneActive = active;
    emit microphoneActiveChanged();
}

void UniversalAudioCapture::setSpeakerActive(bool active)
{
    if (m_speakerActive == active)
        return;
    m_speakerActive = active;
    emit speakerActiveChanged();
}
