#pragma once

#include "AudioBuffer.h"

#include <QVector>

#include <deque>
#include <optional>
#include <utility>

/**
 * @brief Maps a stream's sample positions to wall-clock time from the arrival times of its blocks.
 *
 * Delivery only ever delays a block, so the earliest arrival relative to its sample count over the
 * last few seconds is the best estimate of when the samples were captured. Blocks that keep
 * arriving far later than the samples account for (a gap: the stream was stopped or lost audio)
 * start it over; one late read that the next ones catch up with (a busy machine) does not.
 */
class SampleClock
{
public:
    explicit SampleClock(double sampleRate = 48000.0)
        : m_sampleRate(sampleRate)
    {
    }

    /** @brief A block whose last sample has position @p endPosition - 1 arrived at @p arrivalMs. */
    void addBlock(qint64 endPosition, qint64 arrivalMs);
    /** @brief The estimated capture time (ms since the epoch) of @p position. */
    [[nodiscard]] double timeOfPosition(qint64 position) const;
    /** @brief The sample position captured at @p msecs. */
    [[nodiscard]] double positionAtTime(double msecs) const;
    [[nodiscard]] bool isValid() const { return !m_window.empty(); }
    /** @brief Arrival minus sample duration of the block that arrived soonest after its samples, in the window. */
    [[nodiscard]] double earliestOffsetMs() const { return m_window.front().offsetMs; }
    /** @brief How often the clock started over after a gap since it was made. */
    [[nodiscard]] int restarts() const { return m_restarts; }
    void clear()
    {
        m_window.clear();
        m_lateSince = -1;
    }

    static constexpr qint64 windowMs = 5000;
    static constexpr double gapMs = 100.0;
    /** @brief How long blocks must keep arriving a gap late, none catching up, before the clock starts over. */
    static constexpr qint64 confirmGapMs = 300;
    /** @brief A block this much less late than the first late one is catching up. */
    static constexpr double catchUpMs = 10.0;

private:
    struct Entry
    {
        qint64 arrivalMs;
        double offsetMs; // arrival minus the duration of the samples before it
    };
    double m_sampleRate;
    std::deque<Entry> m_window; // offsets increase from front to back; the front is the minimum
    qint64 m_lateSince = -1;    // arrival of the first block of a run of late ones (none catching up)
    double m_lateOffsetMs = 0.0;
    int m_restarts = 0;
};

/**
 * @brief Recent system audio indexed by absolute sample position, so that each microphone block
 * is filtered against the system audio that played at the same time.
 *
 * The two streams' clocks give the lead of the system audio over the microphone (the system-audio
 * position captured with microphone position 0). It follows the clocks while they learn the
 * streams' timing, though not their jitter (moves within SampleClock::catchUpMs), until the caller
 * holds it (once the echo path has been measured on it); from
 * then on it stays, since both streams count their samples without gaps and the arrival times only
 * jitter around it: an adaptive filter loses what it learnt when its reference moves by a sample.
 * A held lead is taken afresh only when the clocks have agreed on another one, more than
 * maxLeadErrorMs away, for settleMs: a stream had a gap (audio lost: the lead moves by its length).
 *
 * A clock that starts over cannot tell a gap from a stall (reads held up for a while, nothing
 * lost): it knows only the blocks since, the first of them late, and says the lead moved by
 * however late they are. The held lead therefore never follows it at once: a stall is caught up
 * with, or leaves the reads a little later than before, long before the clocks have agreed on
 * another lead for settleMs.
 *
 * One disagreement is believed at once: the system audio's clock learning that its samples were
 * captured earlier than it thought when the lead was taken (a read came sooner after its samples
 * than any before, as once a loaded start's late first reads are over) by more than the
 * microphone's did, while the lead the clocks give has grown by as much. A held lead that small
 * takes the reference later than the echo, which no filter can cancel. Reads only ever come later
 * than their samples, so a clock's lowest offset since the lead was taken falls only on real
 * knowledge (jitter, a few milliseconds, stays under catchUpMs) and never rises: the lead grows
 * and never shrinks back. A drift of both streams' clocks against the wall clock lowers both alike.
 *
 * Microphone blocks are registered as they arrive and aligned later, in order, once the system
 * audio captured with them has arrived (referenceArrived()).
 */
class EchoReferenceBuffer
{
public:
    /** @brief About 2.7 s at 48 kHz: far more than the alignment needs. */
    static constexpr qsizetype capacity = 1 << 17;
    /**
     * @brief Nearer than this the lead stays (unless it grows, see the class): the echo delay
     * estimator finds the echo against the reference wherever it lies within its reach, so a
     * stream whose reads come a little later than before (which the clocks cannot tell from lost
     * audio) costs the filter nothing.
     */
    static constexpr double maxLeadErrorMs = 100.0;
    /**
     * @brief Longer than a clock's window: a later read that does not start a clock over is
     * followed once the earlier reads have left the window, so both streams' clocks have followed
     * a stall or a new latency of the server (which reaches both) before another lead is believed.
     */
    static constexpr qint64 settleMs = SampleClock::windowMs + 1000;

    EchoReferenceBuffer();

    /** @brief Appends a system-audio block; non-finite samples are stored as silence. */
    void appendSpeaker(const AudioBuffer &block);

    /** @brief Whether the lead stays as it is (see the class) from the next microphone block on. */
    void holdLead(bool hold) { m_leadHeld = hold; }
    /** @brief Registers a microphone block, in capture order, as it arrives. */
    void registerMicrophone(const AudioBuffer &block);
    /** @brief Registered microphone samples not yet aligned. */
    [[nodiscard]] qint64 unalignedMicrophone() const { return m_micEnd - m_alignedEnd; }
    /**
     * @brief True when all system audio captured with the next @p count registered microphone
     * samples (not yet aligned) has arrived.
     */
    [[nodiscard]] bool referenceArrived(qsizetype count) const;
    /** @brief Milliseconds by which the microphone's last arrival is ahead of the system audio's. */
    [[nodiscard]] qint64 speakerArrivalLagMs() const { return m_lastMicArrivalMs - m_lastSpeakerArrivalMs; }

    /**
     * @brief Fills @p window with the system audio for the next @p count registered microphone
     * samples, @p delay samples earlier than the capture times say (the echo path's delay):
     * @p historyLength samples before the first, then one per sample, 0 where no system audio is
     * known. @p undelayed, when given, receives the system audio captured at the samples' own times
     * (0 where none); @p complete, when given, whether all of it has arrived. Returns false (and
     * leaves @p window alone) when no system audio covers any of the samples, delayed or not. The
     * samples count as aligned either way.
     */
    bool alignMicrophone(qsizetype count, qsizetype historyLength, QVector<float> &window, qsizetype delay = 0,
                         QVector<float> *undelayed = nullptr, bool *complete = nullptr);
    /** @brief registerMicrophone() and alignMicrophone() for one block. */
    bool alignMicrophone(const AudioBuffer &block, qsizetype historyLength, QVector<float> &window, qsizetype delay = 0,
                         QVector<float> *undelayed = nullptr);

    /** @brief True when some system audio has been stored since the last clear. */
    [[nodiscard]] bool hasReference() const { return m_end > m_start; }
    [[nodiscard]] qint64 startPosition() const { return m_start; }
    [[nodiscard]] qint64 endPosition() const { return m_end; }
    /** @brief The system-audio position captured with microphone position 0, once known. */
    [[nodiscard]] std::optional<qint64> lead() const { return m_lead; }
    /**
     * @brief How much the held lead has grown (see the class) since the last call: the echo
     * delay measured on the lead it had is that much longer on the new one.
     */
    [[nodiscard]] qint64 takeLeadGrowth() { return std::exchange(m_leadGrowth, 0); }
    void clear();

private:
    static qint64 arrivalMs(const AudioBuffer &block);
    void updateLead();
    void takeLead(qint64 lead);
    // Known system audio of positions [first, first + size) into out, silence elsewhere.
    void copyRange(qint64 first, qsizetype size, float *out) const;

    QVector<float> m_ring;
    qint64 m_start = 0; // oldest kept position
    qint64 m_end = 0;   // one past the newest position
    qint64 m_micEnd = 0;     // one past the newest registered microphone position
    qint64 m_alignedEnd = 0; // one past the newest aligned one
    qint64 m_lastMicArrivalMs = 0;
    qint64 m_lastSpeakerArrivalMs = 0;
    SampleClock m_speakerClock;
    SampleClock m_micClock;
    std::optional<qint64> m_lead;
    bool m_leadHeld = false;
    qint64 m_leadGrowth = 0; // since takeLeadGrowth()
    qint64 m_disagreeingSince = -1; // microphone position from which the clocks give another lead
    qint64 m_disagreeingLead = 0;   // the lead they gave then
    // Each clock's earliest offset when the lead was taken, and the lowest one since.
    double m_speakerOffsetAtLead = 0.0;
    double m_micOffsetAtLead = 0.0;
    double m_speakerLowestOffset = 0.0;
    double m_micLowestOffset = 0.0;
};
