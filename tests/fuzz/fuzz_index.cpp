// "records.json" on any bytes: reading fails cleanly or gives an index that writes back to a form
// reading accepts again, unchanged.
#include "RecordsIndex.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<RecordsIndex> index = RecordsIndex::fromJsonBytes(bytes, &error);
    if (!index)
        return 0;
    const QByteArray written = index->toJsonBytes();
    const std::optional<RecordsIndex> again = RecordsIndex::fromJsonBytes(written, &error);
    if (!again || again->toJsonBytes() != written)
        __builtin_trap();
    return 0;
}
