#pragma once

#include <QVector>

/** @brief Root-mean-square levels of sample arrays. All functions are pure. */
class AudioLevelCalculator
{
public:
    AudioLevelCalculator() = delete;

    /** @brief √(Σx²/n), summed in single precision in array order; 0 for no samples. */
    [[nodiscard]] static float calculateRMS(const QVector<float> &samples);
    [[nodiscard]] static float calculateRMS(const float *samples, qsizetype count);
    /** @brief 20·log10(RMS), or minus infinity when the RMS is 0 (also for no samples). */
    [[nodiscard]] static float calculateAudioLevel(const QVector<float> &samples);
    /** @brief 20·log10(rms) when rms > 0, else minus infinity. */
    [[nodiscard]] static float rmsToDecibels(float rms);
};
