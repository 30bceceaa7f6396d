#include "EchoReferenceBuffer.h"

#include "AppLogger.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double samplesPerSecond = 48000.0;
}

void SampleClock::addBlock(qint64 endPosition, qint64 arrivalMs)
{
    const double offset = static_cast<double>(arrivalMs) - static_cast<double>(endPosition) * 1000.0 / m_sampleRate;
    if (!m_window.empty() && offset > m_window.front().offsetMs + gapMs) {
        // More time passed than samples arrived: reads held up, which the next ones catch up
        // with (each a little less late), or a gap in the stream, when they keep coming as late.
        if (m_lateSince < 0 || offset < m_lateOffsetMs - catchUpMs) {
            m_lateSince = arrivalMs;
            m_lateOffsetMs = offset;
        }
        if (arrivalMs - m_lateSince >= confirmGapMs) {
            m_window.clear();
            m_lateSince = -1;
            ++m_restarts;
        }
    } else {
        m_lateSince = -1;
    }
    while (!m_window.empty() && m_window.back().offsetMs >= offset)
        m_window.pop_back();
    m_window.push_back({arrivalMs, offset});
    while (m_window.front().arrivalMs < arrivalMs - windowMs)
        m_window.pop_front();
}

double SampleClock::timeOfPosition(qint64 position) const
{
    return m_window.front().offsetMs + static_cast<double>(position) * 1000.0 / m_sampleRate;
}

double SampleClock::positionAtTime(double msecs) const
{
    return (msecs - m_window.front().offsetMs) * m_sampleRate / 1000.0;
}

EchoReferenceBuffer::EchoReferenceBuffer()
    : m_ring(capacity, 0.0f)
{
}

qint64 EchoReferenceBuffer::arrivalMs(const AudioBuffer &block)
{
    return block.timestamp.isValid() ? block.timestamp.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void EchoReferenceBuffer::appendSpeaker(const AudioBuffer &block)
{
    if (block.isEmpty())
        return;
    constexpr qint64 mask = capacity - 1;
    float *ring = m_ring.data();
    const float *in = block.data.constData();
    qsizetype done = 0;
    while (done < block.sampleCount()) {
        // Up to the ring's wrap, in one stretch the compiler can vectorise.
        const qint64 at = (m_end + done) & mask;
        const qsizetype stretch = std::min<qsizetype>(block.sampleCount() - done, capacity - at);
        for (qsizetype j = 0; j < stretch; ++j) {
            const float x = in[done + j];
            ring[at + j] = x - x == 0.0f ? x : 0.0f; // infinities and NaN become silence
        }
        done += stretch;
    }
    m_end += block.sampleCount();
    m_start = std::max(m_start, m_end - capacity);
    m_lastSpeakerArrivalMs = arrivalMs(block);
    m_speakerClock.addBlock(m_end, m_lastSpeakerArrivalMs);
}

void EchoReferenceBuffer::registerMicrophone(const AudioBuffer &block)
{
    if (block.isEmpty())
        return;
    m_micEnd += block.sampleCount();
    m_lastMicArrivalMs = arrivalMs(block);
    m_micClock.addBlock(m_micEnd, m_lastMicArrivalMs);
    updateLead();
}

void EchoReferenceBuffer::updateLead()
{
    if (!m_speakerClock.isValid() || !m_micClock.isValid())
        return;
    const qint64 measured = std::llround(m_speakerClock.positionAtTime(m_micClock.timeOfPosition(m_micEnd))) - m_micEnd;
    const auto jitter = static_cast<qint64>(SampleClock::catchUpMs * samplesPerSecond / 1000.0);
    if (!m_lead || !m_leadHeld) {
        // Until it is held the lead follows what the clocks learn of the streams' timing, but not
        // their jitter: the stamps' whole milliseconds and the reads' scheduling move it by a third
        // of a millisecond now and then, and each move puts the system audio elsewhere against the
        // microphone while the echo delay is being measured on it. The delay estimator's spectra,
        // smoothed over a second, then hold the echo at two alignments a fraction of a millisecond
        // apart, which cancel each other at some frequencies; its phase transform weighs those as
        // much as the rest, and it took a reflection's flank or noise for the echo.
        if (m_lead && std::abs(measured - *m_lead) <= jitter)
            return;
        takeLead(measured);
        return;
    }
    // The system audio was captured earlier than the clocks knew when the lead was taken: the lead
    // grows by that much, as far as the clocks agree (see the class).
    m_speakerLowestOffset = std::min(m_speakerLowestOffset, m_speakerClock.earliestOffsetMs());
    m_micLowestOffset = std::min(m_micLowestOffset, m_micClock.earliestOffsetMs());
    const double earlierMs = (m_speakerOffsetAtLead - m_speakerLowestOffset) - (m_micOffsetAtLead - m_micLowestOffset);
    const qint64 growth = std::min(std::llround(earlierMs * samplesPerSecond / 1000.0), measured - *m_lead);
    if (growth > jitter) {
        qCInfo(AppLogger::audio).noquote()
            << QStringLiteral("Echo reference: the system audio was captured earlier than its first reads said; its lead grows by %1 ms")
                   .arg(QString::number(static_cast<double>(growth) * 1000.0 / samplesPerSecond, 'f', 1));
        takeLead(*m_lead + growth);
        m_leadGrowth += growth;
        return;
    }
    // Jitter moves the clocks' estimates by a few milliseconds and back, and a stall by however
    // late its reads are until they are caught up with; the samples themselves have not moved, so
    // the lead stays unless the clocks keep saying another one, far from it, for settleMs.
    const auto maxError = static_cast<qint64>(maxLeadErrorMs * samplesPerSecond / 1000.0);
    if (std::abs(measured - *m_lead) <= maxError) {
        m_disagreeingSince = -1;
        return;
    }
    if (m_disagreeingSince < 0 || std::abs(measured - m_disagreeingLead) > jitter) {
        m_disagreeingSince = m_micEnd; // a new disagreement, or one still moving: a stall catching up
        m_disagreeingLead = measured;
        return;
    }
    if (m_micEnd - m_disagreeingSince < settleMs * static_cast<qint64>(samplesPerSecond) / 1000)
        return;
    qCInfo(AppLogger::audio).noquote()
        << QStringLiteral("Echo reference: a stream had a gap; the system audio's lead moves by %1 ms")
               .arg(QString::number(static_cast<double>(measured - *m_lead) * 1000.0 / samplesPerSecond, 'f', 1));
    takeLead(measured);
}

void EchoReferenceBuffer::takeLead(qint64 lead)
{
    m_lead = lead;
    m_speakerOffsetAtLead = m_speakerLowestOffset = m_speakerClock.earliestOffsetMs();
    m_micOffsetAtLead = m_micLowestOffset = m_micClock.earliestOffsetMs();
    m_disagreeingSince = -1;
}

bool EchoReferenceBuffer::referenceArrived(qsizetype count) const
{
    return m_lead && m_alignedEnd + count + *m_lead <= m_end;
}

bool EchoReferenceBuffer::alignMicrophone(const AudioBuffer &block, qsizetype historyLength, QVector<float> &window, qsizetype delay,
                                          QVector<float> *undelayed)
{
    registerMicrophone(block);
    return alignMicrophone(block.sampleCount(), historyLength, window, delay, undelayed);
}

bool EchoReferenceBuffer::alignMicrophone(qsizetype count, qsizetype historyLength, QVector<float> &window, qsizetype delay,
                                          QVector<float> *undelayed, bool *complete)
{
    count = std::min<qint64>(count, m_micEnd - m_alignedEnd);
    if (count <= 0)
        return false;
    const qint64 first = m_alignedEnd;
    m_alignedEnd += count;
    if (!hasReference() || !m_lead)
        return false;

    const qint64 referenceStart = first + *m_lead;
    const qint64 referenceEnd = referenceStart + count;
    const auto covered = [this](qint64 from, qint64 to) { return to > m_start && from < m_end; };
    delay = std::max<qsizetype>(0, delay);
    if (!covered(referenceStart - delay, referenceEnd - delay) && !covered(referenceStart, referenceEnd))
        return false; // no system audio was captured while these samples or their echo were

    window.resize(historyLength + count);
    copyRange(referenceStart - delay - historyLength, window.size(), window.data());
    if (undelayed) {
        undelayed->resize(count);
        copyRange(referenceStart, count, undelayed->data());
    }
    if (complete)
        *complete = referenceEnd <= m_end; // what precedes the first system audio was silence
    return true;
}

void EchoReferenceBuffer::copyRange(qint64 first, qsizetype size, float *out) const
{
    constexpr qint64 mask = capacity - 1;
    const float *ring = m_ring.constData();
    // Known system audio in [from, to) of the range, silence around it.
    const qint64 from = std::clamp<qint64>(m_start - first, 0, size);
    const qint64 to = std::clamp<qint64>(m_end - first, from, size);
    std::fill(out, out + from, 0.0f);
    for (qint64 j = from; j < to;) {
        const qint64 at = (first + j) & mask;
        const qint64 stretch = std::min(to - j, capacity - at);
        std::copy(ring + at, ring + at + stretch, out + j);
        j += stretch;
    }
    std::fill(out + to, out + size, 0.0f);
}

void EchoReferenceBuffer::clear()
{
    m_start = m_end = 0;
    m_micEnd = m_alignedEnd = 0;
    m_lastMicArrivalMs = m_lastSpeakerArrivalMs = 0;
    m_speakerClock.clear();
    m_micClock.clear();
    m_lead.reset();
    m_leadGrowth = 0;
    m_disagreeingSince = -1;
}
