/*
 * Builds a mono 16-bit PCM WAV file in memory: encode checks the limits, writes the header, then
 * appends the converted samples, with numbers in little-endian order.
 */
#include "WavEncoder.h"

#include <QtEndian>

namespace {

void appendLE32(QByteArray &out, qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray &out, qint16 value)
{
    char bytes[2];
    qToLittleEndian<qint16>(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray WavEncoder::header(qint64 sampleCount, int sampleRate)
{
    const qint32 dataSize = qint32(sampleCount * 2);
    QByteArray out;
    out.reserve(headerSize);
    out.append("RIFF", 4);
    // Counts the bytes after this field: 36 more header bytes plus the samples, so 1000 samples
    // give 2000 + 36 = 2036.
    appendLE32(out, dataSize + 36);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendLE32(out, 16);
    appendLE16(out, 1); // integer PCM
    appendLE16(out, 1); // mono
    appendLE32(out, sampleRate);
    appendLE32(out, sampleRate * 2);
    appendLE16(out, 2);
    appendLE16(out, 16);
    out.append("data", 4);
    appendLE32(out, dataSize);
    return out;
}

void WavEncoder::appendSamples(QByteArray &out, const float *samples, qsizetype count)
{
    // Writing starts at the old end, so the header or earlier samples already in the buffer stay
    // intact.
    const qsizetype start = out.size();
    out.resize(start + count * 2);
    char *dst = out.data() + start;
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(toInt16(samples[i]), dst + i * 2);
}

QByteArray WavEncoder::encode(const QVector<float> &samples, int sampleRate)
{
    // Checked before header() narrows the size to 32 bits, where a larger count would wrap.
    if (samples.size() > maxSamples || sampleRate < 1 || sampleRate > maxSampleRate)
        return {};
    QByteArray out;
    out.reserve(headerSize + samples.size() * 2);
    out.append(header(samples.size(), sampleRate));
    appendSamples(out, samples.constData(), samples.size());
    return out;
}
