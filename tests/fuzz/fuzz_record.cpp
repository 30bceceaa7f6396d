// A record's "metadata.json" on any bytes: reading fails cleanly or gives a record that writes
// back to a form reading accepts again, unchanged.
#include "VoiceRecord.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    QStringList warnings;
    const std::optional<VoiceRecord> record = VoiceRecord::fromJsonBytes(bytes, &error, &warnings);
    if (!record)
        return 0;
    (void)record->previewText();
    (void)record->formattedDuration();
    (void)record->formattedFileSize();
    const QByteArray written = record->toJsonBytes();
    const std::optional<VoiceRecord> again = VoiceRecord::fromJsonBytes(written, &error);
    if (!again || again->toJsonBytes() != written)
        __builtin_trap();
    return 0;
}
