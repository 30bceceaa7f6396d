/*
 * Checks that a name resolved as a singleton gives one object for the whole process: after a
 * repeated registration, a reset, the end of the registry itself and a race between threads. Each
 * test compares addresses and counts the factory's runs.
 */
#include "ServiceRegistry.h"

#include <QtConcurrent>
#include <QtTest>

namespace {

struct Counter
{
    int value = 0;
};

// Set to zero by each test before it resolves anything. Each test also needs a name of its own: an
// instance left by an earlier test would be returned without running the factory, and the count
// would stay 0.
int g_created = 0;

Counter &makeCounter()
{
    ++g_created;
    return *new Counter; // kept for the life of the process, as registry singletons are
}

} // namespace

class TstServiceRegistry : public QObject
{
    Q_OBJECT

private slots:
    void singletonRunsFactoryOnce()
    {
        ServiceRegistry registry;
        g_created = 0;
        auto reg = registry.registration<Counter>(QStringLiteral("once"), makeCounter);
        Counter &a = reg.singleton()();
        Counter &b = registry.registration<Counter>(QStringLiteral("once"), makeCounter).singleton()();
        QCOMPARE(&a, &b);
        QCOMPARE(g_created, 1);
    }

    void resetKeepsInstances()
    {
        ServiceRegistry registry;
        g_created = 0;
        Counter &before = registry.registration<Counter>(QStringLiteral("kept"), makeCounter).singleton()();
        registry.reset();
        // The reset forgets the scope chosen above, so the name reads as Unique again, yet the
        // instance survives.
        QCOMPARE(registry.scope(QStringLiteral("kept")), ServiceRegistry::Scope::Unique);
        Counter &after = registry.registration<Counter>(QStringLiteral("kept"), makeCounter).singleton()();
        QCOMPARE(&before, &after);
        QCOMPARE(g_created, 1);
    }

    void instancesOutliveTheRegistry()
    {
        g_created = 0;
        Counter *first = nullptr;
        {
            ServiceRegistry registry;
            first = &registry.registration<Counter>(QStringLiteral("process-wide"), makeCounter).singleton()();
        }
        ServiceRegistry other;
        QCOMPARE(&other.registration<Counter>(QStringLiteral("process-wide"), makeCounter).singleton()(), first);
        QCOMPARE(g_created, 1);
    }

    void concurrentFirstResolutionGivesOneInstance()
    {
        ServiceRegistry registry;
        g_created = 0;
        // Sixteen calls on the global thread pool; the values are ignored. blockingMapped returns
        // after the last call, so the captured registry and the count are used safely.
        const QList<int> runs(16, 0);
        const QList<Counter *> seen = QtConcurrent::blockingMapped(runs, [&registry](int) {
            return &registry.registration<Counter>(QStringLiteral("raced"), makeCounter).singleton()();
        });
        for (Counter *c : seen)
            QCOMPARE(c, seen.first());
        QCOMPARE(g_created, 1);
    }
};

QTEST_GUILESS_MAIN(TstServiceRegistry)
#include "tst_serviceregistry.moc"
