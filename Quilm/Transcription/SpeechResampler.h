#pragma once

#include <QVector>

/**
 * @brief 48 kHz to 16 kHz for whole recordings (re-transcription of saved files): a windowed-sinc
 * low-pass before keeping every third sample, so sound above 8 kHz does not fold back into the speech
 * band as the live path's plain linear interpolation lets it. Pure; any thread.
 */
class SpeechResampler
{
public:
    SpeechResampler() = delete;

    /** @brief Filter length (odd, so the filter is centred on the kept sample). */
    static constexpr int taps = 95;

    /** @brief size / 3 samples at 16 kHz; empty for empty input. */
    [[nodiscard]] static QVector<float> downsample48kTo16k(const QVector<float> &samples48k);
};
