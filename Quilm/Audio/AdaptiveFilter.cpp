#include "AdaptiveFilter.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

namespace {

// Built for recent x86-64 (AVX-512, AVX2 and FMA) beside the baseline; the loader picks what the
// processor runs. The filter does 2048 multiply-adds per sample, so the wider vectors matter.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILM_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QUILM_VECTOR_CLONES
#endif

// The sums run as four interleaved partial sums, one per quarter of the taps: a single running
// sum would make every vector step wait for the previous one. (Plain loops rather than a shared
// helper, so that each processor-specific copy is vectorised for its own instruction set.)

// Two samples per walk over the taps: adapts v by c0 towards window r0 and by c1 towards r1, and
// returns the estimates for the next two windows n0 and n1 with the updated taps. (The second
// sample's own estimate needs no walk: see processAligned.)
QUILM_VECTOR_CLONES
std::pair<float, float> adaptTwiceAndEstimateNext(float *__restrict v, const float *r0, const float *r1, const float *n0,
                                                  const float *n1, float c0, float c1, qsizetype length)
{
    const qsizetype q = length / 4;
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
#pragma omp simd reduction(+ : a0, a1, a2, a3, b0, b1, b2, b3)
    for (qsizetype j = 0; j < q; ++j) {
        const float w0 = v[j] + c0 * r0[j] + c1 * r1[j];
        const float w1 = v[j + q] + c0 * r0[j + q] + c1 * r1[j + q];
        const float w2 = v[j + 2 * q] + c0 * r0[j + 2 * q] + c1 * r1[j + 2 * q];
        const float w3 = v[j + 3 * q] + c0 * r0[j + 3 * q] + c1 * r1[j + 3 * q];
        v[j] = w0;
        v[j + q] = w1;
        v[j + 2 * q] = w2;
        v[j + 3 * q] = w3;
        a0 += w0 * n0[j];
        a1 += w1 * n0[j + q];
        a2 += w2 * n0[j + 2 * q];
        a3 += w3 * n0[j + 3 * q];
        b0 += w0 * n1[j];
        b1 += w1 * n1[j + q];
        b2 += w2 * n1[j + 2 * q];
        b3 += w3 * n1[j + 3 * q];
    }
    float a = (a0 + a1) + (a2 + a3);
    float b = (b0 + b1) + (b2 + b3);
    for (qsizetype k = 4 * q; k < length; ++k) {
        v[k] += c0 * r0[k] + c1 * r1[k];
        a += v[k] * n0[k];
        b += v[k] * n1[k];
    }
    return {a, b};
}

// v·r0 and v·r1.
QUILM_VECTOR_CLONES
std::pair<float, float> twoEstimates(const float *__restrict v, const float *r0, const float *r1, qsizetype length)
{
    float a = 0.0f;
    float b = 0.0f;
#pragma omp simd reduction(+ : a, b)
    for (qsizetype k = 0; k < length; ++k) {
        a += v[k] * r0[k];
        b += v[k] * r1[k];
    }
    return {a, b};
}

QUILM_VECTOR_CLONES
void adapt(float *__restrict v, const float *__restrict r, float c, qsizetype length)
{
#pragma omp simd
    for (qsizetype k = 0; k < length; ++k)
        v[k] += c * r[k];
}

QUILM_VECTOR_CLONES
float dot(const float *__restrict v, const float *__restrict r, qsizetype length)
{
    const qsizetype q = length / 4;
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
#pragma omp simd reduction(+ : a0, a1, a2, a3)
    for (qsizetype j = 0; j < q; ++j) {
        a0 += v[j] * r[j];
        a1 += v[j + q] * r[j + q];
        a2 += v[j + 2 * q] * r[j + 2 * q];
        a3 += v[j + 3 * q] * r[j + 3 * q];
    }
    float a = (a0 + a1) + (a2 + a3);
    for (qsizetype k = 4 * q; k < length; ++k)
        a += v[k] * r[k];
    return a;
}

// The estimates of @p N neighbouring samples, v·(r + n) for n < N, in one walk over the taps, each
// summed exactly as dot() sums it alone. Four at once need 16 vector registers for the sums: right
// for AVX-512's 32, too many for the 16 of AVX2 and before, where two at once do better.
template<qsizetype N>
std::array<float, N> neighbourEstimates(const float *__restrict v, const float *__restrict r, qsizetype length);

template<>
QUILM_VECTOR_CLONES std::array<float, 2> neighbourEstimates<2>(const float *__restrict v, const float *__restrict r, qsizetype length)
{
    const qsizetype q = length / 4;
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
#pragma omp simd reduction(+ : a0, a1, a2, a3, b0, b1, b2, b3)
    for (qsizetype j = 0; j < q; ++j) {
        const float w0 = v[j];
        const float w1 = v[j + q];
        const float w2 = v[j + 2 * q];
        const float w3 = v[j + 3 * q];
        a0 += w0 * r[j];
        a1 += w1 * r[j + q];
        a2 += w2 * r[j + 2 * q];
        a3 += w3 * r[j + 3 * q];
        b0 += w0 * r[j + 1];
        b1 += w1 * r[j + q + 1];
        b2 += w2 * r[j + 2 * q + 1];
        b3 += w3 * r[j + 3 * q + 1];
    }
    std::array<float, 2> sums{(a0 + a1) + (a2 + a3), (b0 + b1) + (b2 + b3)};
    for (qsizetype k = 4 * q; k < length; ++k) {
        sums[0] += v[k] * r[k];
        sums[1] += v[k] * r[k + 1];
    }
    return sums;
}

template<>
QUILM_VECTOR_CLONES std::array<float, 4> neighbourEstimates<4>(const float *__restrict v, const float *__restrict r, qsizetype length)
{
    const qsizetype q = length / 4;
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    float c0 = 0, c1 = 0, c2 = 0, c3 = 0, d0 = 0, d1 = 0, d2 = 0, d3 = 0;
#pragma omp simd reduction(+ : a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3)
    for (qsizetype j = 0; j < q; ++j) {
        const float w0 = v[j];
        const float w1 = v[j + q];
        const float w2 = v[j + 2 * q];
        const float w3 = v[j + 3 * q];
        a0 += w0 * r[j];
        a1 += w1 * r[j + q];
        a2 += w2 * r[j + 2 * q];
        a3 += w3 * r[j + 3 * q];
        b0 += w0 * r[j + 1];
        b1 += w1 * r[j + q + 1];
        b2 += w2 * r[j + 2 * q + 1];
        b3 += w3 * r[j + 3 * q + 1];
        c0 += w0 * r[j + 2];
        c1 += w1 * r[j + q + 2];
        c2 += w2 * r[j + 2 * q + 2];
        c3 += w3 * r[j + 3 * q + 2];
        d0 += w0 * r[j + 3];
        d1 += w1 * r[j + q + 3];
        d2 += w2 * r[j + 2 * q + 3];
        d3 += w3 * r[j + 3 * q + 3];
    }
    std::array<float, 4> sums{(a0 + a1) + (a2 + a3), (b0 + b1) + (b2 + b3), (c0 + c1) + (c2 + c3), (d0 + d1) + (d2 + d3)};
    for (qsizetype k = 4 * q; k < length; ++k) {
        for (qsizetype n = 0; n < 4; ++n)
            sums[n] += v[k] * r[k + n];
    }
    return sums;
}

// Filters samples N at a time; the rest one by one.
template<qsizetype N>
void filterFixed(const float *v, qsizetype length, const float *microphone, qsizetype count, const float *window, float *output)
{
    const auto put = [&](qsizetype i, float estimate) {
        const float x = microphone[i];
        const float e = x - estimate;
        output[i] = std::isfinite(x) ? (std::isfinite(e) ? e : x) : 0.0f;
    };
    qsizetype i = 0;
    for (; i + N <= count; i += N) {
        const std::array<float, N> estimates = neighbourEstimates<N>(v, window + i, length);
        for (qsizetype n = 0; n < N; ++n)
            put(i + n, estimates[n]);
    }
    for (; i < count; ++i)
        put(i, dot(v, window + i, length));
}

bool hasWideVectors()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    static const bool wide = __builtin_cpu_supports("x86-64-v4"); // the processor that runs the AVX-512 copies
    return wide;
#else
    return false;
#endif
}

// No room amplifies an echo by 60 dB: taps beyond that are the trace of broken input (a burst of
// absurd samples), which a normalised filter would otherwise take seconds to unlearn.
constexpr double maxTapEnergy = 1e6;

bool plausible(const float *v, qsizetype length)
{
    double sum = 0.0;
    for (qsizetype k = 0; k < length; ++k)
        sum += static_cast<double>(v[k]) * v[k];
    return sum <= maxTapEnergy; // false for inf and NaN too
}

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// Root mean square for the suppression figure, summed in any order (it is a display value).
float blockRms(const QVector<float> &samples)
{
    if (samples.isEmpty())
        return 0.0f;
    const float *x = samples.constData();
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (qsizetype i = 0; i < samples.size(); ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

} // namespace

AdaptiveFilter::AdaptiveFilter(qsizetype filterLength, float stepSize, float regularization)
    : m_filterLength(std::max<qsizetype>(1, filterLength))
    , m_stepSize(stepSize)
    , m_regularization(regularization)
    , m_reversed(m_filterLength, 0.0f)
{
}

AudioBuffer AdaptiveFilter::process(const AudioBuffer &microphone, const AudioBuffer &reference)
{
    const qsizetype count = microphone.sampleCount();
    const qsizetype history = m_filterLength - 1;
    // Nothing of the reference precedes its first sample, and it ends where it ends: both sides
    // are silence to the filter.
    m_window.fill(0.0f, history + count);
    const qsizetype used = std::min(count, reference.sampleCount());
    for (qsizetype i = 0; i < used; ++i)
        m_window[history + i] = finiteOrZero(reference.data[i]);
    QVector<float> output(count);
    processAligned(microphone.data.constData(), count, m_window.constData(), output.data());
    return AudioBuffer(std::move(output), microphone.timestamp, microphone.source, microphone.capturedAt);
}

void AdaptiveFilter::processAligned(const float *microphone, qsizetype count, const float *window, float *output)
{
    if (count <= 0)
        return;
    const qsizetype length = m_filterLength;
    float *v = m_reversed.data();
    const float *end = window + count - 1; // the last sample's window

    // Running over the window of sample i: its energy and its product with the next window
    // (lag one), each one sample in and one out per step. Kept in double so they do not drift
    // within a block; each block starts from exact sums.
    double energy = 0.0;
    double lagged = 0.0;
    for (qsizetype k = 0; k < length; ++k) {
        energy += static_cast<double>(window[k]) * window[k];
        if (count > 1)
            lagged += static_cast<double>(window[k]) * window[k + 1];
    }
    const auto slide = [&](qsizetype i) {
        if (i + 1 < count)
            energy += static_cast<double>(window[i + length]) * window[i + length] - static_cast<double>(window[i]) * window[i];
        if (i + 2 < count)
            lagged += static_cast<double>(window[i + length]) * window[i + length + 1] - static_cast<double>(window[i]) * window[i + 1];
    };
    const auto step = [this](float e, double windowEnergy) {
        // The energy covers exactly the reference samples that took part (missing ones are 0).
        return (m_stepSize / (m_regularization + static_cast<float>(std::max(0.0, windowEnergy)))) * e;
    };
    const auto restart = [this] {
        // The taps overflowed: start over rather than pass infinities on.
        reset();
        ++m_resetCount;
    };

    auto [estimate, nextEstimate] = twoEstimates(v, window, std::min(window + 1, end), length);
    qsizetype i = 0;
    while (i < count) {
        const float *r = window + i;
        const float x = microphone[i];
        if (i + 1 < count && std::isfinite(x) && std::isfinite(microphone[i + 1])) {
            // Sample i + 1 meets the taps after sample i's update, v + c0·r0, so its estimate is
            // the one made before the update plus c0 times the lag-one product of the windows.
            float e0 = x - estimate;
            if (!std::isfinite(e0)) {
                restart();
                e0 = x;
                nextEstimate = 0.0f;
            }
            float c0 = step(e0, energy);
            const double lagged0 = lagged;
            slide(i);
            float e1 = microphone[i + 1] - (nextEstimate + c0 * static_cast<float>(lagged0));
            if (!std::isfinite(e1)) {
                restart();
                c0 = 0.0f;
                e1 = microphone[i + 1];
            }
            const float c1 = step(e1, energy);
            output[i] = e0;
            output[i + 1] = e1;
            slide(i + 1);
            std::tie(estimate, nextEstimate) =
                adaptTwiceAndEstimateNext(v, r, r + 1, std::min(r + 2, end), std::min(r + 3, end), c0, c1, length);
            i += 2;
            continue;
        }
        // One sample alone: the block's last one, or a broken input sample next to it.
        if (!std::isfinite(x)) {
            // A broken input sample is silence and teaches the filter nothing.
            output[i] = 0.0f;
        } else {
            float e = x - estimate;
            if (!std::isfinite(e)) {
                restart();
                e = x;
            }
            output[i] = e;
            adapt(v, r, step(e, energy), length);
        }
        slide(i);
        ++i;
        if (i < count)
            std::tie(estimate, nextEstimate) = twoEstimates(v, window + i, std::min(window + i + 1, end), length);
    }
    if (!plausible(v, length)) {
        reset();
        ++m_resetCount;
    }
}

void AdaptiveFilter::filterAligned(const float *microphone, qsizetype count, const float *window, float *output) const
{
    if (hasWideVectors())
        filterFixed<4>(m_reversed.constData(), m_filterLength, microphone, count, window, output);
    else
        filterFixed<2>(m_reversed.constData(), m_filterLength, microphone, count, window, output);
}

float AdaptiveFilter::measureSuppression(const AudioBuffer &original, const AudioBuffer &processed)
{
    const float rmsIn = blockRms(original.data);
    if (!(rmsIn > 0.0f))
        return 0.0f;
    const float rmsOut = blockRms(processed.data);
    if (!(rmsOut > 0.0f))
        return 0.0f;
    return std::max(0.0f, 20.0f * std::log10(rmsIn / rmsOut));
}

QVector<float> AdaptiveFilter::coefficients() const
{
    QVector<float> w(m_reversed.size());
    std::reverse_copy(m_reversed.cbegin(), m_reversed.cend(), w.begin());
    return w;
}

void AdaptiveFilter::shiftTaps(qsizetype by)
{
    if (by == 0)
        return;
    const QVector<float> w = coefficients();
    const qsizetype length = m_filterLength;
    for (qsizetype l = 0; l < length; ++l) {
        const qsizetype from = l + by;
        m_reversed[length - 1 - l] = from >= 0 && from < length ? w[from] : 0.0f;
    }
}

void AdaptiveFilter::restoreTaps(const QVector<float> &state)
{
    if (&state != &m_reversed && state.size() == m_reversed.size())
        std::copy(state.cbegin(), state.cend(), m_reversed.begin()); // into the taps' own storage
}

void AdaptiveFilter::reset()
{
    m_reversed.fill(0.0f);
}
