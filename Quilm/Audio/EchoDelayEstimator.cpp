#include "EchoDelayEstimator.h"

#include <algorithm>
#include <cmath>

namespace {

using Complex = std::complex<float>;

constexpr double slowSmoothing = 0.9;  // per 128 ms frame: about a second
constexpr int framesBeforeJudging = 8;
constexpr int maxNearEndFrames = 24;   // 3 s: longer is a louder echo path, not a talker
constexpr double nearEndRatio = 2.5;   // microphone 4 dB louder than the far end explains
constexpr double minReferencePower = 1e-7;
constexpr double minClarity = 5.0;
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

// In-place iterative radix-2 transform; @p inverse conjugates the twiddles (no 1/N scaling).
void fft(QVector<Complex> &a, const QVector<Complex> &twiddles, bool inverse)
{
    const qsizetype n = a.size();
    for (qsizetype i = 1, j = 0; i < n; ++i) {
        qsizetype bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (qsizetype len = 2; len <= n; len <<= 1) {
        const qsizetype stride = n / len;
        for (qsizetype i = 0; i < n; i += len) {
            for (qsizetype k = 0; k < len / 2; ++k) {
                Complex w = twiddles[k * stride];
                if (inverse)
                    w = std::conj(w);
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace

EchoDelayEstimator::EchoDelayEstimator()
    : m_lowPass(lowPassTaps())
    , m_twiddles(fftSize / 2)
    , m_work(fftSize)
    , m_cross(fftSize)
    , m_referencePower(fftSize)
    , m_microphonePower(fftSize)
    , m_frameCross(lastBin + 1)
    , m_frameReferencePower(lastBin + 1)
    , m_frameMicrophonePower(lastBin + 1)
{
    for (qsizetype k = 0; k < fftSize / 2; ++k)
        m_twiddles[k] = std::polar(1.0f, static_cast<float>(-2.0 * M_PI * static_cast<double>(k) / fftSize));
    reset();
}

void EchoDelayEstimator::reset()
{
    for (Decimator *d : {&m_referenceDecimator, &m_microphoneDecimator}) {
        d->history.fill(0.0f, m_lowPass.size() - 1);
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

void EchoDelayEstimator::decimate(Decimator &state, const float *in, qsizetype count, QVector<float> &out)
{
    const qsizetype taps = m_lowPass.size();
    QVector<float> &buffer = state.history; // taps - 1 old samples, then the new ones
    buffer.reserve(taps - 1 + count);
    for (qsizetype i = 0; i < count; ++i) {
        const float x = in[i];
        buffer.append(std::isfinite(x) ? x : 0.0f);
    }
    const float *h = m_lowPass.constData();
    qsizetype p = state.phase; // index in the new samples of the next output
    for (; p < count; p += decimation) {
        const float *newest = buffer.constData() + taps - 1 + p;
        float sum = 0.0f;
        for (qsizetype j = 0; j < taps; ++j)
            sum += h[j] * newest[-j];
        out.append(sum);
    }
    state.phase = static_cast<int>(p - count);
    buffer.remove(0, count);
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
            for (qsizetype n = 0; n < fftSize; ++n)
                m_work[n] = Complex(n < frameLength ? y[n] : 0.0f, x[n]);
            changed = analyseFrame() || changed;
        }
    }
    // Keep what the next frames need.
    const auto trim = [](QVector<float> &v, qsizetype keep) {
        if (v.size() > keep)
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
        xPower += static_cast<double>(m_work[n].imag()) * m_work[n].imag();
        yPower += static_cast<double>(m_work[n].real()) * m_work[n].real();
    }
    xPower /= static_cast<double>(frameLength + maxLag);
    yPower /= static_cast<double>(frameLength);
    if (xPower < minReferencePower || !(yPower > 0.0) || !std::isfinite(xPower + yPower))
        return false;

    fft(m_work, m_twiddles, false);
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
        const std::complex<double> z(m_work[k]);
        const std::complex<double> zm = std::conj(std::complex<double>(m_work[fftSize - k]));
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
    std::fill(m_work.begin(), m_work.end(), Complex());
    for (qsizetype k = firstBin; k <= lastBin; ++k) {
        const double magnitude = std::abs(m_cross[k]);
        if (magnitude > 0.0) {
            const std::complex<double> g = m_cross[k] / magnitude;
            m_work[k] = Complex(g);
            m_work[fftSize - k] = Complex(std::conj(g));
        }
    }
    fft(m_work, m_twiddles, true);
    // r[k] = sum y[n] x[n + k]: the echo delay d (decimated samples) peaks at k = maxLag - d.
    qsizetype best = 0;
    double peak = 0.0;
    double sum = 0.0;
    for (qsizetype k = 0; k <= maxLag; ++k) {
        const double r = std::abs(m_work[k].real());
        sum += r * r;
        if (r > peak) {
            peak = r;
            best = k;
        }
    }
    const double rms = std::sqrt(sum / static_cast<double>(maxLag + 1));
    if (!(rms > 0.0) || peak / rms < minClarity)
        return false;
    double offset = 0.0;
    if (best > 0 && best < maxLag) {
        const double l = std::abs(m_work[best - 1].real());
        const double r = std::abs(m_work[best + 1].real());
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
