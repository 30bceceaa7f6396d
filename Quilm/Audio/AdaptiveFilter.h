#pragma once

#include "AudioBuffer.h"

#include <QVector>

/**
 * @brief Normalised least-mean-squares echo filter of 1024 taps that adapts sample by sample.
 *
 * Tap l weighs the reference sample l positions before the one aligned with the microphone
 * sample. Only reference samples that exist take part, and the normaliser is their energy (plus
 * the regularisation), so a short reference never makes the step explode. Coefficients and output
 * never become non-finite: non-finite input samples give silence, and the coefficients start over
 * from zero whenever the arithmetic overflows or they grow beyond any real echo path.
 */
class AdaptiveFilter
{
public:
    static constexpr qsizetype defaultFilterLength = 1024;
    static constexpr float defaultStepSize = 0.15f;
    static constexpr float defaultRegularization = 0.01f;

    explicit AdaptiveFilter(qsizetype filterLength = defaultFilterLength, float stepSize = defaultStepSize,
                            float regularization = defaultRegularization);

    /**
     * @brief Filters @p microphone against @p reference, whose sample i lines up with microphone
     * sample i (nothing precedes the reference block). Output: same count, timestamp and source.
     */
    AudioBuffer process(const AudioBuffer &microphone, const AudioBuffer &reference);

    /**
     * @brief Filters @p count microphone samples into @p output (may equal @p microphone).
     * @p window holds filterLength() - 1 + @p count reference samples: window[filterLength() - 1 + i]
     * lines up with microphone sample i; missing reference samples must be 0.
     */
    void processAligned(const float *microphone, qsizetype count, const float *window, float *output);

    /**
     * @brief Like processAligned() but without adapting: the taps stay as they are (while the near
     * end talks, its voice would teach the filter a wrong echo path).
     */
    void filterAligned(const float *microphone, qsizetype count, const float *window, float *output) const;

    /** @brief max(0, 20·log10(rmsIn / rmsOut)); 0 when either level is 0 or undefined. */
    [[nodiscard]] static float measureSuppression(const AudioBuffer &original, const AudioBuffer &processed);

    /** @brief The taps w[0..L-1]; w[0] weighs the aligned reference sample. */
    [[nodiscard]] QVector<float> coefficients() const;
    [[nodiscard]] qsizetype filterLength() const { return m_filterLength; }
    [[nodiscard]] float stepSize() const { return m_stepSize; }
    [[nodiscard]] float regularization() const { return m_regularization; }
    /** @brief Times the coefficients were started over after overflow or implausible growth. */
    [[nodiscard]] qint64 resetCount() const { return m_resetCount; }
    void reset();
    /**
     * @brief Moves the taps @p by positions towards tap 0 (w'[l] = w[l + by]; negative moves them
     * away), for a reference that now arrives @p by samples later over the same echo path. Taps
     * moved in from outside are 0.
     */
    void shiftTaps(qsizetype by);
    /** @brief The taps in their stored order, to be put back with restoreTaps(). */
    [[nodiscard]] const QVector<float> &tapState() const { return m_reversed; }
    void restoreTaps(const QVector<float> &state);

private:
    qsizetype m_filterLength;
    float m_stepSize;
    float m_regularization;
    // Stored in reverse tap order (m_reversed[k] = w[L-1-k]) so that taps and reference run in the
    // same direction in the inner loop, which the compiler then vectorises.
    QVector<float> m_reversed;
    QVector<float> m_window; // scratch for process()
    qint64 m_resetCount = 0;
};
