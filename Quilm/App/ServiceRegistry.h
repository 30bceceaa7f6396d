#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

/**
 * @brief A container of lazily created singletons: one instance per key, kept for the life of the
 * process. Registrations are built on demand from a key and a factory; a registration of singleton
 * scope runs its factory at most once per key. Resetting the registry forgets its scopes and
 * caches but never the kept instances, so a key keeps resolving to the instance it gave before.
 */
class ServiceRegistry
{
public:
    enum class Scope {
        Unique,
        Singleton,
    };

    template<typename T>
    class Registration
    {
    public:
        Registration(ServiceRegistry &registry, QString key, std::function<T &()> factory)
            : m_registry(registry)
            , m_key(std::move(key))
            , m_factory(std::move(factory))
        {
        }

        /** @brief Gives the registration singleton scope. */
        Registration &singleton()
        {
            m_registry.setScope(m_key, Scope::Singleton);
            return *this;
        }

        /** @brief Resolves the registration. */
        T &operator()() const
        {
            if (m_registry.scope(m_key) != Scope::Singleton)
                return m_factory();
            void *instance = m_registry.keptInstance(m_key, [this] { return static_cast<void *>(&m_factory()); });
            return *static_cast<T *>(instance);
        }

        [[nodiscard]] QString key() const { return m_key; }

    private:
        ServiceRegistry &m_registry;
        QString m_key;
        std::function<T &()> m_factory;
    };

    /** @brief Builds a registration of @p key resolved through @p factory. */
    template<typename T>
    Registration<T> registration(const QString &key, std::function<T &()> factory)
    {
        return Registration<T>(*this, key, std::move(factory));
    }

    /** @brief Forgets every scope setting and cached entry; kept singletons stay. */
    void reset();

    [[nodiscard]] Scope scope(const QString &key) const;

private:
    void setScope(const QString &key, Scope scope);
    void *keptInstance(const QString &key, const std::function<void *()> &create);

    mutable std::mutex m_managerMutex;
    QHash<QString, Scope> m_scopes;
};
