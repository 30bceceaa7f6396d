#pragma once

#include "SharedInstance.h"

#include "SecretStore.h"

#include <QFuture>
#include <QString>

#include <optional>

/** @brief A failed store: the keyring's error code. */
struct KeychainError
{
    int status = 0;
    /** @brief "Failed to store in Keychain: " followed by the code in decimal. */
    [[nodiscard]] QString description() const;
};

/**
 * @brief Small secret strings of Quilm (the Google tokens) in the desktop's Secret Service, one
 * item per key under the service "com.quilm.app". Values are never logged.
 *
 * Calls are made on the GUI thread and are served one at a time in call order; each answers
 * through a future that finishes on the GUI thread.
 */
class KeychainManager : public SharedInstance<KeychainManager>
{
public:
    /** @brief Items under @p service (tests may use another service name). */
    explicit KeychainManager(const QString &service);


    [[nodiscard]] QString service() const { return m_store.service(); }

    /** @brief Stores @p value under @p key, replacing an existing item; the error on failure. */
    QFuture<std::optional<KeychainError>> store(const QString &value, const QString &key);
    /** @brief The value under @p key; none when missing or unreadable. */
    QFuture<std::optional<QString>> retrieve(const QString &key);
    /** @brief Removes the item under @p key; a missing item is not an error, failures are logged. */
    QFuture<void> remove(const QString &key);
    /** @brief Whether retrieve() finds a value. */
    QFuture<bool> exists(const QString &key);

private:
    SecretStore m_store;

private:
    friend class SharedInstance<KeychainManager>;
    static KeychainManager *makeShared();
};
