/*
 * Measures the loudness of samples as a root mean square and converts it to decibels, where an RMS
 * of 1.0 is 0 dB.
 */
#include "AudioLevelCalculator.h"

#include <cmath>
#include <limits>

float AudioLevelCalculator::calculateRMS(const QVector<float> &samples)
{
    return calculateRMS(samples.constData(), samples.size());
}

float AudioLevelCalculator::calculateRMS(const float *samples, qsizetype count)
{
    if (count <= 0)
        return 0.0f;
    float sum = 0.0f;
    for (qsizetype i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<float>(count));
}

float AudioLevelCalculator::calculateAudioLevel(const QVector<float> &samples)
{
    return rmsToDecibels(calculateRMS(samples));
}

float AudioLevelCalculator::rmsToDecibels(float rms)
{
    // An RMS of 0.1 gives -20 dB. Zero, negative and NaN values fail this test and end as minus
    // infinity.
    if (rms > 0.0f)
        return 20.0f * std::log10(rms);
    return -std::numeric_limits<float>::infinity();
}
