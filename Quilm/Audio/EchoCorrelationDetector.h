#pragma once

#include <QVector>

/**
 * @brief Tells whether a 16 kHz microphone block is an echo of recent system audio, by the
 * best normalised cross-correlation over lags of up to 0.1 s.
 */
class EchoCorrelationDetector
{
public:
    EchoCorrelationDetector() = default;

    /** @brief Appends 16 kHz system audio, keeping the newest 1.5 s. */
    void storeSpeakerAudio(const QVector<float> &samples);
    /** @brief True when the best correlation with the stored system audio is above 0.4. */
    [[nodiscard]] bool isMicrophoneEcho(const QVector<float> &samples) const;
    void clearBuffer();

    [[nodiscard]] qsizetype bufferedSamples() const { return m_speakerBuffer.size(); }

    /**
     * @brief Best |correlation| of the last n samples of @p a and @p b (n ≤ 24000), @p a's sample k
     * paired with @p b's sample k + lag for lags 0, 16, 32, … below min(1600, n/2); 0 when either is
     * (nearly) constant.
     */
    [[nodiscard]] static float normalizedCrossCorrelation(const QVector<float> &a, const QVector<float> &b);

    static constexpr float echoThreshold = 0.4f;
    static constexpr qsizetype maxLagSamples = 1600;
    static constexpr qsizetype speakerBufferSize = 24000;

private:
    QVector<float> m_speakerBuffer;
};
