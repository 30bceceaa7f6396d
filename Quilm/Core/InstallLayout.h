#pragma once

#include <QString>

/**
 * @brief Where the files shipped with Quilm lie, relative to the quilm executable, so the same
 * program runs from its build folder and from any installation prefix:
 *   <prefix>/bin/quilm
 *   <prefix>/lib/quilm/     helper programs and loadable modules (llama-server, vec0.so); never on PATH
 *   <prefix>/share/quilm/   data read at run time (models/ggml-silero-v5.bin)
 * The build folder has the same layout. No path of the build is compiled in.
 */
class InstallLayout
{
public:
    InstallLayout() = delete;

    /** @brief The folder of the running executable (also before the application object exists). */
    [[nodiscard]] static QString executableFolder();
    /** @brief The package's private folder of helper programs and modules: "<prefix>/lib/quilm". */
    [[nodiscard]] static QString privateFolder();
    /** @brief The package's data folder: "<prefix>/share/quilm". */
    [[nodiscard]] static QString dataFolder();
    /** @brief @p name in privateFolder(). */
    [[nodiscard]] static QString privateFile(const QString &name);
    /** @brief @p relativePath in dataFolder(). */
    [[nodiscard]] static QString dataFile(const QString &relativePath);
};
