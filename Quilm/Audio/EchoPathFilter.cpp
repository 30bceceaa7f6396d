#include "EchoPathFilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double minPower = 1e-9;        // -90 dBFS: nothing to judge
constexpr double jump = 0.6;             // log10: the error's share 6 dB above usual
constexpr double converged = -0.3;       // log10: the filter removes at least 3 dB
constexpr double quietestUsual = -2.0;   // log10: a jump is judged from no lower than 20 dB below the microphone
constexpr int confirmBlocks = 24;        // 0.5 s: two of the delay estimator's frames, to confirm a talker
constexpr double smoothing = 0.9;
constexpr float tapAveraging = 0.5f;     // per block: the last few blocks' taps, not their jitter
constexpr double keptFit = 0.85;         // the taps as they were leave 15 % less than learning afresh from the average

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
        // A tie (the window holds no system audio yet) moves them: taps kept as they are were
        // learnt where the echo now never reaches.
        if (moved > kept)
            m_filter.restoreTaps(before);
        m_averageTaps = m_filter.tapState();
        m_unconfirmed = 0;
        m_holding = false;
        m_heldBlocks = 0;
    }
    // A block without system audio of its own has in its window only the last moments of a turn
    // that has ended; the microphone still carries that turn's room tail, beyond the taps' reach.
    // Fitting the tail to those few samples would tear the taps apart: they learn nothing from it.
    const bool excited = meanSquare(window + history, count) > minPower;
    if (excited)
        m_filter.processAligned(microphone, count, window, output);
    else
        m_filter.filterAligned(microphone, count, window, output);

    // Every block is judged afresh on what the learning filter left of it; a talker's block is
    // filtered again with the averaged taps, and the filter learns on from those.
    const auto [micPower, errorPower] = blockPowers(microphone, output, count);
    const bool judged = excited && micPower > minPower && std::isfinite(micPower + errorPower) && !m_averageTaps.isEmpty();
    bool talking = false;
    if (judged) {
        const double share = std::log10(std::max(errorPower, minPower * 1e-3) / micPower);
        // Where the filter removes nearly everything (a short room), a syllable's onset alone
        // leaves 6 dB more than usual: a talker leaves more than that.
        talking = m_usualLeftShare < converged && share > std::max(m_usualLeftShare, quietestUsual) + jump
            && !tapsStillFit(microphone, count, window, errorPower);
        if (!talking) {
            m_usualLeftShare = smoothing * m_usualLeftShare + (1.0 - smoothing) * share;
            m_heldBlocks = 0;
            averageTaps();
        } else if (++m_heldBlocks > confirmBlocks && !m_estimator.nearEndTalking()) {
            // The estimator hears no talker: the echo path itself changed, learn it.
            talking = false;
            m_heldBlocks = 0;
            m_usualLeftShare = 0.0;
        } else {
            // The near end talks: what its voice taught the taps in this block is undone, and so
            // is what the blocks not yet averaged in may have learnt of its first syllable.
            m_unconfirmed = 0;
            m_filter.restoreTaps(m_averageTaps);
            m_filter.filterAligned(microphone, count, window, output);
        }
    } else if (m_averageTaps.isEmpty()) {
        m_averageTaps = m_filter.tapState();
    }
    m_holding = talking;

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

bool EchoPathFilter::tapsStillFit(const float *microphone, qsizetype count, const float *window, double errorPower)
{
    // A far-end sound the average has not met leaves much with either taps, a talker's voice with
    // both; but only the taps that kept learning met the far end's last moments, and only they may
    // have learnt the talker's first syllable. Learning this block afresh from the average tells
    // which: taps that still fit leave clearly less.
    const QVector<float> &taps = m_filter.tapState();
    m_learntTaps.resize(taps.size());
    std::copy(taps.cbegin(), taps.cend(), m_learntTaps.begin());
    m_filter.restoreTaps(m_averageTaps);
    m_trial.resize(count);
    m_filter.processAligned(microphone, count, window, m_trial.data());
    const double fresh = meanSquare(m_trial.constData(), count);
    m_filter.restoreTaps(m_learntTaps);
    return errorPower < keptFit * fresh;
}

void EchoPathFilter::averageTaps()
{
    // The taps of a block join the average only once the blocks after it were not taken for a
    // talker either: the first syllables of a talker often pass unnoticed. The ring's oldest taps
    // sit in the slot this block's take.
    QVector<float> &slot = m_recentTaps[m_recentNext];
    m_recentNext = (m_recentNext + 1) % qsizetype(m_recentTaps.size());
    if (m_unconfirmed < qsizetype(m_recentTaps.size())) {
        ++m_unconfirmed;
    } else if (m_averageTaps.size() != slot.size()) {
        m_averageTaps = slot;
    } else {
        float *average = m_averageTaps.data();
        const float *confirmed = slot.constData();
        for (qsizetype k = 0; k < m_averageTaps.size(); ++k)
            average[k] = tapAveraging * average[k] + (1.0f - tapAveraging) * confirmed[k];
    }
    // Copied into the slot's own storage, so that no block allocates once the ring is full.
    const QVector<float> &taps = m_filter.tapState();
    slot.resize(taps.size());
    std::copy(taps.cbegin(), taps.cend(), slot.begin());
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
