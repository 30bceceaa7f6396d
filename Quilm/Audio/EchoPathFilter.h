#pragma once

#include "AdaptiveFilter.h"
#include "EchoDelayEstimator.h"

#include <QVector>

#include <array>

/**
 * @brief The echo filter together with what it needs on a real device: the echo path's delay,
 * measured so that the loudspeaker's direct sound falls on the filter's first taps, and a guard
 * that stops the filter learning the near end's voice as echo.
 *
 * The guard watches how much of the microphone the learning filter leaves. While only the far end
 * plays, that share is steady; in a block where it jumps the near end talks, and what its voice
 * taught the taps in that block is undone: the block is filtered again with the average of the
 * taps of the blocks before, and the filter learns on from those. Each block is judged afresh, so
 * a block the far end's own rise and fall takes for a talker costs only that block. (The taps of
 * any one block are that block's fit: the filter follows the part of a long room it cannot hold,
 * and frozen taps would leave far more echo than the learning filter from the next block on.) A
 * jump that lasts while the delay estimator hears no near end is a new echo path (or the end of a
 * far-end pause the taps cannot follow): the share it leaves becomes the usual one.
 *
 * A block the filter would make louder than it came (taps not yet, or no longer, matched to the
 * echo path) goes on unfiltered. A block without system audio of its own (a far-end turn has
 * ended) is filtered but teaches the taps nothing.
 *
 * A new delay is either a new latency on the same echo path (the taps stay as they are) or a
 * better measurement of the same delay (the taps move with it); the first block after it tells
 * which, by what each leaves of the microphone.
 */
class EchoPathFilter
{
public:
    /** @brief Taps left before the direct sound, for an estimate a little late: 1.5 ms at 48 kHz. */
    static constexpr qsizetype delayMargin = 72;

    EchoPathFilter() = default;

    /**
     * @brief How many samples earlier than its capture time the reference must be taken for the
     * next block (the window given to process()).
     */
    [[nodiscard]] qsizetype referenceDelay() const { return m_referenceDelay; }
    /** @brief The echo path's delay as last measured (48 kHz samples), -1 before the first. */
    [[nodiscard]] qsizetype measuredDelay() const { return m_estimator.delaySamples(); }
    /** @brief True when the last block was taken for the near end talking (its taps were restored). */
    [[nodiscard]] bool holding() const { return m_holding; }
    [[nodiscard]] const AdaptiveFilter &filter() const { return m_filter; }

    /**
     * @brief Cancels the echo in @p count microphone samples into @p output. @p window is the
     * reference taken referenceDelay() samples early (filterLength() - 1 history samples first);
     * @p undelayed the reference at the block's own times (what the delay is measured on).
     * Returns true when the measured delay changed. @p adapt false (part of the reference is
     * missing) filters with the taps as they are and learns nothing, neither taps nor delay.
     *
     * The reference moves (referenceDelay() changes) only when the measured direct sound would
     * fall before the first delayMargin / 2 taps or beyond the first quarter of them: within
     * that stretch the taps reach it where it is, and every move risks what they learnt.
     */
    bool process(const float *microphone, qsizetype count, const float *window, const float *undelayed, float *output,
                 bool adapt = true);

    /**
     * @brief The system audio is taken @p samples later for the same microphone samples than
     * before (the reference's lead grew): the reference delay and the measured delay grow with
     * it, so that the window holds the same system audio and the taps stay matched to it.
     */
    void shiftAlignment(qsizetype samples);

    /** @brief Measures the delay afresh; the last one holds until then. */
    void remeasure();

private:
    // Whether the taps that kept learning fit this block clearly better than taps learning it
    // afresh from the average: then a jump in what is left is the far end's, not a talker's.
    bool tapsStillFit(const float *microphone, qsizetype count, const float *window, double errorPower);
    // Takes the taps as this block left them into their average, a few blocks later.
    void averageTaps();

    AdaptiveFilter m_filter;
    EchoDelayEstimator m_estimator;
    qsizetype m_referenceDelay = 0;
    QVector<float> m_averageTaps; // averaged over the blocks nobody talked over: what a talker's block restores
    std::array<QVector<float>, 3> m_recentTaps; // the last blocks' taps, not yet averaged in (a ring)
    qsizetype m_recentNext = 0;
    qsizetype m_unconfirmed = 0; // how many of them count
    qsizetype m_pendingShift = 0; // a new delay's taps are not yet matched to it
    bool m_delayChanged = false;
    QVector<float> m_trial;
    QVector<float> m_learntTaps; // the learning taps while a block is learnt afresh from the average
    bool m_holding = false;
    int m_heldBlocks = 0; // blocks in a row taken for a talker
    double m_usualLeftShare = 0.0; // log10 of the error's share of the microphone, far end only
};
