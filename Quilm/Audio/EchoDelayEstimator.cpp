#include "EchoDelayEstimator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double slowSmoothing = 0.9;  // per 128 ms frame: about a second
constexpr int framesBeforeJudging = 8;
constexpr int maxNearEndFrames = 24;   // 3 s: longer is a louder echo path, not a talker
constexpr double nearEndRatio = 2.5;   // microphone 4 dB louder than the far end explains
constexpr double minReferencePower = 1e-7;
constexpr double minClarity = 5.0;
constexpr qsizetype earlierPeakReach = 60; // decimated samples: 15 ms
constexpr double earlierPeakShare = 0.5;
constexpr qsizetype sameDelay = EchoDelayEstimator::decimation * 2; // 0.5 ms at 48 kHz
// Speech's band at 4 kHz; the lowest bins carry hum and the highest the decimator's roll-off.
constexpr qsizetype firstBin = 50;  // ~100 Hz
constexpr qsizetype lastBin = 920;  // ~1.8 kHz

QVector<float> lowPassTaps()
{
    // Windowed sinc at 1.8 kHz for 48 kHz input, unit gain at DC.
    constexpr int taps = 96;
    constexpr double cutoff = 1800.0 / 48000.0;
    QVector<float> h(taps);
    double sum = 0.0;
    for (int j = 0; j < taps; ++j) {
        const double m = j - (taps - 1) / 2.0;
        const double sinc = m == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * m) / (M_PI * m);
        const double window = 0.54 - 0.46 * std::cos(2.0 * M_PI * j / (taps - 1));
        h[j] = static_cast<float>(sinc * window);
        sum += h[j];
    }
    for (float &tap : h)
        tap = static_cast<float>(tap / sum);
    return h;
}

// One stage whose butterflies lie closer than a vector is wide: the same butterflies as run()'s
// general stages, walked group by group so that the groups fill the vectors.
template<qsizetype Half>
void smallStage(float *re, float *im, const float *c, const float *s)
{
    constexpr qsizetype n = EchoDelayEstimator::fftSize;
#pragma omp simd
    for (qsizetype i = 0; i < n; i += 2 * Half) {
        for (qsizetype k = 0; k < Half; ++k) {
            const float br = re[i + k + Half];
            const float bi = im[i + k + Half];
            const float vr = br * c[k] - bi * s[k];
            const float vi = br * s[k] + bi * c[k];
            const float ur = re[i + k];
            const float ui = im[i + k];
            re[i + k] = ur + vr;
            im[i + k] = ui + vi;
            re[i + k + Half] = ur - vr;
            im[i + k + Half] = ui - vi;
        }
    }
}

} // namespace

EchoDelayEstimator::Transform::Transform()
{
    for (int i = 1, j = 0; i < fftSize; ++i) {
        int bit = fftSize >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            swaps.emplace_back(i, j);
    }
    std::vector<std::complex<float>> twiddles(fftSize / 2);
    for (qsizetype k = 0; k < fftSize / 2; ++k)
        twiddles[k] = std::polar(1.0f, static_cast<float>(-2.0 * M_PI * static_cast<double>(k) / fftSize));
    for (qsizetype half = 1; half < fftSize; half <<= 1) {
        const qsizetype stride = fftSize / (2 * half);
        for (qsizetype k = 0; k < half; ++k) {
            cosines.push_back(twiddles[k * stride].real());
            sines.push_back(twiddles[k * stride].imag());
            inverseSines.push_back(-twiddles[k * stride].imag());
        }
    }
}

// In place, no 1/N scaling; @p inverse conjugates the twiddles. Each butterfly multiplies out
// the complex product term by term: the arithmetic of std::complex, less its rescue of products
// that come out NaN from infinite operands (the frames are finite).
void EchoDelayEstimator::Transform::run(float *re, float *im, bool inverse) const
{
    for (const auto &[i, j] : swaps) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }
    const float *sin = inverse ? inverseSines.data() : sines.data();
    smallStage<1>(re, im, cosines.data(), sin);
    smallStage<2>(re, im, cosines.data() + 1, sin + 1);
    smallStage<4>(re, im, cosines.data() + 3, sin + 3);
    for (qsizetype half = 8; half < fftSize; half <<= 1) {
        const float *c = cosines.data() + half - 1;
        const float *s = sin + half - 1;
        for (qsizetype i = 0; i < fftSize; i += 2 * half) {
            float *ar = re + i;
            float *ai = im + i;
            float *br = ar + half;
            float *bi = ai + half;
#pragma omp simd
            for (qsizetype k = 0; k < half; ++k) {
                const float vr = br[k] * c[k] - bi[k] * s[k];
                const float vi = br[k] * s[k] + bi[k] * c[k];
                const float ur = ar[k];
                const float ui = ai[k];
                ar[k] = ur + vr;
                ai[k] = ui + vi;
                br[k] = ur - vr;
                bi[k] = ui - vi;
            }
        }
    }
}

EchoDelayEstimator::EchoDelayEstimator()
    : m_lowPass(lowPassTaps())
    , m_re(fftSize)
    , m_im(fftSize)
    , m_cross(fftSize)
    , m_referencePower(fftSize)
    , m_microphonePower(fftSize)
    , m_frameCross(lastBin + 1)
    , m_frameReferencePower(lastBin + 1)
    , m_frameMicrophonePower(lastBin + 1)
{
    reset();
}

void EchoDelayEstimator::reset()
{
    for (Decimator *d : {&m_referenceDecimator, &m_microphoneDecimator}) {
        d->buffer.assign(m_lowPass.size() - 1, 0.0f);
        d->phase = 0;
    }
    m_reference.clear();
    m_microphone.clear();
    m_sinceFrame = 0;
    std::fill(m_cross.begin(), m_cross.end(), std::complex<double>());
    std::fill(m_referencePower.begin(), m_referencePower.end(), 0.0);
    std::fill(m_microphonePower.begin(), m_microphonePower.end(), 0.0);
    m_framesSeen = 0;
    m_delay = -1;
    m_candidate = -1;
    m_candidateCount = 0;
    m_nearEnd = false;
    m_nearEndFrames = 0;
}

void EchoDelayEstimator::shiftDelay(qsizetype samples)
{
    const qsizetype delay = m_delay;
    reset();
    if (delay >= 0)
        m_delay = std::max<qsizetype>(0, delay + samples);
}

void EchoDelayEstimator::decimate(Decimator &state, const float *in, qsizetype count, QVector<float> &out)
{
    constexpr qsizetype together = 8; // outputs summed side by side
    const qsizetype taps = m_lowPass.size();
    const qsizetype kept = taps - 1;
    // Kept old samples, the new ones, then room for the last group's outputs past the block's end.
    std::vector<float> &buffer = state.buffer;
    buffer.resize(kept + count + together * decimation);
    float *fresh = buffer.data() + kept;
    for (qsizetype i = 0; i < count; ++i) {
        const float x = in[i];
        fresh[i] = x - x == 0.0f ? x : 0.0f; // infinities and NaN become silence
    }
    // Outputs at new samples phase, phase + decimation, ...
    const qsizetype phase = state.phase;
    const qsizetype outputs = phase < count ? (count - phase + decimation - 1) / decimation : 0;
    const qsizetype first = out.size();
    out.resize(first + outputs);
    float *o = out.data() + first;
    const float *h = m_lowPass.constData();
    // Eight outputs side by side, each summed tap by tap as it would be alone: the sums no longer
    // wait on each other. A last, partial group sums past the block's end and keeps what it needs.
    for (qsizetype n = 0; n < outputs; n += together) {
        const float *x = fresh + phase + n * decimation;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f, s7 = 0.0f;
        for (qsizetype j = 0; j < taps; ++j) {
            const float tap = h[j];
            s0 += tap * x[-j];
            s1 += tap * x[decimation - j];
            s2 += tap * x[2 * decimation - j];
            s3 += tap * x[3 * decimation - j];
            s4 += tap * x[4 * decimation - j];
            s5 += tap * x[5 * decimation - j];
            s6 += tap * x[6 * decimation - j];
            s7 += tap * x[7 * decimation - j];
        }
        const float sums[together] = {s0, s1, s2, s3, s4, s5, s6, s7};
        std::copy(sums, sums + std::min(together, outputs - n), o + n);
    }
    state.phase = static_cast<int>(phase + outputs * decimation - count);
    std::copy(fresh + count - kept, fresh + count, buffer.begin());
    buffer.resize(kept);
}

bool EchoDelayEstimator::process(const float *reference, const float *microphone, qsizetype count)
{
    if (count <= 0)
        return false;
    const qsizetype before = m_microphone.size();
    decimate(m_referenceDecimator, reference, count, m_reference);
    decimate(m_microphoneDecimator, microphone, count, m_microphone);
    m_sinceFrame += m_microphone.size() - before;
    bool changed = false;
    // Both decimators see the same sample count, so their outputs stay in step.
    while (m_sinceFrame >= hop) {
        m_sinceFrame -= hop;
        const qsizetype excess = m_sinceFrame; // samples past this frame's end
        const qsizetype micEnd = m_microphone.size() - excess;
        const qsizetype refEnd = m_reference.size() - excess;
        if (micEnd >= frameLength && refEnd >= frameLength + maxLag) {
            // Frame: the microphone's last frameLength samples up to micEnd; the reference from
            // maxLag before that frame to its end.
            const float *y = m_microphone.constData() + micEnd - frameLength;
            const float *x = m_reference.constData() + refEnd - frameLength - maxLag;
            std::copy(y, y + frameLength, m_re.begin());
            std::fill(m_re.begin() + frameLength, m_re.end(), 0.0f);
            std::copy(x, x + fftSize, m_im.begin());
            changed = analyseFrame() || changed;
        }
    }
    // Keep what the next frames need, dropping the rest now and then rather than every block.
    const auto trim = [](QVector<float> &v, qsizetype keep) {
        if (v.size() > 2 * keep)
            v.remove(0, v.size() - keep);
    };
    trim(m_reference, frameLength + maxLag + hop);
    trim(m_microphone, frameLength + maxLag + hop);
    return changed;
}

bool EchoDelayEstimator::analyseFrame()
{
    // The far end must play for the frame to say anything about the echo.
    double xPower = 0.0;
    double yPower = 0.0;
    for (qsizetype n = 0; n < fftSize; ++n) {
        xPower += static_cast<double>(m_im[n]) * m_im[n];
        yPower += static_cast<double>(m_re[n]) * m_re[n];
    }
    xPower /= static_cast<double>(frameLength + maxLag);
    yPower /= static_cast<double>(frameLength);
    if (xPower < minReferencePower || !(yPower > 0.0) || !std::isfinite(xPower + yPower))
        return false;

    m_transform.run(m_re.data(), m_im.data(), false);
    // Both real signals came through one transform: y in the real part, x in the imaginary one.
    // How much of the microphone the far end explains, in this frame and over the last seconds:
    // the near end's voice adds to the microphone alone.
    double explained = 0.0;
    double observed = 0.0;
    double usualExplained = 0.0;
    double usualObserved = 0.0;
    std::vector<std::complex<double>> &cross = m_frameCross;
    std::vector<double> &xx = m_frameReferencePower;
    std::vector<double> &yy = m_frameMicrophonePower;
    for (qsizetype k = firstBin; k <= lastBin; ++k) {
        const std::complex<double> z(m_re[k], m_im[k]);
        const std::complex<double> zm(m_re[fftSize - k], -static_cast<double>(m_im[fftSize - k]));
        const std::complex<double> Y = (z + zm) * 0.5;
        const std::complex<double> X = (z - zm) * std::complex<double>(0.0, -0.5);
        cross[k] = std::conj(Y) * X;
        xx[k] = std::norm(X);
        yy[k] = std::norm(Y);
        if (m_framesSeen >= framesBeforeJudging && m_referencePower[k] > 0.0) {
            // The echo this frame's far end would leave through the room learnt so far.
            const double path = std::norm(m_cross[k]) / (m_referencePower[k] * m_referencePower[k]);
            explained += path * xx[k];
            observed += yy[k];
            usualExplained += path * m_referencePower[k];
            usualObserved += m_microphonePower[k];
        }
    }
    m_nearEnd = m_framesSeen >= framesBeforeJudging && explained > 0.0 && usualExplained > 0.0
        && observed / explained > nearEndRatio * (usualObserved / usualExplained);
    if (m_nearEnd && ++m_nearEndFrames <= maxNearEndFrames)
        return false; // the near end talks: its voice would only blur what was learnt
    if (!m_nearEnd)
        m_nearEndFrames = 0;

    const double a = m_framesSeen == 0 ? 0.0 : slowSmoothing;
    for (qsizetype k = firstBin; k <= lastBin; ++k) {
        m_cross[k] = a * m_cross[k] + (1.0 - a) * cross[k];
        m_referencePower[k] = a * m_referencePower[k] + (1.0 - a) * xx[k];
        m_microphonePower[k] = a * m_microphonePower[k] + (1.0 - a) * yy[k];
    }
    ++m_framesSeen;
    if (m_framesSeen < framesBeforeJudging / 2)
        return false;

    // Phase transform: every bin weighs the same, so the peak is as narrow as the band allows.
    std::fill(m_re.begin(), m_re.end(), 0.0f);
    std::fill(m_im.begin(), m_im.end(), 0.0f);
    for (qsizetype k = firstBin; k <= lastBin; ++k) {
        const double magnitude = std::abs(m_cross[k]);
        if (magnitude > 0.0) {
            const std::complex<double> g = m_cross[k] / magnitude;
            m_re[k] = m_re[fftSize - k] = static_cast<float>(g.real());
            m_im[k] = static_cast<float>(g.imag());
            m_im[fftSize - k] = static_cast<float>(-g.imag());
        }
    }
    m_transform.run(m_re.data(), m_im.data(), true);
    // r[k] = sum y[n] x[n + k]: the echo delay d (decimated samples) peaks at k = maxLag - d.
    qsizetype best = 0;
    double peak = 0.0;
    double sum = 0.0;
    for (qsizetype k = 0; k <= maxLag; ++k) {
        const double r = std::abs(m_re[k]);
        sum += r * r;
        if (r > peak) {
            peak = r;
            best = k;
        }
    }
    const double rms = std::sqrt(sum / static_cast<double>(maxLag + 1));
    if (!(rms > 0.0) || peak / rms < minClarity)
        return false;
    // A reflection (off the desk, a wall near the loudspeaker) can come out stronger than the
    // direct sound a few milliseconds before it. The filter's taps begin at the delay found: a
    // direct sound before them is lost, while one a little after them only costs the taps some of
    // the room's tail. The earliest clear peak shortly before the strongest one is the direct sound.
    for (qsizetype k = std::min(maxLag, best + earlierPeakReach); k > best; --k) {
        const double r = std::abs(m_re[k]);
        if (r >= earlierPeakShare * peak && r >= std::abs(m_re[k - 1]) && (k == maxLag || r >= std::abs(m_re[k + 1]))) {
            best = k;
            peak = r;
            break;
        }
    }
    double offset = 0.0;
    if (best > 0 && best < maxLag) {
        const double l = std::abs(m_re[best - 1]);
        const double r = std::abs(m_re[best + 1]);
        const double denominator = l - 2.0 * peak + r;
        if (denominator < 0.0)
            offset = std::clamp(0.5 * (l - r) / denominator, -0.5, 0.5);
    }
    const double lag = static_cast<double>(maxLag - best) - offset;
    const qsizetype delay = std::max<qsizetype>(0, std::llround(lag * decimation));

    if (m_candidate >= 0 && std::abs(delay - m_candidate) <= sameDelay) {
        ++m_candidateCount;
    } else {
        m_candidate = delay;
        m_candidateCount = 1;
    }
    if (m_candidateCount < stableEstimates || m_nearEnd)
        return false;
    if (m_delay >= 0 && std::abs(delay - m_delay) <= sameDelay)
        return false;
    m_delay = delay;
    return true;
}
