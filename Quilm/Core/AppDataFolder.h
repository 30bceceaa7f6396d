#pragma once

#include <QString>

/**
 * @brief The application data folder: where every store of Quilm keeps its files
 * (normally ~/.local/share/Quilm).
 */
class AppDataFolder
{
public:
    AppDataFolder() = delete;

    /**
     * @brief The folder's path, worked out anew on every call. Creates nothing; each store makes
     * the folders it needs. Without a data location from the system the home folder's
     * ".local/share/Quilm" is used and an error line is logged.
     */
    [[nodiscard]] static QString quilmApplicationSupport();

    /** @brief Which files directorySize() counts. */
    enum class HiddenFiles { Skipped, Counted };

    /**
     * @brief Logical size in bytes of every file below @p path. By default hidden files and
     * everything inside hidden folders are skipped. 0 for a missing or unreadable folder.
     */
    [[nodiscard]] static qint64 directorySize(const QString &path, HiddenFiles hidden = HiddenFiles::Skipped);
};
