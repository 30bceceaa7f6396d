/*
 * Reads mono 16-bit PCM WAV data into float samples. One template, parse, does the header checks
 * for both parseHeader, which works on bytes in memory, and inspect, which reads only small pieces
 * of a file. decode loads the whole file, while decodeRange asks inspect for the layout and then
 * reads just the wanted part; both convert through extractSamples. Audio length is taken from the
 * bytes present, not from the header's size field.
 */
#include "WavDecoder.h"

#include "WavEncoder.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

using DecodeError = WavDecoder::Error;

// Returns false in every case, so a bool function can report and fail in one statement. The error
// pointer may be null.
bool setError(DecodeError *error, DecodeError::Kind kind, const QString &detail = {})
{
    if (error)
        *error = DecodeError{kind, detail};
    return false;
}

bool isAscii(const char *bytes, int length)
{
    for (int i = 0; i < length; ++i) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and pass the comparison.
        if (static_cast<unsigned char>(bytes[i]) > 0x7f)
            return false;
    }
    return true;
}

// Compares four bytes without a length check, so callers first make sure that enough bytes were
// read.
bool tagIs(const char *bytes, const char *tag)
{
    return isAscii(bytes, 4) && memcmp(bytes, tag, 4) == 0;
}

/**
 * The header checks over a prefix of the file. @p fileSize is the whole file's size; @p read gives
 * the bytes at an offset, so the same walk serves a file in memory and one read piece by piece.
 */
template<typename Read>
std::optional<WavDecoder::Header> parse(qint64 fileSize, Read read, DecodeError *error)
{
    if (fileSize < WavEncoder::headerSize) {
        setError(error, DecodeError::Kind::InvalidHeader);
        return std::nullopt;
    }
    const QByteArray head = read(0, 36);
    // Checked although the file size was sufficient, because the read itself can fail or come back
    // short.
    if (head.size() < 36) {
        setError(error, DecodeError::Kind::InvalidHeader);
        return std::nullopt;
    }
    if (!tagIs(head.constData(), "RIFF") || !tagIs(head.constData() + 8, "WAVE")) {
        setError(error, DecodeError::Kind::InvalidHeader);
        return std::nullopt;
    }
    // With the format chunk straight after the 12-byte RIFF header, bytes 20, 22 and 34 hold the
    // format code, the channel count and the bits per sample.
    if (qFromLittleEndian<qint16>(head.constData() + 20) != 1) {
        setError(error, DecodeError::Kind::UnsupportedFormat, QStringLiteral("not PCM"));
        return std::nullopt;
    }
    if (qFromLittleEndian<qint16>(head.constData() + 22) != 1) {
        setError(error, DecodeError::Kind::UnsupportedFormat, QStringLiteral("not mono"));
        return std::nullopt;
    }
    if (qFromLittleEndian<qint16>(head.constData() + 34) != 16) {
        setError(error, DecodeError::Kind::UnsupportedFormat, QStringLiteral("not 16-bit"));
        return std::nullopt;
    }
    // Each step moves strictly forward (a chunk is at least its 8-byte header), so the walk ends on
    // any input; a negative size is damage and ends it with an error instead of looping backwards.
    qint64 offset = 36;
    while (offset < fileSize - 8) {
        const QByteArray chunk = read(offset, 8);
        if (chunk.size() < 8)
            break;
        const qint32 size = qFromLittleEndian<qint32>(chunk.constData() + 4);
        // Tested before the negative-size check, so a data chunk is accepted whatever its size
        // field says. Other chunks are skipped: one of size 26 at offset 36 moves the walk to 36 +
        // 8 + 26 = 70.
        if (tagIs(chunk.constData(), "data"))
            return WavDecoder::Header{offset + 8, qint64(size) / 2};
        if (size < 0)
            break;
        offset += 8 + qint64(size);
    }
    setError(error, DecodeError::Kind::InvalidHeader);
    return std::nullopt;
}

bool openForReading(QFile &file, DecodeError *error)
{
    // Tested before opening so that a missing file gets its own error kind instead of a general
    // read failure.
    if (!QFileInfo::exists(file.fileName()))
        return setError(error, DecodeError::Kind::FileNotFound);
    if (!file.open(QIODevice::ReadOnly))
        return setError(error, DecodeError::Kind::ReadFailed, file.errorString());
    return true;
}

} // namespace

QString WavDecoder::Error::description() const
{
    switch (kind) {
    case Kind::UnsupportedFormat: return QStringLiteral("Unsupported format: ") + detail;
    case Kind::FileNotFound: return QStringLiteral("Audio file not found");
    case Kind::InvalidHeader: return QStringLiteral("Invalid WAV header");
    case Kind::ReadFailed: break;
    }
    return QStringLiteral("Audio file could not be read: ") + detail;
}

std::optional<WavDecoder::Header> WavDecoder::parseHeader(const QByteArray &bytes, Error *error)
{
    return parse(bytes.size(), [&bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); }, error);
}

// Dividing by 32768 maps samples into -1.0 up to just below 1.0: -32768 gives -1.0 and 16384 gives
// 0.5. startByte must lie on a sample boundary, or the halves of neighbouring samples are joined.
QVector<float> WavDecoder::extractSamples(const QByteArray &bytes, qint64 startByte, qint64 endByte)
{
    QVector<float> samples;
    if (startByte < 0)
        startByte = 0;
    if (endByte > startByte)
        samples.reserve((std::min<qint64>(endByte, bytes.size()) - startByte) / 2);
    // endByte is exclusive and may lie past the data. The second condition drops a lone last byte:
    // 5 bytes give samples at offsets 0 and 2 only.
    for (qint64 offset = startByte; offset < endByte && offset + 1 < bytes.size(); offset += 2)
        samples.append(float(qFromLittleEndian<qint16>(bytes.constData() + offset)) / 32768.0f);
    return samples;
}

std::optional<QVector<float>> WavDecoder::decode(const QString &path, Error *error)
{
    QFile file(path);
    if (!openForReading(file, error))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got, so only the file's error state tells a broken read from a
    // complete one.
    if (file.error() != QFileDevice::NoError) {
        setError(error, Error::Kind::ReadFailed, file.errorString());
        return std::nullopt;
    }
    const std::optional<Header> header = parseHeader(bytes, error);
    if (!header)
        return std::nullopt;
    // The size fields are not trusted: a file whose writer never finalized still decodes in full.
    return extractSamples(bytes, header->headerSize, bytes.size());
}

std::optional<WavDecoder::Header> WavDecoder::inspect(const QString &path, qint64 *availableSamples, Error *error)
{
    QFile file(path);
    if (!openForReading(file, error))
        return std::nullopt;
    const qint64 fileSize = file.size();
    auto read = [&file](qint64 offset, qint64 length) {
        // A failed seek yields no bytes, which parse handles like a short read.
        return file.seek(offset) ? file.read(length) : QByteArray();
    };
    const std::optional<Header> header = parse(fileSize, read, error);
    if (header && availableSamples)
        *availableSamples = std::max<qint64>(0, (fileSize - header->headerSize) / 2);
    return header;
}

std::optional<QVector<float>> WavDecoder::decodeRange(const QString &path, qint64 first, qint64 count, Error *error)
{
    qint64 available = 0;
    const std::optional<Header> header = inspect(path, &available, error);
    if (!header)
        return std::nullopt;
    // The start is limited first because the limit on count depends on it. With 1000 samples
    // available, first 900 and count 300 yield 100 samples; first 1200 yields an empty result, not
    // an error.
    first = std::clamp<qint64>(first, 0, available);
    count = std::clamp<qint64>(count, 0, available - first);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(header->headerSize + first * 2)) {
        setError(error, Error::Kind::ReadFailed, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.read(count * 2);
    // The range was already limited to what the file held, so a short read means a failure or a
    // file that shrank since inspect; returning fewer samples would hide that.
    if (bytes.size() != count * 2) {
        setError(error, Error::Kind::ReadFailed, file.errorString());
        return std::nullopt;
    }
    return extractSamples(bytes, 0, bytes.size());
}
