// "settings.json" on any bytes, read as the application reads it at start: damage is kept aside,
// never a crash, and whatever is read can be written and read again.
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            __builtin_trap();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    SettingsManager settings(path);
    (void)settings.selectedModelId();
    (void)settings.selectedSuggestionTypesList();
    (void)settings.selectedCalendarIdsList();
    settings.setRagAutoIndex(!settings.ragAutoIndex());
    SettingsManager reread(path);
    if (reread.ragAutoIndex() != settings.ragAutoIndex())
        __builtin_trap();
    return 0;
}
