#pragma once

#include <QJSEngine>
#include <QtQml/qqml.h>
#include <atomic>

/**
 * @brief The process-wide instance of a service, reached as @c T::shared().
 *
 * A service derives from SharedInstance<T> and gets:
 * - shared(): the instance a test installed with setShared(), otherwise the standard one, made on
 *   first use and kept until the process ends (never destroyed, so no exit-order surprises);
 * - setShared(): lets a test swap in its own instance, and nullptr return to the standard one;
 * - qmlInstance(): the shared instance handed to QML, owned by C++.
 *
 * The standard instance is @c new T unless T declares its own `static T *makeShared()` (private,
 * with `friend class SharedInstance<T>`), for a service built from other services or an abstract
 * layer whose standard instance is a subclass. Making it must be cheap and start no work.
 *
 * QML must never build a singleton itself: Qt 6.4 constructs a default-constructible QML_SINGLETON
 * with @c new instead of calling create(), which gives QML a second, idle copy. So a service that
 * QML sees is registered through a small foreign wrapper next to it:
 * @code
 * struct FooQml {
 *     Q_GADGET
 *     QML_FOREIGN(Foo)
 *     QML_NAMED_ELEMENT(Foo)
 *     QML_SINGLETON
 * public:
 *     static Foo *create(QQmlEngine *, QJSEngine *) { return Foo::qmlInstance(); }
 * };
 * @endcode
 */
template<typename T>
class SharedInstance
{
public:
    /** @brief The installed instance, otherwise the standard one. Safe from any thread. */
    static T &shared()
    {
        if (T *installed = slot().load(std::memory_order_acquire))
            return *installed;
        static T *const standard = T::makeShared();
        return *standard;
    }

    /** @brief Installs @p instance as the shared one (tests); nullptr returns to the standard one. */
    static void setShared(T *instance) { slot().store(instance, std::memory_order_release); }

    /** @brief The shared instance for QML's singleton factory, with C++ ownership. */
    static T *qmlInstance()
    {
        T *instance = &shared();
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }

protected:
    SharedInstance() = default;
    static T *makeShared() { return new T; }

private:
    static std::atomic<T *> &slot()
    {
        static std::atomic<T *> installed{nullptr};
        return installed;
    }
};
