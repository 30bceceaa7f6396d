/*
 * Hands speech chunks from the thread that queues them to the one that recognizes them, through a
 * list guarded by one mutex. Each chunk is stamped with the session generation current when it
 * goes in, so a consumer can later compare the stamp and tell that its session has ended. The
 * counters and the generation share that mutex, which is not recursive, so code already holding it
 * must not call another locking method here.
 */
#include "TranscriptionQueue.h"

#include "AppLogger.h"
#include "TranscriptLog.h"

using TranscriptLog::label;

bool TranscriptionQueue::enqueue(const QVector<float> &samples, AudioSource source, int sampleRate,
                                 const std::optional<QDateTime> &speechStartTime,
                                 const std::optional<QDateTime> &chunkCreatedAt, const ChunkSpeech &speech)
{
    // One reading serves both missing times, so a chunk queued without either gets two equal ones.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QueuedBuffer chunk;
    chunk.data = samples;
    chunk.source = source;
    chunk.sampleRate = sampleRate;
    chunk.enqueuedAt = speechStartTime.value_or(now);
    chunk.chunkCreatedAt = chunkCreatedAt.value_or(now);
    chunk.speech = speech;

    QMutexLocker lock(&m_mutex);
    // Stamped under the lock, so the generation cannot advance between the stamp and the append.
    chunk.sessionGeneration = m_generation;
    bool gap = false;
    if (m_queue.size() >= maxCapacity) {
        const QueuedBuffer dropped = m_queue.takeFirst();
        ++m_dropCount;
        // Losing a chunk left over from an earlier session is no gap in the current transcript.
        gap = dropped.sessionGeneration == m_generation;
        qCWarning(AppLogger::transcription).noquote()
            << QStringLiteral("Queue full - dropped oldest buffer (%1, %2s)")
                   .arg(AudioSources::description(dropped.source))
                   .arg(dropped.durationSeconds(), 0, 'f', 1);
    }
    // Both values are read before the move below empties the chunk.
    const double duration = chunk.durationSeconds();
    const qsizetype sampleCount = chunk.data.size();
    m_queue.append(std::move(chunk));
    ++m_enqueueCount;
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("📥 ENQUEUED %1 #%2: samples=%3, duration=%4s, queue_depth=%5")
               .arg(label(source))
               .arg(m_enqueueCount)
               .arg(sampleCount)
               .arg(duration, 0, 'f', 2)
               .arg(m_queue.size());
    m_arrived.wakeAll();
    return gap;
}

std::optional<QueuedBuffer> TranscriptionQueue::dequeue()
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.isEmpty())
        return std::nullopt;
    QueuedBuffer chunk = m_queue.takeFirst();
    ++m_dequeueCount;
    // Counted from the speech start when one was given, so it includes the time spent speaking.
    const double wait = double(chunk.enqueuedAt.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("📤 DEQUEUED %1 #%2: duration=%3s, wait=%4s, remaining=%5")
               .arg(label(chunk.source))
               .arg(m_dequeueCount)
               .arg(chunk.durationSeconds(), 0, 'f', 2)
               .arg(wait, 0, 'f', 2)
               .arg(m_queue.size());
    return chunk;
}

void TranscriptionQueue::waitForChunk(int timeoutMs)
{
    QMutexLocker lock(&m_mutex);
    if (!m_queue.isEmpty())
        return;
    // May return with the queue still empty, after a timeout or wake(), so the caller must check
    // what dequeue() gives.
    m_arrived.wait(&m_mutex, QDeadlineTimer(timeoutMs));
}

void TranscriptionQueue::wake()
{
    QMutexLocker lock(&m_mutex);
    // A wake with nobody waiting is not remembered; the timeout of the next wait bounds the delay.
    m_arrived.wakeAll();
}

int TranscriptionQueue::depth() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_queue.size());
}

bool TranscriptionQueue::isEmpty() const
{
    return depth() == 0;
}

void TranscriptionQueue::clear()
{
    QMutexLocker lock(&m_mutex);
    const qsizetype dropped = m_queue.size();
    m_queue.clear();
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("🗑️ QUEUE CLEARED: dropped=%1 buffers").arg(dropped);
}

QueueStats TranscriptionQueue::stats() const
{
    QMutexLocker lock(&m_mutex);
    return QueueStats{m_enqueueCount, m_dequeueCount, m_dropCount, int(m_queue.size())};
}

void TranscriptionQueue::resetMetrics()
{
    QMutexLocker lock(&m_mutex);
    m_enqueueCount = 0;
    m_dequeueCount = 0;
    m_dropCount = 0;
}

quint64 TranscriptionQueue::sessionGeneration() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

quint64 TranscriptionQueue::advanceSessionGeneration()
{
    QMutexLocker lock(&m_mutex);
    // Chunks already queued keep their old stamp and stay in the list until taken, pushed out or
    // cleared.
    return ++m_generation;
}
