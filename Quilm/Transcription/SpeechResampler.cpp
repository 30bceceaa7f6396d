/*
 * Converts 48 kHz samples to 16 kHz by evaluating a low-pass filter only at every third sample,
 * the ones that are kept. The filter table is built on the first call and shared by later ones.
 */
#include "SpeechResampler.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

// Blackman-windowed sinc, cut-off 7.2 kHz at 48 kHz (0.15 of the rate), unity gain at 0 Hz.
std::array<double, SpeechResampler::taps> makeFilter()
{
    std::array<double, SpeechResampler::taps> h{};
    constexpr double cutoff = 7200.0 / 48000.0;
    constexpr int mid = SpeechResampler::taps / 2;
    double sum = 0.0;
    for (int k = 0; k < SpeechResampler::taps; ++k) {
        const double n = k - mid;
        // At the centre the formula would divide zero by zero, so its limit, twice the cut-off, is
        // used.
        const double sinc = n == 0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * n) / (std::numbers::pi * n);
        const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * k / (SpeechResampler::taps - 1))
                         + 0.08 * std::cos(4.0 * std::numbers::pi * k / (SpeechResampler::taps - 1));
        h[k] = sinc * w;
        sum += h[k];
    }
    // Dividing by the sum makes the weights add up to 1, so a constant signal keeps its level.
    for (double &v : h)
        v /= sum;
    return h;
}

} // namespace

QVector<float> SpeechResampler::downsample48kTo16k(const QVector<float> &samples48k)
{
    static const std::array<double, taps> filter = makeFilter();
    const qsizetype n = samples48k.size();
    // Integer division drops a remainder: 100 samples give 33.
    QVector<float> out(n / 3);
    constexpr int mid = taps / 2;
    const float *x = samples48k.constData();
    for (qsizetype i = 0; i < out.size(); ++i) {
        const qsizetype centre = 3 * i;
        double acc = 0.0;
        for (int k = 0; k < taps; ++k) {
            const qsizetype at = centre + k - mid;
            // Positions outside the recording count as silence, so the outputs nearest both ends
            // fade slightly.
            if (at >= 0 && at < n)
                acc += filter[size_t(k)] * double(x[at]);
        }
        out[i] = float(acc);
    }
    return out;
}
