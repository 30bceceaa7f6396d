#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

/**
 * @brief One record stream of the audio server: mono float samples at 48000 Hz from one source.
 *
 * start() is asynchronous: it ends in started() or in failed(). A running stream that the server
 * ends (device unplugged, stream killed, server gone) also emits failed(). After stop() or
 * destruction nothing more is emitted. GUI thread only.
 */
class AudioRecordStream : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,
        Connecting,
        Running,
        Failed,
        Stopped,
    };
    Q_ENUM(State)

    using QObject::QObject;
    ~AudioRecordStream() override = default;

    /**
     * @brief Stops @p stream, cuts its connections and deletes it from the event loop: safe from
     * inside one of its own signals.
     */
    static void dispose(std::unique_ptr<AudioRecordStream> &stream)
    {
        if (!stream)
            return;
        stream->stop();
        stream->disconnect();
        stream.release()->deleteLater();
    }

    virtual void start() = 0;
    /** @brief Disconnects at once; no block is delivered afterwards. */
    virtual void stop() = 0;
    /**
     * @brief Delivers, through samplesReady(), what was captured up to this moment and not yet
     * delivered (all but the samples of an unfinished block), then calls @p done: called before a
     * stop that must not lose the last words. Returns at once; @p done is called once, from the
     * event loop, within a bounded time (what the server has not sent by then is given up), also
     * when the stream is stopped or destroyed first (then without the rest).
     */
    virtual void flush(std::function<void()> done) = 0;

    /**
     * @brief While set (the process is quitting), a flush gives up on a server that holds back
     * what it captured after the short wait the quit's save can afford; otherwise (a pause, whose
     * flush nobody waits for) it waits longer. Flushes under way follow a change at once.
     */
    static void setFlushesHurried(bool hurried) { s_flushesHurried.store(hurried); }
    [[nodiscard]] static bool flushesHurried() { return s_flushesHurried.load(); }

    [[nodiscard]] virtual State state() const = 0;
    /** @brief The source asked for (empty: the default source). */
    [[nodiscard]] virtual QString requestedDevice() const = 0;
    /** @brief The source the server connected the stream to, once running. */
    [[nodiscard]] virtual QString deviceName() const = 0;

signals:
    void started();
    /** @brief A block of samples; @p captureTime is when its last sample was captured by the server. */
    void samplesReady(const QVector<float> &samples, const QDateTime &captureTime);
    /** @brief The start failed or the running stream ended without stop(); @p reason is English. */
    void failed(const QString &reason);

private:
    static inline std::atomic<bool> s_flushesHurried{false};
};
