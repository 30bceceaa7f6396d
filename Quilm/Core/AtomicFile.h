#pragma once

#include "Result.h"

#include <QByteArray>
#include <QString>

/**
 * @brief Replaces a file only with one that was written completely. The bytes go to a temporary
 * file beside the target (created private to the user, mode 0600); every write, the flush and the
 * fsync are checked, and the temporary file is renamed over the target only when all succeeded.
 * On any failure the temporary file is removed and the old target stays as it was. A process end
 * through ProcessExit waits for a write() or a commit() under way.
 *
 * Unlike QSaveFile of Qt 6.4, a failed final flush (a full disk) is never reported as success.
 * @code
 * if (Result<void> written = AtomicFile::write(path, json); !written)
 *     return written.error();
 * @endcode
 */
class AtomicFile
{
public:
    /**
     * @brief ToDisk waits until the bytes are on the disk before the rename (for the user's data);
     * Cache leaves that to the system (for files that are only read while the process runs).
     */
    enum class Sync { ToDisk, Cache };

    explicit AtomicFile(QString path, Sync sync = Sync::ToDisk);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /** @brief Writes @p bytes as the whole new content of @p path in one step. */
    [[nodiscard]] static Result<void> write(const QString &path, const QByteArray &bytes, Sync sync = Sync::ToDisk);

    /** @brief Creates the temporary file; the target is untouched until commit(). */
    [[nodiscard]] Result<void> open();
    /** @brief Appends @p bytes; after a failure every later call fails and commit() cancels. */
    [[nodiscard]] Result<void> append(const QByteArray &bytes);
    /** @brief Syncs, closes and renames the temporary file over the target; cancels on failure. */
    [[nodiscard]] Result<void> commit();
    /** @brief Removes the temporary file and leaves the target as it was. */
    void cancel();

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] const QString &path() const { return m_path; }

private:
    Error fail(const QString &code, int errorNumber);

    QString m_path;
    Sync m_sync;
    QByteArray m_tempPath;
    int m_fd = -1;
    bool m_failed = false;
    Error m_error;
};
