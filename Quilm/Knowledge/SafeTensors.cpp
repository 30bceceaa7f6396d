/*
 * Reads tensors out of a memory-mapped safetensors file. open() maps the file, parses its JSON
 * header and checks each entry against the real file size; from then on a tensor is just a pointer
 * into the mapping, and no data has been copied. floats() returns a whole tensor as a converted
 * copy, while tensor() with toFloats() converts slices. The conversions rest on what open() has
 * verified.
 */
#include "SafeTensors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <cstring>

namespace {

Error loadError(const QString &code, const QString &message)
{
    return Error{Error::Kind::InvalidInput, code, message};
}

// Bytes per element; 0 marks a dtype this reader does not support. open() refuses such entries, so
// floats() can divide by this size.
qint64 dtypeSize(const QString &dtype)
{
    if (dtype == QLatin1String("F32"))
        return 4;
    if (dtype == QLatin1String("F16") || dtype == QLatin1String("BF16"))
        return 2;
    return 0;
}

// Widens an IEEE half to a float: the exponent bias goes from 15 to 127 and the 10-bit mantissa
// moves up 13 places to fill 23 bits. 0x3c00 (1.0) has exponent 15, which becomes 127, giving
// 0x3f800000.
float halfToFloat(quint16 h)
{
    const quint32 sign = quint32(h & 0x8000) << 16;
    quint32 exponent = (h >> 10) & 0x1f;
    quint32 mantissa = h & 0x3ff;
    quint32 bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // A half subnormal is a normal number as a float, so the mantissa is shifted until its
            // leading bit reaches 0x400. For 0x0001 that takes 10 shifts, the exponent drops from
            // 113 to 103, and the result is 2^-24.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
        }
    } else if (exponent == 0x1f) {
        // Infinity stays infinity, and a NaN stays a NaN because its nonzero mantissa is kept.
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

Result<std::unique_ptr<SafeTensorsFile>> SafeTensorsFile::open(const QString &path)
{
    std::unique_ptr<SafeTensorsFile> file(new SafeTensorsFile);
    file->m_file.setFileName(path);
    if (!file->m_file.open(QIODevice::ReadOnly))
        return Error{Error::Kind::NotFound, QStringLiteral("safetensors.open"),
                     QStringLiteral("Cannot open %1: %2").arg(path, file->m_file.errorString())};
    const qint64 size = file->m_file.size();
    if (size < 8)
        return loadError(QStringLiteral("safetensors.truncated"), QStringLiteral("%1 is too short").arg(path));
    file->m_map = file->m_file.map(0, size);
    if (!file->m_map)
        return Error{Error::Kind::Io, QStringLiteral("safetensors.map"),
                     QStringLiteral("Cannot map %1: %2").arg(path, file->m_file.errorString())};

    const quint64 headerLength = qFromLittleEndian<quint64>(file->m_map);
    // The length is compared with size - 8 instead of being added to 8 first, so a huge value
    // cannot wrap around and pass.
    if (headerLength == 0 || headerLength > quint64(size - 8) || headerLength > 100u * 1024 * 1024)
        return loadError(QStringLiteral("safetensors.header"), QStringLiteral("%1 has a damaged header").arg(path));
    QJsonParseError parseError;
    const QJsonDocument header = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char *>(file->m_map + 8), qsizetype(headerLength)), &parseError);
    if (parseError.error != QJsonParseError::NoError || !header.isObject())
        return loadError(QStringLiteral("safetensors.header"), QStringLiteral("%1 has a damaged header").arg(path));

    const qint64 dataStart = qint64(8 + headerLength);
    const qint64 dataSize = size - dataStart;
    const QJsonObject entries = header.object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.key() == QLatin1String("__metadata__"))
            continue;
        const QJsonObject entry = it.value().toObject();
        Tensor tensor;
        tensor.dtype = entry.value(QLatin1String("dtype")).toString();
        const QJsonArray shape = entry.value(QLatin1String("shape")).toArray();
        const QJsonArray offsets = entry.value(QLatin1String("data_offsets")).toArray();
        const qint64 elementSize = dtypeSize(tensor.dtype);
        qint64 elements = 1;
        bool valid = elementSize > 0 && offsets.size() == 2;
        for (const QJsonValue &dim : shape) {
            const qint64 d = dim.toInteger(-1);
            // Dividing the limit by d before multiplying keeps the product within 2^40, so neither
            // it nor the byte count overflows. A dimension of 0 gives an empty tensor; an empty
            // shape is a scalar with one element.
            if (d < 0 || (d > 0 && elements > (qint64(1) << 40) / d)) {
                valid = false;
                break;
            }
            elements *= d;
            tensor.shape.append(d);
        }
        const qint64 begin = offsets.at(0).toInteger(-1);
        const qint64 end = offsets.at(1).toInteger(-1);
        // Offsets count from the end of the header. A [2,3] F32 tensor must span exactly 2 * 3 * 4
        // = 24 bytes; a missing or non-numeric offset reads as -1 and fails here.
        valid = valid && begin >= 0 && end >= begin && end <= dataSize && end - begin == elements * elementSize;
        if (!valid)
            return loadError(QStringLiteral("safetensors.tensor"),
                             QStringLiteral("%1: tensor %2 has an unusable dtype, shape or range").arg(path, it.key()));
        tensor.data = file->m_map + dataStart + begin;
        tensor.bytes = end - begin;
        file->m_tensors.insert(it.key(), tensor);
    }
    return file;
}

Result<std::vector<float>> SafeTensorsFile::floats(const QString &name, const QList<qint64> &shape) const
{
    const auto it = m_tensors.constFind(name);
    if (it == m_tensors.constEnd())
        return loadError(QStringLiteral("safetensors.missing"), QStringLiteral("The checkpoint has no tensor %1").arg(name));
    const Tensor &t = *it;
    // Compared dimension by dimension: [1,768] is refused where [768] is wanted, though both hold
    // 768 elements.
    if (t.shape != shape) {
        QStringList want, got;
        for (qint64 d : shape)
            want << QString::number(d);
        for (qint64 d : t.shape)
            got << QString::number(d);
        return loadError(QStringLiteral("safetensors.shape"),
                         QStringLiteral("Tensor %1 has shape [%2], expected [%3]")
                             .arg(name, got.join(QLatin1Char(',')), want.join(QLatin1Char(','))));
    }
    std::vector<float> out(size_t(t.bytes / dtypeSize(t.dtype)));
    toFloats(t, 0, qint64(out.size()), out.data());
    return out;
}

const SafeTensorsFile::Tensor *SafeTensorsFile::tensor(const QString &name) const
{
    const auto it = m_tensors.constFind(name);
    return it == m_tensors.constEnd() ? nullptr : &*it;
}

// The range is not checked: first + count must stay within the tensor's elements. Any dtype other
// than F32 and F16 is read as BF16.
void SafeTensorsFile::toFloats(const Tensor &t, qint64 first, qint64 count, float *out)
{
    if (t.dtype == QLatin1String("F32")) {
        const uchar *src = t.data + 4 * first;
        for (qint64 i = 0; i < count; ++i)
            out[i] = qFromLittleEndian<float>(src + 4 * i);
    } else if (t.dtype == QLatin1String("F16")) {
        const uchar *src = t.data + 2 * first;
        for (qint64 i = 0; i < count; ++i)
            out[i] = halfToFloat(qFromLittleEndian<quint16>(src + 2 * i));
    } else {  // BF16: the upper half of an F32
        const uchar *src = t.data + 2 * first;
        for (qint64 i = 0; i < count; ++i) {
            const quint32 bits = quint32(qFromLittleEndian<quint16>(src + 2 * i)) << 16;
            std::memcpy(&out[i], &bits, 4);
        }
    }
}
