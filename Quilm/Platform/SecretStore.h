#pragma once

#include <QFuture>
#include <QString>

/**
 * @brief Small secrets in the desktop's Secret Service (gnome-keyring, KWallet) through
 * QtKeychain, one item per (service, key). Never falls back to a plain file.
 *
 * Create and call on a thread with an event loop (the GUI thread): each call returns a future
 * that finishes on that thread once the keyring has answered. QtKeychain runs its jobs one at a
 * time in the order they were started, so a write followed by a read sees the write.
 */
class SecretStore
{
public:
    enum class Status {
        Ok,
        NotFound,   ///< no item for the key (read and remove only)
        Failed,     ///< the keyring refused or is unavailable; see code and message
    };

    struct Reply
    {
        Status status = Status::Failed;
        /** @brief The secret, for a successful read only. */
        QString value;
        /** @brief QtKeychain's error code (0 on success). */
        int code = 0;
        /** @brief The keyring's own error text; never contains the secret. */
        QString message;
    };

    explicit SecretStore(const QString &service);

    [[nodiscard]] QString service() const { return m_service; }

    /** @brief Stores @p value under @p key, replacing an item that already exists. */
    [[nodiscard]] QFuture<Reply> write(const QString &key, const QString &value) const;
    [[nodiscard]] QFuture<Reply> read(const QString &key) const;
    /** @brief Removes the item; a missing item answers NotFound. */
    [[nodiscard]] QFuture<Reply> remove(const QString &key) const;

private:
    QString m_service;
};
