#pragma once

#include "AudioRecordStream.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QVector>
#include <functional>
#include <memory>

class PulseAudioServer;
struct PulseLoop;
struct PulseReadQueue;
struct PulseStreamHandle;
struct PulseStreamLink;

/**
 * @brief A libpulse record stream: float32, 48000 Hz, mono. The server converts the device's
 * sample format and rate; its channels are averaged into one here, the same on every server. It is pinned to its source (not moved elsewhere by the server), so an
 * unplugged device or a killed stream ends it with failed().
 *
 * Blocks are delivered in whole blocks of @c framesPerBlock, however the server fragments its
 * reads: the voice detector and the speech chunker count time in blocks of that size.
 *
 * Every call into libpulse (opening, closing, flushing) runs in order on one client thread of the
 * process: each takes the loop's lock, which a pulse thread held up (kept off the processor, stopped
 * inside a callback) keeps, and the GUI thread never waits for it.
 */
class PulseRecordStream : public AudioRecordStream
{
    Q_OBJECT

public:
    /** @brief About 21 ms at 48 kHz: the block size the rest of the audio path is tuned for. */
    static constexpr qsizetype framesPerBlock = 1024;
    /**
     * @brief How long flush() waits for the server to answer, or to send more of what it captured
     * before the call, counted while the pulse thread runs.
     */
    static constexpr int serverAnswerTimeoutMs = 1000;
    /**
     * @brief The same wait for a flush nobody waits for (a pause) while the process is not quitting
     * (AudioRecordStream::flushesHurried()): a loaded machine's server has held a stream's audio back
     * for longer than serverAnswerTimeoutMs, and what it held is the recording's.
     */
    static constexpr int patientServerAnswerTimeoutMs = 4000;
    /** @brief The most flush() waits for what the server captured before the call, all told. */
    static constexpr int serverBacklogTimeoutMs = 10000;
    /**
     * @brief The most flush() waits, on the wall clock, for a pulse thread that does not run at all
     * (kept off the processor, or never to run again): the caller's thread is held no longer by it.
     * A thread inside exit() is not waited for.
     */
    static constexpr int stalledThreadTimeoutMs = 3000;

    PulseRecordStream(PulseAudioServer *server, QString device, QString streamName);
    ~PulseRecordStream() override;

    void start() override;
    void stop() override;
    /**
     * Asks the server, on the client thread, for what it captured up to now; what it sends is
     * delivered in order with what was read before, then @p done is called. A pulse thread that
     * does not run (or is inside exit()) is not waited for: @p done comes within
     * stalledThreadTimeoutMs of its last sign of life, and within serverBacklogTimeoutMs plus
     * serverAnswerTimeoutMs whatever the client thread does.
     */
    void flush(std::function<void()> done) override;
    [[nodiscard]] State state() const override { return m_state; }
    [[nodiscard]] QString requestedDevice() const override { return m_device; }
    [[nodiscard]] QString deviceName() const override { return m_deviceName; }

private:
    friend struct PulseStreamCallbacks;

    void release();
    void fail(const QString &reason);
    void handleReady(quint64 connection, const QString &deviceName);
    void handleSamples(quint64 connection, const QVector<float> &samples, const QDateTime &time);
    /** Delivers the samples the read callback has put aside since the last delivery. */
    void deliverRead(quint64 connection, const std::shared_ptr<PulseReadQueue> &queue);
    void deliver(quint64 connection, const QList<std::pair<QVector<float>, QDateTime>> &samples);
    void handleFailure(quint64 connection, const QString &reason);

    QPointer<PulseAudioServer> m_server;
    std::shared_ptr<PulseLoop> m_loop;
    QString m_device;
    QString m_streamName;
    QString m_deviceName;
    /** The libpulse side of the current connection: touched on the client thread only. */
    std::shared_ptr<PulseStreamHandle> m_handle;
    /** How the callbacks reach this object: cut when it is destroyed. */
    std::shared_ptr<PulseStreamLink> m_link;
    quint64 m_connection = 0;
    State m_state = State::Idle;
    /** @brief Samples read but not yet a whole block. */
    QVector<float> m_pending;
    /** @brief The ends of the flushes not yet done: a stop ends them. */
    QList<std::function<void()>> m_openFlushes;
};
