/*
 * Simulates an audio server in memory: device lists, defaults and readiness live in
 * FakeAudioServer, while each FakeRecordStream runs its own state from Idle through Connecting to
 * Running, then Stopped or Failed. A stream looks up its device on the server only when its queued
 * start is answered, so the event loop must turn before feed() delivers anything. Removing a
 * device or silencing the server reaches into the running streams and fails them directly.
 */
#include "FakeAudioServer.h"

#include <QTimer>

void FakeAudioServer::start()
{
    // Emits readyChanged only on a real change: a repeated call, or one while the server is
    // silent, does nothing.
    if (m_ready || !m_answering)
        return;
    m_ready = true;
    Q_EMIT readyChanged(true);
}

std::unique_ptr<AudioRecordStream> FakeAudioServer::createRecordStream(const QString &device, const QString &)
{
    auto stream = std::make_unique<FakeRecordStream>(this, device);
    // The caller owns the stream; the list only watches it through a QPointer, which turns null
    // when the stream is destroyed.
    m_streams.append(stream.get());
    return stream;
}

AudioServerProbe FakeAudioServer::probe(int) const
{
    AudioServerProbe probe;
    if (!m_answering) {
        // Everything but the error keeps its default value.
        probe.error = QStringLiteral("Connection refused");
        return probe;
    }
    probe.serverAnswered = true;
    probe.hasUsableSource = !inputSources().isEmpty();
    probe.defaultSourceName = m_defaultSource;
    probe.defaultSinkMonitorName = defaultSinkMonitorName();
    probe.defaultSinkHasMonitor = !probe.defaultSinkMonitorName.isEmpty();
    return probe;
}

void FakeAudioServer::addSource(const QString &name, const QString &description)
{
    m_sources.append(AudioServerDevice{name, description.isEmpty() ? name : description, m_nextIndex++, false, {}});
    if (m_defaultSource.isEmpty())
        m_defaultSource = name;
    Q_EMIT devicesChanged();
}

void FakeAudioServer::addSink(const QString &name, const QString &description)
{
    const QString monitor = name + QStringLiteral(".monitor");
    m_sinks.append(AudioServerDevice{name, description.isEmpty() ? name : description, m_nextIndex++, false, monitor});
    // A sink uses up two indices: on a fresh server the sink gets 1 and its monitor 2.
    m_sources.append(AudioServerDevice{monitor, QStringLiteral("Monitor of ") + name, m_nextIndex++, true, {}});
    if (m_defaultSink.isEmpty())
        m_defaultSink = name;
    Q_EMIT devicesChanged();
}

void FakeAudioServer::removeDevice(const QString &name)
{
    const QString monitor = name + QStringLiteral(".monitor");
    m_sinks.removeIf([&](const AudioServerDevice &d) { return d.name == name; });
    m_sources.removeIf([&](const AudioServerDevice &d) { return d.name == name || d.name == monitor; });
    // The lists are already updated, so a handler of failed() no longer finds the device. Streams
    // still connecting are left alone; their queued answer finds the source missing and fails
    // them.
    for (FakeRecordStream *stream : streams())
        if (stream->state() == AudioRecordStream::State::Running && (stream->deviceName() == name || stream->deviceName() == monitor))
            stream->fail(QStringLiteral("Device removed"));
    // Falls back to the first device left, or to none.
    if (m_defaultSource == name)
        m_defaultSource = inputSources().isEmpty() ? QString() : inputSources().first().name;
    if (m_defaultSink == name)
        m_defaultSink = m_sinks.isEmpty() ? QString() : m_sinks.first().name;
    Q_EMIT devicesChanged();
    Q_EMIT defaultsChanged();
}

void FakeAudioServer::setDefaultSource(const QString &name)
{
    m_defaultSource = name;
    Q_EMIT defaultsChanged();
}

void FakeAudioServer::setDefaultSink(const QString &name)
{
    m_defaultSink = name;
    Q_EMIT defaultsChanged();
}

void FakeAudioServer::setAnswering(bool answering)
{
    m_answering = answering;
    if (!answering && m_ready) {
        // Cleared before the streams fail, so their handlers already see a server that is down.
        // Answering again does not restore readiness by itself; that takes another start().
        m_ready = false;
        for (FakeRecordStream *stream : streams())
            if (stream->state() == AudioRecordStream::State::Running)
                stream->fail(QStringLiteral("Connection terminated"));
        Q_EMIT readyChanged(false);
    }
}

void FakeAudioServer::failNextStart(const QString &device, const QString &reason)
{
    // Keyed by the resolved device name: a stream opened with an empty name uses up the entry of
    // the default source. A second call for the same device replaces the reason.
    m_failNext.insert(device, reason);
}

QList<FakeRecordStream *> FakeAudioServer::streams() const
{
    // A separate list, so a handler that creates a stream while a caller loops over the result
    // does not disturb that loop.
    QList<FakeRecordStream *> alive;
    for (const QPointer<FakeRecordStream> &stream : m_streams)
        if (stream)
            alive.append(stream);
    return alive;
}

QList<FakeRecordStream *> FakeAudioServer::streamsOn(const QString &device) const
{
    QList<FakeRecordStream *> found;
    for (FakeRecordStream *stream : streams())
        if (stream->state() == AudioRecordStream::State::Running && stream->deviceName() == device)
            found.append(stream);
    return found;
}

bool FakeAudioServer::hasSource(const QString &name) const
{
    // Monitors are in this list but sinks are not, so recording from a sink takes its ".monitor"
    // name.
    return std::any_of(m_sources.cbegin(), m_sources.cend(), [&](const AudioServerDevice &d) { return d.name == name; });
}

FakeRecordStream::FakeRecordStream(FakeAudioServer *server, const QString &device) : m_server(server), m_requested(device) {}

void FakeRecordStream::start()
{
    // A stream starts once; after stopping or failing, a new one is needed.
    if (m_state != State::Idle)
        return;
    m_state = State::Connecting;
    // Like the real server, the answer comes from the event loop, never from inside start().
    QTimer::singleShot(0, this, [this] {
        // stop() may have come in between; the answer is then dropped without a signal.
        if (m_state != State::Connecting)
            return;
        const QString device = m_requested.isEmpty() && m_server ? m_server->defaultSourceName() : m_requested;
        // A refused connection is checked first and leaves a scripted failure in place for a later
        // start, whereas take() uses it up.
        QString reason;
        if (!m_server || !m_server->m_answering)
            reason = QStringLiteral("Connection refused");
        else if (m_server->m_failNext.contains(device))
            reason = m_server->m_failNext.take(device);
        else if (device.isEmpty() || !m_server->hasSource(device))
            reason = QStringLiteral("No such entity");
        if (!reason.isEmpty()) {
            fail(reason);
            return;
        }
        m_connected = device;
        m_state = State::Running;
        Q_EMIT started();
    });
}

void FakeRecordStream::stop()
{
    if (m_state == State::Connecting || m_state == State::Running)
        m_state = State::Stopped;
}

void FakeRecordStream::feed(const QVector<float> &samples, int blockFrames, QDateTime start)
{
    if (m_state != State::Running || blockFrames <= 0)
        return;
    if (!start.isValid())
        start = QDateTime::currentDateTimeUtc();
    // The state is checked before each block because a receiver may stop the stream from inside
    // samplesReady. 2500 samples in blocks of 1024 go out as 1024, 1024 and 452.
    for (qsizetype offset = 0; offset < samples.size() && m_state == State::Running; offset += blockFrames) {
        const QVector<float> block = samples.mid(offset, blockFrames);
        // The time is worked out from the total offset, so rounding to milliseconds does not add
        // up from block to block.
        Q_EMIT samplesReady(block, start.addMSecs(offset * 1000 / AudioServer::sampleRate));
    }
}

void FakeRecordStream::fail(const QString &reason)
{
    // Set before the signal, so a handler that asks for the state sees Failed.
    m_state = State::Failed;
    Q_EMIT failed(reason);
}
