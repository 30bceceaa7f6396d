#pragma once

#include <QVector>

#include <array>

/**
 * @brief Linear-interpolation resampler (no low-pass before decimation), mostly to the
 * recogniser's 16 kHz. Functions are pure and may run on any thread.
 *
 * A rate that is zero, negative or not finite is a caller's mistake: it is logged and gives an
 * empty result rather than a length computed from it.
 */
class AudioResampler
{
public:
    AudioResampler() = delete;

    /** @brief The recogniser's and the voice detector's rate. */
    static constexpr double whisperSampleRate = 16000.0;
    static constexpr std::array<double, 3> standardRates{44100.0, 48000.0, 96000.0};

    /** @brief True for a finite rate above zero. */
    [[nodiscard]] static bool isValidRate(double rate);

    /**
     * @brief @p samples from @p sourceRate to @p targetRate. Equal rates return the input itself;
     * no samples, an output length of 0 or an invalid rate give an empty array.
     */
    [[nodiscard]] static QVector<float> resample(const QVector<float> &samples, double sourceRate, double targetRate);
    /** @brief 48 kHz to 16 kHz: sample i comes from input position 3i. */
    [[nodiscard]] static QVector<float> resample48kTo16k(const QVector<float> &samples);
    /** @brief 44.1 kHz to 16 kHz. */
    [[nodiscard]] static QVector<float> resample44kTo16k(const QVector<float> &samples);
    /** @brief resample() to 16 kHz. */
    [[nodiscard]] static QVector<float> resampleForWhisper(const QVector<float> &samples, double sourceSampleRate);
    /** @brief True when @p sampleRate is not 16 kHz. */
    [[nodiscard]] static bool needsResampling(double sampleRate);
    /** @brief The whole part of to / from × inputLength; 0 for an invalid rate. */
    [[nodiscard]] static qsizetype expectedOutputLength(qsizetype inputLength, double from, double to);

private:
    static QVector<float> resampleFixed(const QVector<float> &samples, double ratio);
    // Position i × (1 / ratio): the reciprocal is taken once, as for the fixed-ratio shorthands.
    static void resampleWithReciprocal(const QVector<float> &samples, double ratio, QVector<float> &output);
    // Position i / ratio.
    static void resampleLinear(const QVector<float> &samples, double ratio, QVector<float> &output);
};
