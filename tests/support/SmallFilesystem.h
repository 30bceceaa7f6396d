#pragma once

#include <QString>
#include <QTemporaryDir>

/**
 * @brief A real filesystem of a few hundred kilobytes (a tmpfs mounted at a temporary folder), to be
 * filled up or made read-only under a writer: the failures a full or read-only disk gives, from the
 * kernel itself. Mounting needs root (CI runs the tests as root); without it isMounted() is false
 * and error() says why, so that the test fails with that reason rather than skip unseen.
 * Unmounted (and its contents gone) when it is destroyed.
 */
class SmallFilesystem
{
public:
    /** @brief Mounts a filesystem of @p sizeBytes (rounded up to whole pages). */
    explicit SmallFilesystem(qint64 sizeBytes = 512 * 1024);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] const QString &error() const { return m_error; }
    /** @brief The mount point (empty and writable by the owner only). */
    [[nodiscard]] QString path() const { return m_dir.path(); }

    /** @brief Takes every free byte with a filler file, so the next write of data fails with ENOSPC. */
    bool fill();
    /** @brief Removes the filler again. */
    bool release();
    /** @brief Remounts read-only (true) or read-write (false): every write fails with EROFS. */
    bool setReadOnly(bool readOnly);
    /** @brief Free bytes as the filesystem reports them. */
    [[nodiscard]] qint64 freeBytes() const;

private:
    QTemporaryDir m_dir;
    qint64 m_size;
    bool m_mounted = false;
    QString m_error;
};
