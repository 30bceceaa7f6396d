#include "PulseRecordStream.h"

#include "AudioServer.h"
#include "PulseAudioServer.h"
#include "PulseClientThread.h"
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
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <pthread.h>
#include <pulse/pulseaudio.h>

/** @brief How what runs off the GUI thread reaches a stream: cut (on the GUI thread) when it is destroyed. */
struct PulseStreamLink
{
    PulseRecordStream *stream;
};

/**
 * @brief Samples read and not yet delivered, oldest first, with when they were read: the one way to
 * the GUI thread, so what a flush takes comes after them, never before.
 */
struct PulseReadQueue
{
    QMutex mutex;
    QList<std::pair<QVector<float>, QDateTime>> read;
    /** A delivery of @c read is posted and has not run yet. */
    bool deliveryPosted = false;
    /**
     * Flushes asked for and not done: what is read meanwhile (the server sends it ahead of its
     * answer to the flush) waits in the stream's held reads, to be stamped by that answer.
     */
    std::atomic<int> flushesAsked = 0;
};

/**
 * @brief What the callbacks of one connection know: whom to post to, which connection it is, and
 * (pulse thread only) the channels the server delivers and the samples of an unfinished frame.
 */
struct StreamTag
{
    std::shared_ptr<PulseStreamLink> link;
    quint64 connection;
    std::shared_ptr<PulseReadQueue> queue;
    PulseLoop *loop;
    int channels = 1;
    QVector<float> partialFrame;
    /**
     * The server's write index in its answer to the latest flush (-1: none yet): what lies before
     * it was captured by the time the flush was asked for. Under the loop's lock.
     */
    int64_t flushedIndex = -1;
    /** When the sample at flushedIndex was captured (microseconds since the epoch). */
    qint64 flushedAtUs = 0;
    /** What was read while a flush was asked for and not done (see PulseReadQueue::flushesAsked). */
    struct HeldRead
    {
        QVector<float> samples;
        /** The read position before it (none: unknown). */
        std::optional<int64_t> from;
        /** When its last sample was captured by the server's figures at the read. */
        qint64 capturedUs;
    };
    QList<HeldRead> heldReads;

    /** On the pulse thread: it runs. */
    void noteRunning() { loop->noteRunning(); }
};

/** @brief The libpulse side of one connection, touched on the client thread only, under the loop's lock. */
struct PulseStreamHandle
{
    pa_stream *stream = nullptr;
    StreamTag *tag = nullptr;
    std::shared_ptr<PulseReadQueue> queue;
};

namespace {
/** @brief Runs @p call on the GUI thread with the stream @p link leads to, if it still exists. */
template<typename Call>
void postTo(const std::shared_ptr<PulseStreamLink> &link, Call call)
{
    postThroughLink(link, &PulseStreamLink::stream, std::move(call));
}

} // namespace

/** @brief The libpulse callbacks of a record stream: they copy and post, nothing else. */
struct PulseStreamCallbacks
{
    static void state(pa_stream *s, void *userdata)
    {
        auto *tag = static_cast<StreamTag *>(userdata);
        tag->noteRunning();
        const quint64 connection = tag->connection;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            const pa_sample_spec *spec = pa_stream_get_sample_spec(s);
            tag->channels = spec && spec->channels > 0 ? int(spec->channels) : 1;
            const QString device = pulseText(pa_stream_get_device_name(s));
            postTo(tag->link, [connection, device](PulseRecordStream *stream) { stream->handleReady(connection, device); });
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const QString reason = pulseText(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
            postTo(tag->link, [connection, reason](PulseRecordStream *stream) { stream->handleFailure(connection, reason); });
            break;
        }
        default:
            break;
        }
    }

    /** @brief Posts the delivery of what @p tag's queue holds, unless one is posted already. Under the queue's mutex. */
    static void postDelivery(StreamTag *tag)
    {
        if (std::exchange(tag->queue->deliveryPosted, true))
            return;
        postTo(tag->link, [connection = tag->connection, queue = tag->queue](PulseRecordStream *stream) { stream->deliverRead(connection, queue); });
    }

    static void read(pa_stream *s, size_t, void *userdata)
    {
        auto *tag = static_cast<StreamTag *>(userdata);
        tag->noteRunning();
        if (tag->queue->flushesAsked.load() > 0) {
            if (std::optional<StreamTag::HeldRead> held = takeIndexed(s, tag))
                tag->heldReads.append(std::move(*held));
            return;
        }
        QList<std::pair<QVector<float>, QDateTime>> parts = takeStamped(s, tag);
        if (parts.isEmpty())
            return;
        QMutexLocker lock(&tag->queue->mutex);
        tag->queue->read.append(std::move(parts));
        postDelivery(tag);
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
     *
     * A server that did not run for a while (kept off the processor, stopped) captured nothing
     * meanwhile, and its figures then place what it held before as if captured just now. What it
     * counted as captured in its answer to a flush was captured by the time the flush was asked
     * for: that part (a part of its own when the read goes on past it) is moved back by as much as
     * the answer placed it later, and the server's time without capture lies after it.
     */
    static QList<std::pair<QVector<float>, QDateTime>> takeStamped(pa_stream *s, StreamTag *tag)
    {
        std::optional<StreamTag::HeldRead> read = takeIndexed(s, tag);
        return read ? stamped(s, tag, std::move(*read)) : QList<std::pair<QVector<float>, QDateTime>>{};
    }

    /** @brief What take() returns, with the read position before it and the server's stamp of its end. */
    static std::optional<StreamTag::HeldRead> takeIndexed(pa_stream *s, StreamTag *tag)
    {
        const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        const pa_timing_info *before = pa_stream_get_timing_info(s);
        const std::optional<int64_t> readFrom = before && !before->read_index_corrupt ? std::optional(before->read_index) : std::nullopt;
        QVector<float> samples = take(s, tag);
        if (samples.isEmpty())
            return std::nullopt;
        const pa_timing_info *timing = pa_stream_get_timing_info(s);
        if (!timing || timing->read_index_corrupt || timing->write_index_corrupt)
            return StreamTag::HeldRead{std::move(samples), std::nullopt, nowUs};
        const pa_sample_spec *spec = pa_stream_get_sample_spec(s);
        const int64_t queuedBytes = timing->write_index - timing->read_index;
        const auto queuedUs = qint64(pa_bytes_to_usec(uint64_t(std::abs(queuedBytes)), spec));
        const qint64 stampUs = qint64(timing->timestamp.tv_sec) * 1000000 + qint64(timing->timestamp.tv_usec);
        // Never later than now (the server's figures are not exact to the millisecond).
        return StreamTag::HeldRead{std::move(samples), readFrom,
                                   std::min(nowUs, stampUs - qint64(timing->source_usec) - (queuedBytes >= 0 ? queuedUs : -queuedUs))};
    }

    /** @brief @p read in the parts it is stamped by: what lies before the flushed index by the flush's answer. */
    static QList<std::pair<QVector<float>, QDateTime>> stamped(pa_stream *s, const StreamTag *tag, StreamTag::HeldRead read)
    {
        const auto at = [](qint64 us) { return QDateTime::fromMSecsSinceEpoch(us / 1000); };
        if (tag->flushedIndex < 0 || !read.from || *read.from >= tag->flushedIndex)
            return {{std::move(read.samples), at(read.capturedUs)}};
        const pa_sample_spec *spec = pa_stream_get_sample_spec(s);
        const qint64 frameBytes = qint64(pa_frame_size(spec));
        const qsizetype held = std::clamp<qsizetype>(qsizetype((tag->flushedIndex - *read.from) / frameBytes), 1, read.samples.size());
        const qint64 heldEndUs = tag->flushedAtUs - (tag->flushedIndex - *read.from - qint64(held) * frameBytes) / frameBytes * 1000000 / qint64(spec->rate);
        if (held == read.samples.size())
            return {{std::move(read.samples), at(heldEndUs)}};
        return {{read.samples.first(held), at(heldEndUs)}, {read.samples.sliced(held), at(read.capturedUs)}};
    }

    /** @brief Queues what was read while a flush waited for its answer, stamped by it. Under the loop's lock. */
    static void releaseHeldReads(pa_stream *s, StreamTag *tag)
    {
        if (tag->heldReads.isEmpty())
            return;
        QMutexLocker lock(&tag->queue->mutex);
        for (StreamTag::HeldRead &read : std::exchange(tag->heldReads, {}))
            tag->queue->read.append(stamped(s, tag, std::move(read)));
        postDelivery(tag);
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

namespace {
/** A time event this much past its time ran late because its thread did not run. */
constexpr pa_usec_t lateEventUs = 100 * PA_USEC_PER_MSEC;
/**
 * While a flush waits for the server, its time event runs at least this often: the pulse thread
 * shows it runs while a silent server sends it nothing, and a quit's hurry is seen soon.
 */
constexpr pa_usec_t waitTickUs = 250 * PA_USEC_PER_MSEC;

/** How long a flush waits for the server to answer, or to send more: less while the process quits. */
int serverQuietLimitMs()
{
    return AudioRecordStream::flushesHurried() ? PulseRecordStream::serverAnswerTimeoutMs : PulseRecordStream::patientServerAnswerTimeoutMs;
}

enum class Answer { Answered, None, ThreadStill, ThreadInExit };

/** @brief A flush of one connection: on the client thread, under the loop's lock. */
struct ServerFlush
{
    pa_stream *stream;
    StreamTag *tag;
    PulseLoop *loop;
    QString name;
    /** When the flush was asked for (microseconds since the epoch). */
    qint64 askedUs;

    /** Whether the pulse thread has called exit() (another thread ends the process). */
    [[nodiscard]] bool threadInExit() const
    {
        const pthread_t thread = loop->thread();
        return thread != pthread_t() && ProcessExit::isInExit(thread);
    }
    /**
     * Asks the server for the stream's timing and waits for the answer, for serverQuietLimitMs()
     * of the pulse thread's running time, never past @p giveUp, and for stalledThreadTimeoutMs
     * while the pulse thread does not run.
     */
    Answer askServer(const QDeadlineTimer &giveUp);
    /**
     * Waits until the pulse thread has read what the server had captured when it was first asked
     * (or it is given up on: serverQuietLimitMs()).
     */
    void awaitServer();
    /**
     * Notes, for takeStamped(), what of the stream the server had captured by the time the flush
     * was asked for, from its first answer (@p timing, write index @p captured) and its figures
     * before it was asked (time stamp and write index, when known).
     */
    void noteFlushAnswer(const pa_timing_info &timing, int64_t captured, const std::optional<std::pair<qint64, int64_t>> &before);
};

/** When @p timing was current (microseconds since the epoch). */
qint64 timestampUs(const pa_timing_info &timing)
{
    return qint64(timing.timestamp.tv_sec) * 1000000 + qint64(timing.timestamp.tv_usec);
}

} // namespace

PulseRecordStream::PulseRecordStream(PulseAudioServer *server, QString device, QString streamName)
    : m_server(server)
    , m_device(std::move(device))
    , m_streamName(std::move(streamName))
    , m_link(std::make_shared<PulseStreamLink>(PulseStreamLink{this}))
{
}

PulseRecordStream::~PulseRecordStream()
{
    release();
    m_link->stream = nullptr;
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
    m_handle = std::make_shared<PulseStreamHandle>();
    // (the reference count is atomic: the context stays valid for the client thread even if the
    // server object drops it meanwhile; the stream then fails to connect, and says so)
    pa_context_ref(context);
    auto *tag = new StreamTag{m_link, ++m_connection, std::make_shared<PulseReadQueue>(), m_loop.get()};
    m_handle->queue = tag->queue;
    PulseClientThread::post([handle = m_handle, loop = m_loop, context, tag, name = m_streamName.toUtf8(), device = m_device.toUtf8()] {
        PulseLoop::Lock lock(*loop);
        const auto failed = [&] {
            const QString reason = pulseText(pa_strerror(pa_context_errno(context)));
            postTo(tag->link, [connection = tag->connection, reason](PulseRecordStream *stream) { stream->handleFailure(connection, reason); });
        };
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, uint32_t(AudioServer::sampleRate), 1};
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
        handle->stream = pa_stream_new_with_proplist(context, name.constData(), &spec, nullptr, properties);
        pa_proplist_free(properties);
        if (!handle->stream) {
            failed();
            delete tag;
            pa_context_unref(context);
            return;
        }
        handle->tag = tag;
        pa_stream_set_state_callback(handle->stream, &PulseStreamCallbacks::state, tag);
        pa_stream_set_read_callback(handle->stream, &PulseStreamCallbacks::read, tag);

        // The server hands over about a block at a time from a mono device, half a block from a
        // stereo one (the size counts bytes of the device's own channels).
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        attributes.fragsize = uint32_t(framesPerBlock * sizeof(float));
        // The device's own channels, mixed down here: the servers differ in how they would do it.
        // The server's timing is kept up to date for stamping what is read (see takeStamped()).
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_FIX_CHANNELS
                                             | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(handle->stream, device.isEmpty() ? nullptr : device.constData(), &attributes, flags) < 0)
            failed();
        pa_context_unref(context);
    });
}

void PulseRecordStream::stop()
{
    release();
    if (m_state != State::Idle)
        m_state = State::Stopped;
}

void PulseRecordStream::flush(std::function<void()> done)
{
    auto finished = std::make_shared<bool>(false);
    const auto finish = [finished, done = std::move(done)] {
        if (!std::exchange(*finished, true) && done)
            done();
    };
    if (m_state != State::Running || !m_handle) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
        return;
    }
    // Whatever was read before, and what the server had captured up to now, are put in the one
    // queue to this thread under the loop's lock, in order; the end of the flush is posted after them.
    const std::shared_ptr<PulseLoop> loop = m_loop;
    const qint64 askedUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    ++m_handle->queue->flushesAsked;
    PulseClientThread::post([handle = m_handle, loop, name = m_streamName, finish, askedUs] {
        {
            PulseLoop::Lock lock(*loop);
            if (StreamTag *tag = handle->tag; tag && handle->stream) {
                if (pa_stream_get_state(handle->stream) == PA_STREAM_READY)
                    ServerFlush{handle->stream, tag, loop.get(), name, askedUs}.awaitServer();
                // (given up on before the server's answer: what was read meanwhile goes as it was stamped)
                PulseStreamCallbacks::releaseHeldReads(handle->stream, tag);
                if (pa_stream_get_state(handle->stream) == PA_STREAM_READY) {
                    auto taken = PulseStreamCallbacks::takeStamped(handle->stream, tag);
                    QMutexLocker queued(&tag->queue->mutex);
                    tag->queue->read.append(std::move(taken));
                    if (!tag->queue->read.isEmpty())
                        PulseStreamCallbacks::postDelivery(tag);
                }
            }
            --handle->queue->flushesAsked;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
    });
    m_openFlushes.append(finish);
    // This thread waits for none of it: a client thread kept on the loop's lock by a pulse thread
    // that does not run (or is inside exit()), or a flush past all its bounds, is given up on here.
    loop->beginWait();
    auto *watch = new QTimer(this);
    watch->setInterval(50);
    QElapsedTimer waited;
    waited.start();
    connect(watch, &QTimer::timeout, this, [this, watch, waited, finished, finish, loop] {
        if (*finished) {
            watch->deleteLater();
            return;
        }
        const pthread_t thread = loop->thread();
        const char *why = thread != pthread_t() && ProcessExit::isInExit(thread) ? "the audio thread is inside exit()"
                          : loop->stillForMs() >= stalledThreadTimeoutMs        ? "the audio thread did not run"
                          : waited.elapsed() >= serverBacklogTimeoutMs + serverAnswerTimeoutMs ? "it took too long"
                                                                                                 : nullptr;
        if (!why)
            return;
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("AudioServer: a flush of \"%1\" went on after %2 ms without what the server held: %3")
                                                  .arg(m_streamName)
                                                  .arg(waited.elapsed())
                                                  .arg(QLatin1String(why));
        watch->deleteLater();
        finish();
    });
    watch->start();
}

namespace {
Answer ServerFlush::askServer(const QDeadlineTimer &giveUp)
{
    // Told by the pulse thread (under the loop's lock), and woken through a condition of our own:
    // the loop's own wait has no time limit, and its thread may never run again.
    struct Wait
    {
        PulseLoop *loop;
        pa_context *context;
        /** Since when the server's answer is waited for (later when the pulse thread ran late). */
        pa_usec_t from;
        pa_usec_t giveUpAt;
        /** When the time event is due to run next. */
        pa_usec_t scheduled;
        bool answered = false;
        bool timedOut = false;
        std::mutex mutex;
        std::condition_variable woken;
        bool signalled = false;

        /** When the server is given up on: from now on, as long as the process quits, sooner. */
        [[nodiscard]] pa_usec_t due() const
        {
            return std::min(from + pa_usec_t(serverQuietLimitMs()) * PA_USEC_PER_MSEC, giveUpAt);
        }
        /** The time event's next run: at the give-up, or a tick from now if that is sooner. */
        [[nodiscard]] pa_usec_t next() const { return std::min(due(), pa_rtclock_now() + waitTickUs); }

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
    Wait wait{loop, pa_stream_get_context(stream), now, now + left, now};
    pa_operation *question = pa_stream_update_timing_info(
        stream, [](pa_stream *, int, void *userdata) {
            auto *w = static_cast<Wait *>(userdata);
            w->loop->noteRunning();
            w->answered = true;
            w->wake();
        }, &wait);
    if (!question)
        return Answer::None;
    wait.scheduled = wait.next();
    pa_time_event *deadline = pa_context_rttime_new(
        wait.context, wait.scheduled,
        [](pa_mainloop_api *, pa_time_event *event, const struct timeval *, void *userdata) {
            auto *w = static_cast<Wait *>(userdata);
            const pa_usec_t firedAt = pa_rtclock_now();
            w->loop->noteRunning();
            // The pulse thread itself was kept off the processor past the time (a loaded machine,
            // a stalled process): the server's answer may well be waiting unread behind this very
            // event, which the loop runs before what came in on the connection. The server gets
            // its whole time again from now, within the limit of the flush.
            if (firedAt > w->scheduled + lateEventUs)
                w->from = firedAt;
            if (firedAt < w->due()) {
                w->scheduled = w->next();
                pa_context_rttime_restart(w->context, event, w->scheduled);
                return;
            }
            w->timedOut = true;
            w->wake();
        }, &wait);
    // The time event runs on the pulse thread: a thread that does not run at all is given up on
    // by the wall clock (counted from the first wait since it last ran, so the flushes of two
    // streams of the loop do not each wait for it), and one inside exit() at once.
    loop->beginWait();
    Answer outcome = Answer::None;
    while (!wait.answered && !wait.timedOut && deadline && pa_operation_get_state(question) == PA_OPERATION_RUNNING) {
        if (threadInExit()) {
            outcome = Answer::ThreadInExit;
            break;
        }
        if (giveUp.hasExpired())
            break;
        if (loop->stillForMs() >= PulseRecordStream::stalledThreadTimeoutMs) {
            outcome = Answer::ThreadStill;
            break;
        }
        pa_threaded_mainloop_unlock(loop->loop);
        {
            std::unique_lock lock(wait.mutex);
            wait.woken.wait_for(lock, std::chrono::milliseconds(10), [&wait] { return wait.signalled; });
            wait.signalled = false;
        }
        pa_threaded_mainloop_lock(loop->loop);
    }
    if (deadline)
        pa_threaded_mainloop_get_api(loop->loop)->time_free(deadline);
    // A question left unanswered must not call back into this frame later.
    if (pa_operation_get_state(question) == PA_OPERATION_RUNNING)
        pa_operation_cancel(question);
    pa_operation_unref(question);
    return wait.answered ? Answer::Answered : outcome;
}

void ServerFlush::noteFlushAnswer(const pa_timing_info &timing, int64_t captured, const std::optional<std::pair<qint64, int64_t>> &before)
{
    // A server that answers late because it did not run (or did not take in what its device
    // captured) then places what it held before as if captured up to its answer. What it had
    // taken in by its first answer to this flush was captured by the time the flush was asked for.
    // The streams of the connection are flushed one after the other, by one server: the first
    // answer to this flush (another stream's, when it came after this flush was asked for) says
    // it for all, and what a stream took in after that answer came after the flush.
    const pa_sample_spec *spec = pa_stream_get_sample_spec(stream);
    const qint64 answeredUs = timestampUs(timing);
    if (loop->flushAnsweredUs < askedUs)
        loop->flushAnsweredUs = answeredUs;
    // What this stream had taken in by that first answer: no more than it had by its own answer
    // less the time in between, nor than its figures before it was asked and the time since then
    // allow (what the server takes in all at once after it ran again came after that answer).
    const auto bytesIn = [spec](qint64 us) { return int64_t(pa_usec_to_bytes(pa_usec_t(std::abs(us)), spec)); };
    tag->flushedIndex = captured - bytesIn(std::max<qint64>(0, answeredUs - loop->flushAnsweredUs));
    if (before) {
        const qint64 sinceUs = loop->flushAnsweredUs - before->first;
        tag->flushedIndex = std::min(tag->flushedIndex, sinceUs >= 0 ? before->second + bytesIn(sinceUs) : before->second - bytesIn(sinceUs));
    }
    const auto heldUs = qint64(pa_bytes_to_usec(uint64_t(std::max<int64_t>(0, captured - tag->flushedIndex)), spec));
    tag->flushedAtUs = std::min(askedUs, answeredUs - qint64(timing.source_usec) - heldUs);
}

void ServerFlush::awaitServer()
{
    // The server says how much it has captured for this stream and how much of it it has sent.
    // What it sent comes ahead of its answer, so the pulse thread has read it (a loaded machine
    // keeps it waiting) once the answer is in; what it still holds (PipeWire's pulse server keeps
    // a stream's audio back while this connection has anything else unread) it sends as the
    // pulse thread reads on: it is asked again until it has sent what it held at first. It is
    // given up on when it answers nothing, or sends nothing more, for serverQuietLimitMs() (while
    // its answers come promptly: a slow one says the machine is loaded, not the server silent): a
    // pause's flush, which nobody waits for, gives a server that holds its audio back longer than
    // the quit's save can (and one under way is cut short once the quit begins); a
    // backlog that keeps coming is taken for up to PulseRecordStream::serverBacklogTimeoutMs. A pulse thread that
    // does not run for PulseRecordStream::stalledThreadTimeoutMs, or is inside exit(), is not waited for.
    // (the server's figures before it is asked: how far its capture went on while it was silent)
    std::optional<std::pair<qint64, int64_t>> before;
    if (const pa_timing_info *known = pa_stream_get_timing_info(stream); known && !known->write_index_corrupt)
        before = {timestampUs(*known), known->write_index};
    const QDeadlineTimer giveUp(PulseRecordStream::serverBacklogTimeoutMs);
    QElapsedTimer quiet;
    quiet.start();
    std::optional<int64_t> captured;
    int64_t sent = 0;
    QElapsedTimer waited;
    waited.start();
    const auto gaveUp = [&](const char *why) {
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("AudioServer: a flush of \"%1\" went on after %2 ms without what the server held: %3")
                                                  .arg(name)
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
                quiet.restart();
            break;
        case Answer::ThreadInExit:
            return gaveUp("the audio thread is inside exit()");
        case Answer::ThreadStill:
            return gaveUp("the audio thread did not run");
        case Answer::None:
            return gaveUp(pa_stream_get_state(stream) == PA_STREAM_READY ? "it did not answer" : "the stream ended");
        }
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
            return;
        if (!captured) {
            captured = timing->write_index;
            noteFlushAnswer(*timing, *captured, before);
            PulseStreamCallbacks::releaseHeldReads(stream, tag);
        }
        if (timing->read_index >= *captured)
            return;
        if (timing->read_index > sent) {
            sent = timing->read_index;
            quiet.restart();
        }
        if (quiet.elapsed() >= serverQuietLimitMs() || giveUp.hasExpired())
            return gaveUp("it sent part of it");
        if (threadInExit())
            return gaveUp("the audio thread is inside exit()");
        pa_threaded_mainloop_unlock(loop->loop);
        QThread::msleep(5);
        pa_threaded_mainloop_lock(loop->loop);
        if (pa_stream_get_state(stream) != PA_STREAM_READY)
            return;
    }
}

} // namespace

void PulseRecordStream::deliverRead(quint64 connection, const std::shared_ptr<PulseReadQueue> &queue)
{
    QList<std::pair<QVector<float>, QDateTime>> samples;
    {
        QMutexLocker lock(&queue->mutex);
        samples = std::exchange(queue->read, {});
        queue->deliveryPosted = false;
    }
    if (connection == m_connection)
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
    if (std::shared_ptr<PulseStreamHandle> handle = std::exchange(m_handle, {})) {
        PulseClientThread::post([handle, loop = m_loop] {
            PulseLoop::Lock lock(*loop);
            if (pa_stream *stream = std::exchange(handle->stream, nullptr)) {
                // No callback of this connection runs after this point; blocks already posted are
                // recognised by their connection number and dropped.
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
                    // The server has not answered yet, and until it has the stream cannot be
                    // disconnected: dropped now, it would go on recording, unread, for as long as
                    // the connection lasts (and PipeWire's pulse server then stops feeding our next
                    // stream on that source). It is closed as soon as the answer comes, and the
                    // reference goes with it.
                    pa_stream_set_state_callback(stream, &PulseStreamCallbacks::closeWhenCreated, nullptr);
                } else {
                    pa_stream_set_state_callback(stream, nullptr, nullptr);
                    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
                        pa_stream_disconnect(stream);
                    pa_stream_unref(stream);
                }
            }
            delete std::exchange(handle->tag, nullptr);
        });
    }
    m_pending.clear();
    ++m_connection;
    // A flush under way delivers nothing more; whoever waits for it hears so from the event loop.
    for (const std::function<void()> &finish : std::exchange(m_openFlushes, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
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
