/*
 * Records a monitor source through one AudioRecordStream at a time and passes its blocks to
 * onAudioBuffer. startCapture() opens the stream, and the stream's own signals then report
 * success, samples or failure. m_starting separates a start still awaiting its answer from a
 * running capture, which decides who hears of a failure. Each way a start can end, including
 * stopCapture(), goes through finishStart() so that the waiting caller is answered.
 */
#include "SystemAudioCapture.h"

#include "AppLogger.h"
#include "AudioRecordStream.h"
#include "AudioServer.h"

#include <QCoreApplication>

SystemAudioCapture::SystemAudioCapture(AudioServer *server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    connect(m_server, &AudioServer::defaultsChanged, this, &SystemAudioCapture::followDefaultSink);
}

SystemAudioCapture::~SystemAudioCapture()
{
    if (m_stream)
        m_stream->stop();
}

void SystemAudioCapture::startCapture(const QString &monitorSource, std::function<void()> done)
{
    // The running stream is left as it is, even if another source was asked for, and the caller is
    // answered at once.
    if (m_isCapturing) {
        qCWarning(AppLogger::audio).noquote() << "SystemAudioCapture: Already capturing";
        if (done)
            done();
        return;
    }
    qCDebug(AppLogger::audio).noquote() << "SystemAudioCapture: Starting capture";
    setCapturing(true);
    m_starting = true;
    m_startDone = std::move(done);
    m_bufferCount = 0;
    // Decided once per start: a capture opened on some other monitor stays there when the default
    // output changes.
    m_followsDefaultSink = monitorSource == m_server->defaultSinkMonitorName();
    if (monitorSource.isEmpty()) {
        // An empty name would open the default input, i.e. the microphone.
        handleFailure(QStringLiteral("no output monitor to record"));
        return;
    }
    openStream(monitorSource);
}

void SystemAudioCapture::openStream(const QString &monitorSource)
{
    // Also reached when switching outputs, so the previous stream has to go before its replacement
    // is stored.
    AudioRecordStream::dispose(m_stream);
    m_monitorSource = monitorSource;
    m_stream = m_server->createRecordStream(monitorSource, QStringLiteral("Quilm system audio"));
    connect(m_stream.get(), &AudioRecordStream::started, this, &SystemAudioCapture::handleStarted);
    connect(m_stream.get(), &AudioRecordStream::samplesReady, this, &SystemAudioCapture::handleSamples);
    connect(m_stream.get(), &AudioRecordStream::failed, this, &SystemAudioCapture::handleFailure);
    m_stream->start();
}

// Without a stream there is nothing to deliver, but the callback is still queued so that it runs
// from the event loop and not inside this call.
void SystemAudioCapture::flush(std::function<void()> done)
{
    if (m_stream)
        m_stream->flush(std::move(done));
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
}

void SystemAudioCapture::stopCapture()
{
    if (!m_stream && !m_isCapturing)
        return;
    // Cleared before the stream is disposed of, so that handleSamples() drops any block that still
    // arrives.
    setCapturing(false);
    AudioRecordStream::dispose(m_stream);
    m_monitorSource.clear();
    setSelectedContent(systemAudioNotSelected);
    qCDebug(AppLogger::audio).noquote() << "SystemAudioCapture: Stopped";
    // Stopping during a start runs the waiting callback here, at a point where isCapturing() is
    // already false. With no start pending this does nothing.
    finishStart();
}

void SystemAudioCapture::handleStarted()
{
    if (m_starting) {
        setSelectedContent(QStringLiteral("Screen Audio"));
        qCInfo(AppLogger::audio).noquote() << "SystemAudioCapture: Capture started successfully";
        finishStart();
    } else {
        // A stream opened by followDefaultSink() ends up here, since the original start was
        // answered long before.
        qCInfo(AppLogger::audio).noquote() << "SystemAudioCapture: Now recording" << m_monitorSource;
    }
}

void SystemAudioCapture::handleSamples(const QVector<float> &samples, const QDateTime &captureTime)
{
    if (!m_isCapturing)
        return;
    // Logs at blocks 100, 200 and so on. The count carries on across an output switch, as only
    // startCapture() resets it.
    if (++m_bufferCount % 100 == 0)
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("SCStream health: %1 audio buffers received").arg(m_bufferCount);
    if (onAudioBuffer)
        onAudioBuffer(samples, captureTime);
}

void SystemAudioCapture::handleFailure(const QString &reason)
{
    AudioRecordStream::dispose(m_stream);
    setCapturing(false);
    // The state is already idle when the callbacks run. A failed start goes to onPermissionError,
    // a later failure to onStreamStopped, which includes a failure to open the new stream after an
    // output switch.
    if (m_starting) {
        qCWarning(AppLogger::audio).noquote() << QStringLiteral("SystemAudioCapture: Failed to start: %1").arg(reason);
        if (onPermissionError)
            onPermissionError(QStringLiteral("Failed to start: ") + reason);
        finishStart();
        return;
    }
    qCWarning(AppLogger::audio).noquote() << QStringLiteral("SystemAudioCapture: Stream stopped with error: %1").arg(reason);
    if (onStreamStopped)
        onStreamStopped(reason);
}

void SystemAudioCapture::followDefaultSink()
{
    if (!m_isCapturing || m_starting || !m_followsDefaultSink)
        return;
    const QString monitor = m_server->defaultSinkMonitorName();
    // With no default monitor to move to, the present stream is kept. An unchanged name means some
    // other default changed, and reopening would only interrupt the recording.
    if (monitor.isEmpty() || monitor == m_monitorSource)
        return;
    qCInfo(AppLogger::audio).noquote() << "SystemAudioCapture: Default output changed, following it to" << monitor;
    openStream(monitor);
}

void SystemAudioCapture::finishStart()
{
    m_starting = false;
    // The member is emptied before the call, so the callback runs at most once and may itself
    // start a new capture without its own callback being overwritten.
    if (auto done = std::exchange(m_startDone, {}))
        done();
}

void SystemAudioCapture::setCapturing(bool capturing)
{
    if (m_isCapturing == capturing)
        return;
    m_isCapturing = capturing;
    emit isCapturingChanged();
}

void SystemAudioCapture::setSelectedContent(const QString &content)
{
    if (m_selectedContent == content)
        return;
    m_selectedContent = content;
    emit selectedContentChanged();
}
