/*
 * Maps each SecretStore reply to what callers need: an optional error from a store, an optional
 * value from a read, and completion alone from a removal. Every operation passes the key to the
 * store and attaches a continuation that interprets the reply's status and logs failures by key,
 * code and message. The secret itself is kept out of the log.
 */
#include "KeychainManager.h"

#include "BundleInfo.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcKeychain, "com.quilm.app.Keychain", QtInfoMsg)

using Reply = SecretStore::Reply;
using Status = SecretStore::Status;

QString KeychainError::description() const
{
    return QStringLiteral("Failed to store in Keychain: %1").arg(status);
}

KeychainManager::KeychainManager(const QString &service)
    : m_store(service)
{
}

QFuture<std::optional<KeychainError>> KeychainManager::store(const QString &value, const QString &key)
{
    // The key is captured by value because the continuation can run after the caller's string is
    // gone.
    return m_store.write(key, value).then([key](const Reply &reply) -> std::optional<KeychainError> {
        if (reply.status == Status::Ok) {
            qCDebug(lcKeychain).noquote() << QStringLiteral("Stored value for key '%1' in Keychain").arg(key);
            return std::nullopt;
        }
        // Every status other than Ok is an error here, whereas retrieve() and remove() report only
        // Failed.
        qCWarning(lcKeychain).noquote()
            << QStringLiteral("❌ Keychain store failed for '%1': %2 (%3)").arg(key).arg(reply.code).arg(reply.message);
        return KeychainError {reply.code};
    });
}

QFuture<std::optional<QString>> KeychainManager::retrieve(const QString &key)
{
    return m_store.read(key).then([key](const Reply &reply) -> std::optional<QString> {
        if (reply.status == Status::Ok)
            return reply.value;
        if (reply.status == Status::Failed) {
            qCWarning(lcKeychain).noquote()
                << QStringLiteral("❌ Keychain retrieve failed for '%1': %2 (%3)").arg(key).arg(reply.code).arg(reply.message);
        }
        // Callers get the same empty result for a missing item and a failed read; only the log
        // tells them apart.
        return std::nullopt;
    });
}

QFuture<void> KeychainManager::remove(const QString &key)
{
    return m_store.remove(key).then([key](const Reply &reply) {
        if (reply.status == Status::Failed) {
            qCWarning(lcKeychain).noquote()
                << QStringLiteral("❌ Keychain delete failed for '%1': %2 (%3)").arg(key).arg(reply.code).arg(reply.message);
        }
    });
}

QFuture<bool> KeychainManager::exists(const QString &key)
{
    // This performs a full read, so a failed read also gives false and is logged by retrieve().
    return retrieve(key).then([](const std::optional<QString> &value) { return value.has_value(); });
}

KeychainManager *KeychainManager::makeShared()
{
    return new KeychainManager(QString::fromLatin1(BundleInfo::bundleIdentifier));
}
