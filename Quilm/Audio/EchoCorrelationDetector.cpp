/*
 * Decides by waveform similarity whether a microphone block repeats sound the speakers just
 * played. Speaker audio collects in a rolling buffer that each check only reads, so blocks must be
 * stored before the microphone block they are to be compared with. The check scores the block
 * against the buffer's newest samples and compares that score with a fixed threshold.
 */
#include "EchoCorrelationDetector.h"

#include "AppLogger.h"

#include <algorithm>
#include <cmath>

void EchoCorrelationDetector::storeSpeakerAudio(const QVector<float> &samples)
{
    m_speakerBuffer.append(samples);
    // Trimming after the append also handles oversized blocks: 23000 stored plus 1600 new drops
    // the oldest 600.
    if (m_speakerBuffer.size() > speakerBufferSize)
        m_speakerBuffer.remove(0, m_speakerBuffer.size() - speakerBufferSize);
}

bool EchoCorrelationDetector::isMicrophoneEcho(const QVector<float> &samples) const
{
    // With less history than the block, only the block's end would be compared.
    if (m_speakerBuffer.size() < samples.size())
        return false;
    const float correlation = normalizedCrossCorrelation(samples, m_speakerBuffer);
    const bool isEcho = correlation > echoThreshold;
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("🔗 Correlation: %1, threshold: %2, isEcho: %3")
                                                 .arg(QString::number(correlation, 'f', 3))
                                                 .arg(QString::number(echoThreshold, 'f', 6))
                                                 .arg(isEcho ? 1 : 0);
    return isEcho;
}

void EchoCorrelationDetector::clearBuffer()
{
    m_speakerBuffer.clear();
}

float EchoCorrelationDetector::normalizedCrossCorrelation(const QVector<float> &a, const QVector<float> &b)
{
    const qsizetype n = std::min({a.size(), b.size(), speakerBufferSize});
    if (n == 0)
        return 0.0f;

    const auto centred = [n](const QVector<float> &v) {
        // Aligns both inputs at their newest sample: for n = 1600, a full 24000-sample buffer is
        // read from index 22400.
        const float *tail = v.constData() + (v.size() - n);
        float sum = 0.0f;
        for (qsizetype k = 0; k < n; ++k)
            sum += tail[k];
        const float mean = sum / static_cast<float>(n);
        QVector<float> out(n);
        for (qsizetype k = 0; k < n; ++k)
            out[k] = tail[k] - mean;
        return out;
    };
    const QVector<float> ca = centred(a);
    const QVector<float> cb = centred(b);
    const auto deviation = [n](const QVector<float> &v) {
        float sum = 0.0f;
        for (float x : v)
            sum += x * x;
        return std::sqrt(sum / static_cast<float>(n));
    };
    const float sigmaA = deviation(ca);
    const float sigmaB = deviation(cb);
    // Written as a negation so that a NaN deviation also returns 0, as near-silence does.
    if (!(sigmaA > 0.001f && sigmaB > 0.001f))
        return 0.0f;

    // Capping at n / 2 keeps over half the samples overlapping: n = 1000 tries lags up to 496.
    const qsizetype maxLag = std::min(maxLagSamples, n / 2);
    if (n < 2)
        return 0.0f;
    const auto correlationAt = [&](qsizetype lag) {
        const qsizetype len = n - lag;
        float sum = 0.0f;
        for (qsizetype k = 0; k < len; ++k)
            sum += ca[k] * cb[k + lag];
        // Dividing by the overlap, not n, keeps larger lags from scoring lower merely for summing
        // fewer products.
        return std::abs(sum) / (sigmaA * sigmaB * static_cast<float>(len));
    };
    float best = std::max(0.0f, correlationAt(0));
    for (qsizetype lag = 16; lag < maxLag; lag += 16)
        best = std::max(best, correlationAt(lag));
    return best;
}
