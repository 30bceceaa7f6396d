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

    /**
     * @brief Makes @p path a folder only its owner can enter (0700): created so when missing (its
     * missing parents are created as usual), tightened when it exists with access for others. False
     * when it cannot be created or its mode cannot be set.
     */
    static bool makePrivate(const QString &path);

    /**
     * @brief Why the process cannot keep its data in @p path: it is no folder, or the folder cannot
     * be listed, or no file can be made in it (another user's folder, a read-only disk). Empty when
     * it can, and when the folder does not exist yet. Writes nothing that stays.
     */
    [[nodiscard]] static QString accessProblem(const QString &path);

    /**
     * @brief Start-up: from now on every folder and file the process creates is private to the user
     * (umask 077), and Quilm's data, log and configuration folders are made private.
     */
    static void makeUserDataPrivate(const QString &configFolder);

    /** @brief Which files directorySize() counts. */
    enum class HiddenFiles { Skipped, Counted };

    /**
     * @brief Logical size in bytes of every file below @p path. By default hidden files and
     * everything inside hidden folders are skipped. 0 for a missing or unreadable folder.
     */
    [[nodiscard]] static qint64 directorySize(const QString &path, HiddenFiles hidden = HiddenFiles::Skipped);
};
