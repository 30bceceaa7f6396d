#include "ServiceRegistry.h"

namespace {

// Singletons live apart from any registry, process-wide, one per key.
struct SingletonStore
{
    std::recursive_mutex mutex;
    QHash<QString, void *> instances;
};

SingletonStore &singletonStore()
{
    static SingletonStore store;
    return store;
}

} // namespace

void ServiceRegistry::reset()
{
    std::lock_guard lock(m_managerMutex);
    m_scopes.clear();
}

ServiceRegistry::Scope ServiceRegistry::scope(const QString &key) const
{
    std::lock_guard lock(m_managerMutex);
    return m_scopes.value(key, Scope::Unique);
}

void ServiceRegistry::setScope(const QString &key, Scope scope)
{
    std::lock_guard lock(m_managerMutex);
    m_scopes.insert(key, scope);
}

void *ServiceRegistry::keptInstance(const QString &key, const std::function<void *()> &create)
{
    SingletonStore &store = singletonStore();
    // Recursive: a factory may itself resolve another key.
    std::lock_guard lock(store.mutex);
    auto it = store.instances.constFind(key);
    if (it != store.instances.constEnd())
        return it.value();
    void *instance = create();
    store.instances.insert(key, instance);
    return instance;
}
