#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QVector>

/**
 * @brief One speech chunk cut from a live stream for the recogniser.
 * Samples are taken as 48 kHz mono and include the overlap carried from the stream's previous chunk.
 */
struct AccumulatedChunk
{
    /** @brief The chunk's samples, overlap included. */
    QVector<float> data;
    /**
     * @brief When the chunk's speech began: the previous cut when that cut fell in the middle of
     * speech; otherwise the first speech block since the previous chunk.
     */
    QDateTime speechStartTime;
    /** @brief When the chunk was cut. */
    QDateTime chunkCreatedTime;
    /**
     * @brief When the chunk's speech ended: the end of its last speech block, or the cut when the
     * chunk was cut in the middle of speech. Never before speechStartTime.
     */
    QDateTime speechEndTime;
    /**
     * @brief Seconds at the head of the chunk, carried over from the previous chunk, that may hold
     * that chunk's speech (up to the end of its last speech block); 0 when the carried-over samples
     * hold none.
     */
    double overlapSpeechSeconds = 0.0;
};

Q_DECLARE_METATYPE(AccumulatedChunk)
