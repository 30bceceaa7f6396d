/*
 * Walks the output sample by sample and blends the two input samples around each computed input
 * position. Both routes, resample() with free rates and the fixed-ratio shorthands, size the
 * output first and then hand a position function to one shared template. Nothing is kept between
 * calls, so each block starts again at position 0 and the fraction cut from its length is not
 * carried into the next.
 */
#include "AudioResampler.h"

#include "AppLogger.h"

#include <cmath>

namespace {

// The two fixed ratios of the shorthands, as decimal constants so their positions are exact.
constexpr double ratio48kTo16k = 0.3333333333333333;
constexpr double ratio44kTo16k = 0.36281179138321995;

QVector<float> rejectRate(double sourceRate, double targetRate)
{
    qCWarning(AppLogger::audio).noquote()
        << QStringLiteral("❌ AudioResampler: invalid sample rate (%1 Hz to %2 Hz)").arg(sourceRate).arg(targetRate);
    return {};
}

// Position must map an output index to a non-negative input position, since the cast to k only
// equals the floor then. Position 2.25 gives k = 2 and f = 0.25, so the result is 0.75 × x[2] +
// 0.25 × x[3]. The last input sample has no right neighbour and is taken as it is; positions past
// it give 0.
template<typename Position>
void interpolate(const QVector<float> &samples, QVector<float> &output, Position position)
{
    const qsizetype count = samples.size();
    const float *x = samples.constData();
    float *y = output.data();
    for (qsizetype i = 0; i < output.size(); ++i) {
        const double p = position(i);
        const auto k = static_cast<qsizetype>(p);
        const auto f = static_cast<float>(p - static_cast<double>(k));
        if (k + 1 < count)
            y[i] = (1.0f - f) * x[k] + x[k + 1] * f;
        else if (k < count)
            y[i] = x[k];
        else
            y[i] = 0.0f;
    }
}

} // namespace

bool AudioResampler::isValidRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}

QVector<float> AudioResampler::resample(const QVector<float> &samples, double sourceRate, double targetRate)
{
    if (!isValidRate(sourceRate) || !isValidRate(targetRate))
        return rejectRate(sourceRate, targetRate);
    if (sourceRate == targetRate)
        return samples;
    if (samples.isEmpty())
        return {};
    const double ratio = targetRate / sourceRate;
    // The length is cut, not rounded: 1024 samples from 48000 to 16000 Hz give 341.33, so 341.
    const double length = std::trunc(ratio * static_cast<double>(samples.size()));
    if (!(length > 0.0))
        return {};
    QVector<float> output(static_cast<qsizetype>(length));
    // Both branches mean the same position up to rounding: 48000 to 16000 Hz (ratio 0.33)
    // multiplies by the reciprocal, 24000 to 16000 Hz (0.67) divides.
    if (ratio < 0.5)
        resampleWithReciprocal(samples, ratio, output);
    else
        resampleLinear(samples, ratio, output);
    return output;
}

QVector<float> AudioResampler::resampleFixed(const QVector<float> &samples, double ratio)
{
    if (samples.isEmpty())
        return {};
    const auto outputLength = static_cast<qsizetype>(static_cast<double>(samples.size()) * ratio);
    // Very short input ends here: two samples at a third give 0.67, cut to 0.
    if (outputLength <= 0)
        return {};
    QVector<float> output(outputLength);
    resampleWithReciprocal(samples, ratio, output);
    return output;
}

QVector<float> AudioResampler::resample48kTo16k(const QVector<float> &samples)
{
    return resampleFixed(samples, ratio48kTo16k);
}

QVector<float> AudioResampler::resample44kTo16k(const QVector<float> &samples)
{
    return resampleFixed(samples, ratio44kTo16k);
}

QVector<float> AudioResampler::resampleForWhisper(const QVector<float> &samples, double sourceSampleRate)
{
    return resample(samples, sourceSampleRate, whisperSampleRate);
}

bool AudioResampler::needsResampling(double sampleRate)
{
    return sampleRate != whisperSampleRate;
}

qsizetype AudioResampler::expectedOutputLength(qsizetype inputLength, double from, double to)
{
    if (!isValidRate(from) || !isValidRate(to))
        return 0;
    // The same cut product as in resample(), so it predicts that output's size.
    return static_cast<qsizetype>(to / from * static_cast<double>(inputLength));
}

void AudioResampler::resampleWithReciprocal(const QVector<float> &samples, double ratio, QVector<float> &output)
{
    const double step = 1.0 / ratio;
    interpolate(samples, output, [step](qsizetype i) { return static_cast<double>(i) * step; });
}

void AudioResampler::resampleLinear(const QVector<float> &samples, double ratio, QVector<float> &output)
{
    interpolate(samples, output, [ratio](qsizetype i) { return static_cast<double>(i) / ratio; });
}
