#pragma once

#include <QByteArray>
#include <QVector>
#include <cmath>
#include <cstdint>

/**
 * @brief Recording files: RIFF/WAVE, 16-bit PCM, mono, fixed 44-byte header, nothing after the samples.
 */
class WavEncoder
{
public:
    WavEncoder() = delete;

    static constexpr int headerSize = 44;
    /** @brief Most samples the signed 32-bit size fields can describe (data size + 36 must fit). */
    static constexpr qint64 maxSamples = 1073741805;
    /** @brief Highest sample rate whose byte rate still fits. */
    static constexpr qint64 maxSampleRate = 1073741823;

    /** @brief Full scale is ±32767; 1.0 and above and NaN give 32767, -1.0 and below give -32767. */
    [[nodiscard]] static inline qint16 toInt16(float x)
    {
        if (!(x < 1.0f))
            return 32767;
        return static_cast<qint16>(std::max(x, -1.0f) * 32767.0f);
    }

    /** @brief The 44 header bytes for @p sampleCount mono 16-bit samples (caller keeps both within the limits). */
    [[nodiscard]] static QByteArray header(qint64 sampleCount, int sampleRate);

    /** @brief Appends @p count samples as little-endian 16-bit values. */
    static void appendSamples(QByteArray &out, const float *samples, qsizetype count);

    /**
     * @brief The whole file in memory. Beyond the format's limits (more than maxSamples samples or a
     * rate above maxSampleRate, or a rate below 1) the result is empty rather than a file with
     * wrapped size fields.
     */
    [[nodiscard]] static QByteArray encode(const QVector<float> &samples, int sampleRate);
};
