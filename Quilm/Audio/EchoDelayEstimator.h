#pragma once

#include <QVector>

#include <complex>
#include <utility>
#include <vector>

/**
 * @brief Estimates how much later the loudspeaker's sound reaches the microphone than the system
 * audio that played it: the playback latency of the output plus the acoustic path.
 *
 * Both streams are decimated to 4 kHz; every 128 ms a 256 ms microphone frame is correlated
 * with the system audio of the same frame and the 256 ms before it. The cross-spectra are
 * smoothed over about a second while the far end plays, and the delay is the peak of their
 * phase transform (GCC-PHAT), or a peak at least half as high up to 15 ms before it: the direct
 * sound, where a reflection came out stronger. A new delay is taken only when the peak is clear
 * and has held for three estimates, and never while the near end talks (the two streams'
 * coherence falls then).
 */
class EchoDelayEstimator
{
public:
    static constexpr int decimation = 12;           // 48 kHz -> 4 kHz
    static constexpr qsizetype frameLength = 1024;  // decimated samples: 256 ms
    static constexpr qsizetype maxLag = 1024;       // decimated samples: 256 ms
    static constexpr qsizetype hop = frameLength / 2;
    static constexpr qsizetype fftSize = 2048;      // frameLength + maxLag, no circular wrap
    static constexpr int stableEstimates = 3;

    EchoDelayEstimator();

    /**
     * @brief Adds @p count samples (48 kHz) of each stream: @p reference is the system audio
     * captured at the same moments as @p microphone (silence where none is known).
     * Returns true when the delay estimate changed.
     */
    bool process(const float *reference, const float *microphone, qsizetype count);

    /** @brief The echo delay in 48 kHz samples; -1 while none has been found. */
    [[nodiscard]] qsizetype delaySamples() const { return m_delay; }
    /** @brief True when the last frame looked like the near end talking over the far end. */
    [[nodiscard]] bool nearEndTalking() const { return m_nearEnd; }
    /** @brief Forgets everything (a new output device, a new capture). */
    void reset();
    /**
     * @brief The two streams' alignment moved: the reference now comes @p samples later for the
     * same microphone samples, so the delay found grows by as much. The frames measured on the
     * old alignment are forgotten.
     */
    void shiftDelay(qsizetype samples);

private:
    struct Decimator
    {
        // The last taps - 1 input samples, then room for a block's new ones.
        std::vector<float> buffer;
        int phase = 0;
    };
    /**
     * @brief Radix-2 transform of fftSize points on split real and imaginary parts, with the
     * bit-reversal swaps and each stage's twiddles worked out once.
     */
    struct Transform
    {
        Transform();
        void run(float *re, float *im, bool inverse) const;

        std::vector<std::pair<int, int>> swaps;
        // Stage with butterflies half apart: its twiddles from index half - 1 on.
        std::vector<float> cosines;
        std::vector<float> sines;
        std::vector<float> inverseSines;
    };
    void decimate(Decimator &state, const float *in, qsizetype count, QVector<float> &out);
    bool analyseFrame();

    QVector<float> m_lowPass;
    Decimator m_referenceDecimator;
    Decimator m_microphoneDecimator;
    QVector<float> m_reference;  // decimated, newest last; at least maxLag + frameLength kept
    QVector<float> m_microphone; // decimated, aligned with m_reference's tail
    qsizetype m_sinceFrame = 0;

    Transform m_transform;
    std::vector<float> m_re; // the frame being transformed
    std::vector<float> m_im;
    QVector<std::complex<double>> m_cross;     // smoothed microphone x conj(reference)
    QVector<double> m_referencePower;          // smoothed
    QVector<double> m_microphonePower;
    std::vector<std::complex<double>> m_frameCross;
    std::vector<double> m_frameReferencePower;
    std::vector<double> m_frameMicrophonePower;
    int m_framesSeen = 0;

    qsizetype m_delay = -1;
    qsizetype m_candidate = -1;
    int m_candidateCount = 0;
    bool m_nearEnd = false;
    int m_nearEndFrames = 0;
};
