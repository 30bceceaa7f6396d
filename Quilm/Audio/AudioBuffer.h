#pragma once

#include "AudioSource.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>

/**
 * @brief One captured block of one stream: mono float samples treated as 48 kHz everywhere.
 * The sample array is implicitly shared, so passing a block on does not copy its samples.
 */
struct AudioBuffer
{
    QVector<float> data;
    QDateTime timestamp;
    AudioSource source = AudioSource::Microphone;
    /**
     * @brief When the block's last sample was captured. The same as timestamp unless the block was
     * stamped on its arrival (system audio), which on a busy machine can be seconds later.
     */
    QDateTime capturedAt;

    AudioBuffer() = default;
    AudioBuffer(QVector<float> samples, QDateTime time, AudioSource src, QDateTime captured = {})
        : data(std::move(samples))
        , timestamp(std::move(time))
        , source(src)
        , capturedAt(captured.isValid() ? std::move(captured) : timestamp)
    {
    }

    /**
     * @brief A block from the first channel of a non-interleaved float buffer: @p frameLength
     * samples of @p channel0 are copied; other channels are ignored.
     */
    static AudioBuffer fromChannel(const float *channel0, qsizetype frameLength, QDateTime time, AudioSource src)
    {
        QVector<float> samples;
        if (channel0 && frameLength > 0)
            samples = QVector<float>(channel0, channel0 + frameLength);
        return AudioBuffer(std::move(samples), std::move(time), src);
    }

    [[nodiscard]] qsizetype sampleCount() const { return data.size(); }
    [[nodiscard]] bool isEmpty() const { return data.isEmpty(); }
};

/** @brief Declared for completeness; nothing creates one (input devices use MicrophoneDevice). */
struct AudioDevice
{
    QString id;
    QString name;
    bool isDefault = false;
};

Q_DECLARE_METATYPE(AudioBuffer)
