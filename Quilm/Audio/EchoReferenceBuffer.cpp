#include "EchoReferenceBuffer.h"

#include <algorithm>
#include <cmath>

void SampleClock::addBlock(qint64 endPosition, qint64 arrivalMs)
{
    const double offset = static_cast<double>(arrivalMs) - static_cast<double>(endPosition) * 1000.0 / m_sampleRate;
    if (!m_window.empty() && offset > m_window.front().offsetMs + gapMs)
        m_window.clear(); // more time passed than samples arrived: the stream had a gap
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
    m_speakerClock.addBlock(m_end, arrivalMs(block));
}

bool EchoReferenceBuffer::alignMicrophone(const AudioBuffer &block, qsizetype historyLength, QVector<float> &window, qsizetype delay,
                                          QVector<float> *undelayed)
{
    const qsizetype count = block.sampleCount();
    if (count == 0)
        return false;
    m_micEnd += count;
    m_micClock.addBlock(m_micEnd, arrivalMs(block));
    if (!hasReference() || !m_speakerClock.isValid())
        return false;

    const double blockEndTime = m_micClock.timeOfPosition(m_micEnd);
    const qint64 referenceEnd = std::llround(m_speakerClock.positionAtTime(blockEndTime));
    const qint64 referenceStart = referenceEnd - count;
    const auto covered = [this](qint64 from, qint64 to) { return to > m_start && from < m_end; };
    delay = std::max<qsizetype>(0, delay);
    if (!covered(referenceStart - delay, referenceEnd - delay) && !covered(referenceStart, referenceEnd))
        return false; // no system audio was captured while this block or its echo was

    window.resize(historyLength + count);
    copyRange(referenceStart - delay - historyLength, window.size(), window.data());
    if (undelayed) {
        undelayed->resize(count);
        copyRange(referenceStart, count, undelayed->data());
    }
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
    m_micEnd = 0;
    m_speakerClock.clear();
    m_micClock.clear();
}
