#pragma once

#include "AudioSource.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>
#include <limits>
#include <optional>

/** @brief Where a chunk's speech lies, beside its start: what its text is placed and trimmed by. */
struct ChunkSpeech
{
    /** @brief The end of the chunk's speech; invalid when unknown (the chunk's cut stands for it). */
    QDateTime end;
    /**
     * @brief Seconds at the head of the chunk that may hold speech of the previous chunk of its
     * stream (its carried-over tail): only words spoken there can repeat what was shown. Unknown:
     * unbounded.
     */
    double overlapSpeechSeconds = std::numeric_limits<double>::infinity();
};

/** @brief One speech chunk waiting for recognition. */
struct QueuedBuffer
{
    QVector<float> data;
    AudioSource source = AudioSource::Microphone;
    int sampleRate = 48000;
    /** @brief The chunk's speech start, or the moment it was queued. */
    QDateTime enqueuedAt;
    /** @brief The moment the chunk was cut, or the moment it was queued. */
    QDateTime chunkCreatedAt;
    /** @brief The live session the chunk belongs to; results of an older session are dropped. */
    quint64 sessionGeneration = 0;
    ChunkSpeech speech;

    [[nodiscard]] double durationSeconds() const
    {
        return sampleRate > 0 ? double(data.size()) / double(sampleRate) : 0.0;
    }
};

/** @brief Counters of a queue: accepted, handed out, dropped because full, and waiting now. */
struct QueueStats
{
    int enqueued = 0;
    int dequeued = 0;
    int dropped = 0;
    int depth = 0;
};

/**
 * @brief The bounded hand-over between the live session and the recognition worker: at most five
 * chunks, first in first out; a sixth pushes out the oldest so the transcript stays near real time.
 * Thread-safe. It also carries the live session's generation, which stamps every chunk.
 */
class TranscriptionQueue
{
public:
    static constexpr int maxCapacity = 5;

    TranscriptionQueue() = default;

    /**
     * @brief Queues a chunk; a missing time becomes now. True when the queue was full and a waiting
     * chunk of the current session was pushed out for it (a gap in that session's transcript).
     */
    bool enqueue(const QVector<float> &samples, AudioSource source, int sampleRate,
                 const std::optional<QDateTime> &speechStartTime = std::nullopt,
                 const std::optional<QDateTime> &chunkCreatedAt = std::nullopt, const ChunkSpeech &speech = {});

    /** @brief The oldest chunk, or none. */
    std::optional<QueuedBuffer> dequeue();

    /**
     * @brief Waits up to @p timeoutMs for a chunk to arrive (or for wake()); returns at once when one
     * already waits. The worker's idle poll.
     */
    void waitForChunk(int timeoutMs);

    /** @brief Ends a waitForChunk() early. */
    void wake();

    [[nodiscard]] int depth() const;
    [[nodiscard]] bool isEmpty() const;
    /** @brief Drops every waiting chunk without counting them as dropped. */
    void clear();
    [[nodiscard]] QueueStats stats() const;
    void resetMetrics();

    /** @brief The generation stamped on chunks queued from now on. */
    [[nodiscard]] quint64 sessionGeneration() const;
    /** @brief Starts a new generation: chunks queued before belong to the previous session. */
    quint64 advanceSessionGeneration();

private:
    mutable QMutex m_mutex;
    QWaitCondition m_arrived;
    QList<QueuedBuffer> m_queue;
    int m_enqueueCount = 0;
    int m_dequeueCount = 0;
    int m_dropCount = 0;
    quint64 m_generation = 0;
};
