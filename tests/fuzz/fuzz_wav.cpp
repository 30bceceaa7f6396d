// The WAV decoder on any bytes: the header walk must end, offsets must stay inside the bytes.
#include "WavDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto header = WavDecoder::parseHeader(bytes)) {
        const QVector<float> samples = WavDecoder::extractSamples(bytes, header->headerSize, bytes.size());
        for (float v : samples) {
            if (!(v >= -1.0f && v <= 1.0f))
                __builtin_trap();
        }
    }
    // Arbitrary ranges, as a reader of windows asks for them.
    if (size >= 2)
        (void)WavDecoder::extractSamples(bytes, qint64(data[0]) - 8, qint64(data[1]) * 3);
    return 0;
}
