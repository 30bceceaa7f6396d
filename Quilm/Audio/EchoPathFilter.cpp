#include "EchoPathFilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double minPower = 1e-9;        // -90 dBFS: nothing to judge
constexpr double jump = 0.6;             // log10: the error's share 6 dB above usual
constexpr double release = 0.3;          // log10: within 3 dB of usual again
constexpr double converged = -0.3;       // log10: the filter removes at least 3 dB
constexpr int confirmBlocks = 24;        // 0.5 s: two of the delay estimator's frames, to confirm a talker
constexpr double smoothing = 0.9;
constexpr float tapAveraging = 0.5f;     // per block: the last few blocks' taps, not their jitter
constexpr int releaseProbation = 2;      // blocks after a release whose taps are not averaged in

double meanSquare(const float *x, qsizetype count)
{
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

struct BlockPowers
{
    double microphone;
    double error;
};

// The guard's two mean squares of the block in one pass, each summed in order as meanSquare() sums
// it, side by side so that neither waits on the other.
BlockPowers blockPowers(const float *microphone, const float *error, qsizetype count)
{
    if (count <= 0)
        return {0.0, 0.0};
    double m = 0.0;
    double e = 0.0;
    for (qsizetype i = 0; i < count; ++i) {
        m += static_cast<double>(microphone[i]) * microphone[i];
        e += static_cast<double>(error[i]) * error[i];
    }
    const auto n = static_cast<double>(count);
    return {m / n, e / n};
}

} // namespace

bool EchoPathFilter::process(const float *microphone, qsizetype count, const float *window, const float *undelayed, float *output,
                             bool adapt)
{
    if (!adapt) {
        m_filter.filterAligned(microphone, count, window, output);
        if (meanSquare(output, count) > meanSquare(microphone, count))
            std::copy(microphone, microphone + count, output);
        return false;
    }
    const qsizetype history = m_filter.filterLength() - 1;
    if (m_delayChanged) {
        // Which taps fit the new delay: as they are, or moved with it?
        m_delayChanged = false;
        m_trial.resize(count);
        m_filter.filterAligned(microphone, count, window, m_trial.data());
        const double kept = meanSquare(m_trial.constData(), count);
        const QVector<float> before = m_filter.tapState();
        m_filter.shiftTaps(m_pendingShift);
        m_filter.filterAligned(microphone, count, window, m_trial.data());
        const double moved = meanSquare(m_trial.constData(), count);
        if (!(moved < kept))
            m_filter.restoreTaps(before);
        m_previousTaps.clear();
        m_blockTaps.clear();
        m_averageTaps.clear();
        m_holding = false;
    }
    // A block without system audio of its own has in its window only the last moments of a turn
    // that has ended; the microphone still carries that turn's room tail, beyond the taps' reach.
    // Fitting the tail to those few samples would tear the taps apart: they learn nothing from it.
    const bool excited = meanSquare(window + history, count) > minPower;
    if (m_holding || !excited) {
        m_filter.filterAligned(microphone, count, window, output);
    } else {
        // Kept in two buffers that trade places, so that no block allocates.
        std::swap(m_previousTaps, m_blockTaps);
        const QVector<float> &taps = m_filter.tapState();
        m_blockTaps.resize(taps.size());
        std::copy(taps.cbegin(), taps.cend(), m_blockTaps.begin());
        m_filter.processAligned(microphone, count, window, output);
    }

    const auto [micPower, errorPower] = blockPowers(microphone, output, count);
    const bool judged = excited && micPower > minPower && std::isfinite(micPower + errorPower);
    if (judged) {
        const double share = std::log10(std::max(errorPower, minPower * 1e-3) / micPower);
        if (!m_holding) {
            if (m_usualLeftShare < converged && share > m_usualLeftShare + jump && !m_previousTaps.isEmpty()) {
                // The near end started talking: undo what its voice taught the taps and filter
                // this block again with the taps from before it.
                m_filter.restoreTaps(m_averageTaps.isEmpty() ? m_previousTaps : m_averageTaps);
                m_filter.filterAligned(microphone, count, window, output);
                m_holding = true;
                m_heldBlocks = 0;
            } else {
                // Right after a release the near end may still be talking (a quiet moment of its
                // voice let the hold go): the taps of those blocks stay out of what a hold restores.
                if (++m_sinceRelease > releaseProbation)
                    averageTaps();
                m_usualLeftShare = smoothing * m_usualLeftShare + (1.0 - smoothing) * share;
            }
        } else if (share < m_usualLeftShare + release) {
            m_holding = false;
            m_sinceRelease = 0;
        } else if (++m_heldBlocks > confirmBlocks && !m_estimator.nearEndTalking()) {
            // The estimator hears no talker: the echo path itself changed, learn it.
            m_holding = false;
            m_usualLeftShare = 0.0;
        }
    }

    // A filter that has not learnt the echo path yet (or has just lost it) would add to the
    // microphone more than it takes away: the block goes on as it came.
    if (judged && meanSquare(output, count) > micPower)
        std::copy(microphone, microphone + count, output);

    if (!m_estimator.process(undelayed, microphone, count))
        return false;
    // An echo within the first quarter of the taps is in reach as it is: moving the reference
    // would only cost the taps what they learnt.
    const qsizetype measured = m_estimator.delaySamples();
    const qsizetype reach = m_filter.filterLength() / 4;
    const qsizetype onTap = measured - m_referenceDelay; // where the direct sound falls with the reference as it is
    if (onTap >= (m_referenceDelay > 0 ? delayMargin / 2 : 0) && onTap < reach)
        return true;
    const qsizetype delay = measured < reach ? 0 : std::max<qsizetype>(0, measured - delayMargin);
    if (delay == m_referenceDelay)
        return true;
    m_pendingShift = delay - m_referenceDelay;
    m_delayChanged = true;
    m_referenceDelay = delay;
    return true;
}

void EchoPathFilter::averageTaps()
{
    if (m_averageTaps.size() != m_previousTaps.size()) {
        m_averageTaps = m_previousTaps;
        return;
    }
    float *average = m_averageTaps.data();
    const float *taps = m_previousTaps.constData();
    for (qsizetype k = 0; k < m_averageTaps.size(); ++k)
        average[k] = tapAveraging * average[k] + (1.0f - tapAveraging) * taps[k];
}

void EchoPathFilter::shiftAlignment(qsizetype samples)
{
    m_referenceDelay = std::max<qsizetype>(0, m_referenceDelay + samples);
    m_estimator.shiftDelay(samples);
}

void EchoPathFilter::remeasure()
{
    m_estimator.reset();
}
