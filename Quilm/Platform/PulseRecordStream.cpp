#include "PulseRecordStream.h"

#include "AudioServer.h"
#include "PulseAudioServer.h"
#include "PulseLoop.h"

#include "AppLogger.h"
#include "ProcessExit.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <pthread.h>
#include <pulse/pulseaudio.h>

/**
 * @brief What the callbacks of one connection know: whom to post to, which connection it is, and
 * (pulse thread only) the channels the server delivers and the samples of an unfinished frame.
 */
struct StreamTag
{
    PulseRecordStream *stream;
    quint64 connection;
    int channels = 1;
    QVector<float> partialFrame;
    /**
     * Samples read and not yet delivered, oldest first, with when they were read: the one way to
     * the stream's thread, so a flush that takes the rest comes after them, never before.
     */
    QMutex mutex;
    QList<std::pair<QVector<float>, QDateTime>> read;
    /** A delivery of @c read is posted and has not run yet. */
    bool deliveryPosted = false;
    /** The pulse thread, as its callbacks find it. */
    std::atomic<pthread_t> pulseThread{};
    PulseLoop *loop = nullptr;

    /** On the pulse thread: it runs. */
    void noteRunning()
    {
        pulseThread = ::pthread_self();
        if (loop)
            loop->noteRunning();
    }
};

/** @brief The libpulse callbacks of a record stream: they copy and post, nothing else. */
struct PulseStreamCallbacks
{
    static void state(pa_stream *s, void *userdata)
    {
        auto *tag = static_cast<StreamTag *>(userdata);
        tag->noteRunning();
        PulseRecordStream *stream = tag->stream;
        const quint64 connection = tag->connection;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            const pa_sample_spec *spec = pa_stream_get_sample_spec(s);
            tag->channels = spec && spec->channels > 0 ? int(spec->channels) : 1;
            const QString device = pulseText(pa_stream_get_device_name(s));
            QMetaObject::invokeMethod(stream, [stream, connection, device] { stream->handleReady(connection, device); }, Qt::QueuedConnection);
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const QString reason = pulseText(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
            QMetaObject::invokeMethod(stream, [stream, connection, reason] { stream->handleFailure(connection, reason); }, Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
    }

    static void read(pa_stream *s, size_t, void *userdata)
    {
        auto *tag = static_cast<StreamTag *>(userdata);
        tag->noteRunning();
        auto [samples, capturedAt] = takeStamped(s, tag);
        if (samples.isEmpty())
            return;
        QMutexLocker lock(&tag->mutex);
        tag->read.append({std::move(samples), capturedAt});
        if (std::exchange(tag->deliveryPosted, true))
            return;
        PulseRecordStream *stream = tag->stream;
        const quint64 connection = tag->connection;
        QMetaObject::invokeMethod(stream, [stream, connection] { stream->deliverRead(connection); }, Qt::QueuedConnection);
    }

    /**
     * @brief What take() returns, with when its last sample was captured. Under the loop's lock.
     *
     * A read is not stamped by its arrival: after the reading thread was held, the server's backlog
     * comes a fragment at a time, each read at about the same moment. The server's timing (kept
     * up to date by libpulse, our read position counted on from it) says instead: at its time
     * stamp the server had queued up to its write index, and what its device still buffered was
     * captured since; our position lies that much before or after. Without timing yet (the first
     * moments of a stream), the arrival stands in.
     */
    static std::pair<QVector<float>, QDateTime> takeStamped(pa_stream *s, StreamTag *tag)
    {
        const QDateTime now = QDateTime::currentDateTime();
        QVector<float> samples = take(s, tag);
        const pa_timing_info *timing = pa_stream_get_timing_info(s);
        if (samples.isEmpty() || !timing || timing->read_index_corrupt || timing->write_index_corrupt)
            return {std::move(samples), now};
        const pa_sample_spec *spec = pa_stream_get_sample_spec(s);
        const int64_t queuedBytes = timing->write_index - timing->read_index;
        const auto queuedUs = qint64(pa_bytes_to_usec(uint64_t(std::abs(queuedBytes)), spec));
        const qint64 stampUs = qint64(timing->timestamp.tv_sec) * 1000000 + qint64(timing->timestamp.tv_usec);
        const qint64 capturedUs = stampUs - qint64(timing->source_usec) - (queuedBytes >= 0 ? queuedUs : -queuedUs);
        // Never later than now (the server's figures are not exact to the millisecond).
        return {std::move(samples), std::min(now, QDateTime::fromMSecsSinceEpoch(capturedUs / 1000))};
    }

    /** @brief Everything the stream holds for us now, mixed down to mono. Under the loop's lock. */
    static QVector<float> take(pa_stream *s, StreamTag *tag)
    {
        QVector<float> samples = std::exchange(tag->partialFrame, {});
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            const qsizetype count = qsizetype(bytes / sizeof(float));
            const qsizetype offset = samples.size();
            samples.resize(offset + count);
            if (data)
                std::memcpy(samples.data() + offset, data, size_t(count) * sizeof(float));
            else
                // A hole (the server lost data): keep the timeline with silence.
                std::fill(samples.begin() + offset, samples.end(), 0.0f);
            pa_stream_drop(s);
        }
        return downmix(samples, tag->channels, tag->partialFrame);
    }

    // The device's channels averaged into one, as PulseAudio mixes them down itself; PipeWire's
    // pulse server adds the channels up instead, which makes a stereo device 3 dB louder and clips
    // loud sound. Samples of a frame not yet complete are kept in @p rest.
    static QVector<float> downmix(const QVector<float> &interleaved, int channels, QVector<float> &rest)
    {
        if (channels <= 1)
            return interleaved;
        const qsizetype frames = interleaved.size() / channels;
        rest = interleaved.sliced(frames * channels);
        QVector<float> mono(frames);
        const float *frame = interleaved.constData();
        for (qsizetype i = 0; i < frames; ++i, frame += channels) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            mono[i] = sum / float(channels);
        }
        return mono;
    }

    // The state callback of a stream its owner gave up while the server was still creating it: it
    // holds the last reference and lets go of it once the stream has ended.
    static void closeWhenCreated(pa_stream *s, void *)
    {
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            // Ends in PA_STREAM_TERMINATED, which comes back here.
            pa_stream_disconnect(s);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            break;
        default:
            break;
        }
    }
};

PulseRecordStream::PulseRecordStream(PulseAudioServer *server, QString device, QString streamName)
    : m_server(server)
    , m_device(std::move(device))
    , m_streamName(std::move(streamName))
{
}

PulseRecordStream::~PulseRecordStream()
{
    release();
}

void PulseRecordStream::start()
{
    if (m_state == State::Connecting || m_state == State::Running)
        return;
    release();
    m_state = State::Connecting;
    m_deviceName.clear();

    pa_context *context = m_server ? m_server->connectedContext() : nullptr;
    if (!context) {
        fail(QStringLiteral("the audio server is not connected"));
        return;
    }
    m_loop = m_server->loop();
    PulseLoop::Lock lock(*m_loop);

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(AudioServer::sampleRate), 1};
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    const QByteArray name = m_streamName.toUtf8();
    m_stream = pa_stream_new_with_proplist(context, name.constData(), &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!m_stream) {
        fail(pulseText(pa_strerror(pa_context_errno(context))));
        return;
    }
    m_tag = new StreamTag{this, ++m_connection};
    m_tag->loop = m_loop.get();
    pa_stream_set_state_callback(m_stream, &PulseStreamCallbacks::state, m_tag);
    pa_stream_set_read_callback(m_stream, &PulseStreamCallbacks::read, m_tag);

    // The server hands over about a block at a time from a mono device, half a block from a
    // stereo one (the size counts bytes of the device's own channels).
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = uint32_t(framesPerBlock * sizeof(float));
    const QByteArray device = m_device.toUtf8();
    // The device's own channels, mixed down here: the servers differ in how they would do it.
    // The server's timing is kept up to date for stamping what is read (see takeStamped()).
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_FIX_CHANNELS
                                         | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(m_stream, m_device.isEmpty() ? nullptr : device.constData(), &attributes, flags) < 0)
        fail(pulseText(pa_strerror(pa_context_errno(context))));
}

void PulseRecordStream::stop()
{
    release();
    if (m_state != State::Idle)
        m_state = State::Stopped;
}

void PulseRecordStream::flush()
{
    if (m_state != State::Running)
        return;
    // An end the server has reported comes first; then the samples read but still on their way to
    // this thread (a busy event loop holds them back for as long as it is busy) and whatever the
    // server had captured up to now, taken together under the loop's lock, so they stay in order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (m_state != State::Running || !m_stream || !m_tag)
        return;
    QList<std::pair<QVector<float>, QDateTime>> samples;
    {
        PulseLoop::Lock lock(*m_loop);
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY)
            awaitServer();
        {
            QMutexLocker taken(&m_tag->mutex);
            samples = std::exchange(m_tag->read, {});
        }
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY)
            samples.append(PulseStreamCallbacks::takeStamped(m_stream, m_tag));
    }
    deliver(m_connection, samples);
}

namespace {
/** A time event this much past its time ran late because its thread did not run. */
constexpr pa_usec_t lateEventUs = 100 * PA_USEC_PER_MSEC;
} // namespace

bool PulseRecordStream::pulseThreadInExit() const
{
    const pthread_t thread = m_tag ? m_tag->pulseThread.load() : pthread_t();
    return thread != pthread_t() && ProcessExit::isInExit(thread);
}

PulseRecordStream::Answer PulseRecordStream::askServer(const QDeadlineTimer &giveUp)
{
    // Told by the pulse thread (under the loop's lock), and woken through a condition of our own:
    // the loop's own wait has no time limit, and its thread may never run again.
    struct Wait
    {
        PulseLoop *loop;
        pa_context *context;
        pa_usec_t due;
        pa_usec_t giveUpAt;
        bool answered = false;
        bool timedOut = false;
        std::mutex mutex;
        std::condition_variable woken;
        bool signalled = false;

        void wake()
        {
            {
                std::lock_guard lock(mutex);
                signalled = true;
            }
            woken.notify_one();
        }
    };
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t left = pa_usec_t(std::max<qint64>(giveUp.remainingTime(), 0)) * PA_USEC_PER_MSEC;
    Wait wait{m_loop.get(), pa_stream_get_context(m_stream), now + pa_usec_t(serverAnswerTimeoutMs) * PA_USEC_PER_MSEC, now + left};
    wait.due = std::min(wait.due, wait.giveUpAt);
    pa_operation *question = pa_stream_update_timing_info(
        m_stream, [](pa_stream *, int, void *userdata) {
            auto *w = static_cast<Wait *>(userdata);
            w->loop->noteRunning();
            w->answered = true;
            w->wake();
        }, &wait);
    if (!question)
        return Answer::None;
    pa_time_event *deadline = pa_context_rttime_new(
        wait.context, wait.due,
        [](pa_mainloop_api *, pa_time_event *event, const struct timeval *, void *userdata) {
            auto *w = static_cast<Wait *>(userdata);
            // The pulse thread itself was kept off the processor past the time (a loaded machine,
            // a stalled process): the server's answer may well be waiting unread behind this very
            // event, which the loop runs before what came in on the connection. The server gets
            // its whole time again from now, within the limit of the flush.
            const pa_usec_t firedAt = pa_rtclock_now();
            w->loop->noteRunning();
            if (firedAt > w->due + lateEventUs && firedAt < w->giveUpAt) {
                w->due = std::min(firedAt + pa_usec_t(serverAnswerTimeoutMs) * PA_USEC_PER_MSEC, w->giveUpAt);
                pa_context_rttime_restart(w->context, event, w->due);
                return;
            }
            w->timedOut = true;
            w->wake();
        }, &wait);
    // The time event runs on the pulse thread: a thread that does not run at all is given up on
    // by the wall clock (counted from the first wait since it last ran, so the flushes of two
    // streams of the loop do not each wait for it), and one inside exit() at once.
    m_loop->beginWait();
    Answer outcome = Answer::None;
    while (!wait.answered && !wait.timedOut && deadline && pa_operation_get_state(question) == PA_OPERATION_RUNNING) {
        if (pulseThreadInExit()) {
            outcome = Answer::ThreadInExit;
            break;
        }
        if (giveUp.hasExpired())
            break;
        if (m_loop->stillForMs() >= stalledThreadTimeoutMs) {
            outcome = Answer::ThreadStill;
            break;
        }
        pa_threaded_mainloop_unlock(m_loop->loop);
        {
            std::unique_lock lock(wait.mutex);
            wait.woken.wait_for(lock, std::chrono::milliseconds(10), [&wait] { return wait.signalled; });
            wait.signalled = false;
        }
        pa_threaded_mainloop_lock(m_loop->loop);
    }
    if (deadline)
        pa_threaded_mainloop_get_api(m_loop->loop)->time_free(deadline);
    // A question left unanswered must not call back into this frame later.
    if (pa_operation_get_state(question) == PA_OPERATION_RUNNING)
        pa_operation_cancel(question);
    pa_operation_unref(question);
    return wait.answered ? Answer::Answered : outcome;
}

void PulseRecordStream::awaitServer()
{
    // The server says how much it has captured for this stream and how much of it it has sent.
    // What it sent comes ahead of its answer, so the pulse thread has read it (a loaded machine
    // keeps it waiting) once the answer is in; what it still holds (PipeWire's pulse server keeps
    // a stream's audio back while this connection has anything else unread) it sends as the
    // pulse thread reads on: it is asked again until it has sent what it held at first. It is
    // given up on when it answers nothing, or sends nothing more, for serverAnswerTimeoutMs (while
    // its answers come promptly: a slow one says the machine is loaded, not the server silent); a
    // backlog that keeps coming is taken for up to serverBacklogTimeoutMs. A pulse thread that
    // does not run for stalledThreadTimeoutMs, or is inside exit(), is not waited for.
    const QDeadlineTimer giveUp(serverBacklogTimeoutMs);
    QDeadlineTimer quiet(serverAnswerTimeoutMs);
    std::optional<int64_t> captured;
    int64_t sent = 0;
    QElapsedTimer waited;
    waited.start();
    const auto gaveUp = [&](const char *why) {
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("AudioServer: a flush of \"%1\" went on after %2 ms without what the server held: %3")
                                                  .arg(m_streamName)
                                                  .arg(waited.elapsed())
                                                  .arg(QLatin1String(why));
    };
    // An answer slower than this came from a pulse thread (or a server) kept off the processor:
    // the time it took is the machine's, not a silence of the server's.
    constexpr qint64 promptAnswerMs = 100;
    for (;;) {
        QElapsedTimer asked;
        asked.start();
        switch (askServer(giveUp)) {
        case Answer::Answered:
            if (asked.elapsed() > promptAnswerMs)
                quiet.setRemainingTime(serverAnswerTimeoutMs);
            break;
        case Answer::ThreadInExit:
            return gaveUp("the audio thread is inside exit()");
        case Answer::ThreadStill:
            return gaveUp("the audio thread did not run");
        case Answer::None:
            return gaveUp(pa_stream_get_state(m_stream) == PA_STREAM_READY ? "it did not answer" : "the stream ended");
        }
        const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
        if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
            return;
        if (!captured)
            captured = timing->write_index;
        if (timing->read_index >= *captured)
            return;
        if (timing->read_index > sent) {
            sent = timing->read_index;
            quiet.setRemainingTime(serverAnswerTimeoutMs);
        }
        if (quiet.hasExpired() || giveUp.hasExpired())
            return gaveUp("it sent part of it");
        if (pulseThreadInExit())
            return gaveUp("the audio thread is inside exit()");
        pa_threaded_mainloop_unlock(m_loop->loop);
        QThread::msleep(5);
        pa_threaded_mainloop_lock(m_loop->loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
    }
}

void PulseRecordStream::deliverRead(quint64 connection)
{
    if (connection != m_connection || !m_tag)
        return;
    QList<std::pair<QVector<float>, QDateTime>> samples;
    {
        QMutexLocker lock(&m_tag->mutex);
        samples = std::exchange(m_tag->read, {});
        m_tag->deliveryPosted = false;
    }
    deliver(connection, samples);
}

void PulseRecordStream::deliver(quint64 connection, const QList<std::pair<QVector<float>, QDateTime>> &samples)
{
    // (a receiver may stop or restart the stream: handleSamples() then drops the rest)
    for (const auto &[read, time] : samples) {
        if (!read.isEmpty())
            handleSamples(connection, read, time);
    }
}

void PulseRecordStream::release()
{
    if (m_stream) {
        PulseLoop::Lock lock(*m_loop);
        // No callback of this connection runs after this point; blocks already posted are
        // recognised by their connection number and dropped.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (pa_stream_get_state(m_stream) == PA_STREAM_CREATING) {
            // The server has not answered yet, and until it has the stream cannot be disconnected:
            // dropped now, it would go on recording, unread, for as long as the connection lasts
            // (and PipeWire's pulse server then stops feeding our next stream on that source).
            // It is closed as soon as the answer comes, and the reference goes with it.
            pa_stream_set_state_callback(m_stream, &PulseStreamCallbacks::closeWhenCreated, nullptr);
        } else {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        m_stream = nullptr;
    }
    delete m_tag;
    m_tag = nullptr;
    m_pending.clear();
    ++m_connection;
}

void PulseRecordStream::fail(const QString &reason)
{
    // Reported from the event loop, so a caller of start() always hears the outcome later.
    const quint64 connection = m_connection;
    QTimer::singleShot(0, this, [this, connection, reason] { handleFailure(connection, reason); });
}

void PulseRecordStream::handleReady(quint64 connection, const QString &deviceName)
{
    if (connection != m_connection || m_state != State::Connecting)
        return;
    m_deviceName = deviceName;
    m_state = State::Running;
    emit started();
}

void PulseRecordStream::handleSamples(quint64 connection, const QVector<float> &samples, const QDateTime &time)
{
    if (connection != m_connection || m_state != State::Running)
        return;
    m_pending += samples;
    if (m_pending.size() < framesPerBlock)
        return;
    // Cut every block first: a receiver may stop the stream from inside samplesReady(). What was
    // read at once (a backlog after the reading thread waited) is spread back over the time it
    // covers: each block is stamped with when its last sample was captured.
    QList<std::pair<QVector<float>, QDateTime>> blocks;
    qsizetype taken = 0;
    for (; m_pending.size() - taken >= framesPerBlock; taken += framesPerBlock) {
        const qsizetype after = m_pending.size() - taken - framesPerBlock;
        blocks.append({m_pending.sliced(taken, framesPerBlock), time.addMSecs(-qint64(after) * 1000 / AudioServer::sampleRate)});
    }
    m_pending.remove(0, taken);
    const quint64 current = m_connection;
    for (const auto &[block, capturedAt] : std::as_const(blocks)) {
        if (current != m_connection || m_state != State::Running)
            return;
        emit samplesReady(block, capturedAt);
    }
}

void PulseRecordStream::handleFailure(quint64 connection, const QString &reason)
{
    if (connection != m_connection || (m_state != State::Connecting && m_state != State::Running))
        return;
    release();
    m_state = State::Failed;
    emit failed(reason.isEmpty() ? QStringLiteral("the stream ended") : reason);
}
