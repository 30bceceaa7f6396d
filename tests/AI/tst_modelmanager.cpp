/*
 * Drives ModelManager against a real llama-server process with a small GGUF model. Every test gets
 * a fresh server and manager from init(), and cleanup() stops the process and checks that it has
 * left /proc. The manager reads the model path and the suggestions switch through callbacks onto
 * the test's members, so a test changes its conditions by assigning to them. Process ids tell
 * whether a call reused, replaced or never started the server, and provider addresses tell whether
 * the cached provider was kept.
 */
#include "LlamaServerManager.h"
#include "LoopbackHttp.h"
#include "TestSupport.h"
#include "ModelManager.h"

#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

// The model manager hands out one provider for the real server, starts it once, reloads after
// repeated failures and stops it at the end.
class TstModelManager : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LlamaServerManager> m_server;
    // Holds a raw pointer to m_server, so it must be destroyed first; cleanup() and the reverse
    // order of member destruction both see to that.
    std::unique_ptr<ModelManager> m_manager;
    // Empty stands for no downloaded model.
    std::optional<QString> m_modelPath;
    bool m_suggestions = true;

    static ModelManager::ProviderResult await(QFuture<ModelManager::ProviderResult> future)
    {
        // On failure QTRY_VERIFY leaves the enclosing function with a plain return, which does not
        // compile in one that returns a value; the lambda gives it a void function to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 90000); }();
        return future.result();
    }

private slots:
    void init()
    {
        m_server = std::make_unique<LlamaServerManager>();
        m_server->setServerProgram(QStringLiteral(QUILM_LLAMA_SERVER));
        const int base = TestSupport::freePortBase();
        m_server->setPortRange(base, base + 9);
        // a small context ends the tiny model's random text early
        m_server->setContextSize(96);
        m_server->setThreads(1);
        m_manager = std::make_unique<ModelManager>();
        m_manager->setServer(m_server.get());
        m_modelPath = QStringLiteral(QUILM_TEST_GGUF);
        m_suggestions = true;
        // Both sources capture this rather than a copy, so a new value takes effect the next time
        // the manager asks.
        m_manager->setModelPathSource([this] { return m_modelPath; });
        m_manager->setSuggestionsEnabledSource([this] { return m_suggestions; });
    }

    void cleanup()
    {
        // Read before the manager's cleanup, after which serverPid() is 0. It is also 0 when the
        // test started no server, and then there is nothing to look for.
        const qint64 pid = m_server->serverPid();
        m_manager->cleanup().waitForFinished();
        m_manager.reset();
        m_server.reset();
        if (pid > 0)
            QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    void noModelFileMeansNotLoaded()
    {
        m_modelPath.reset();
        QTest::ignoreMessage(QtCriticalMsg, "ModelManager: No model downloaded");
        const ModelManager::ProviderResult result = await(m_manager->getProvider());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().message, QStringLiteral("LLM model not loaded"));
        // The missing file is noticed before any process is started.
        QCOMPARE(m_server->serverPid(), 0);
        // not stuck loading: the next call tries again
        m_modelPath = QStringLiteral(QUILM_TEST_GGUF);
        QVERIFY(await(m_manager->getProvider()).ok());
    }

    void oneStartAtATimeThenTheSameProvider()
    {
        // Both calls are made before either result is awaited, so the second arrives while the
        // first is still starting the server.
        auto first = m_manager->getProvider();
        auto second = m_manager->getProvider();
        const ModelManager::ProviderResult a = await(first);
        const ModelManager::ProviderResult b = await(second);
        // one caller started the server, the other was turned away at once
        QCOMPARE(int(a.ok()) + int(b.ok()), 1);
        const ModelManager::ProviderResult &failed = a.ok() ? b : a;
        QCOMPARE(failed.error().code, QStringLiteral("modelNotLoaded"));
        // Copies the shared pointer from whichever call succeeded; the test does not depend on
        // which one it was.
        const std::shared_ptr<LLMProvider> provider = a.ok() ? *a : *b;

        const ModelManager::ProviderResult again = await(m_manager->getProvider());
        QVERIFY(again.ok());
        // Comparing addresses shows that the same object is handed out, not just an equal one.
        QCOMPARE(again->get(), provider.get());

        auto answer = provider->generateChat(QStringLiteral("Be brief."), QStringLiteral("Hello"), 40);
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 60000);
        QVERIFY2(answer.result().ok(), qPrintable(answer.result().ok() ? QString() : answer.result().error().message));
    }

    void threeFailuresReload()
    {
        const ModelManager::ProviderResult first = await(m_manager->getProvider());
        QVERIFY(first.ok());
        const qint64 firstPid = m_server->serverPid();

        // a success between failures starts the count again
        m_manager->reportFailure();
        m_manager->reportFailure();
        m_manager->reportSuccess();
        m_manager->reportFailure();
        // Failure, failure, success, failure leaves 1 and not 3, so the next getProvider() keeps
        // both the provider and the process.
        QCOMPARE(m_manager->consecutiveFailures(), 1);
        QCOMPARE(await(m_manager->getProvider())->get(), first->get());
        QCOMPARE(m_server->serverPid(), firstPid);

        // Three more take the count from 1 to 4, past the limit, so the reload must not depend on
        // hitting exactly three.
        m_manager->reportFailure();
        m_manager->reportFailure();
        m_manager->reportFailure();
        QTest::ignoreMessage(QtCriticalMsg, "ModelManager: 4 consecutive failures, reloading");
        const ModelManager::ProviderResult reloaded = await(m_manager->getProvider());
        QVERIFY(reloaded.ok());
        // first still owns the old provider, so its address cannot have been reused and the
        // comparison is meaningful.
        QVERIFY(reloaded->get() != first->get());
        QVERIFY(m_server->serverPid() != firstPid);
        // The entry in /proc disappears only once the process has ended and been reaped, so the
        // old server is not left beside the new one.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(firstPid)));
        QCOMPARE(m_manager->consecutiveFailures(), 0);
    }

    void staleProviderIsReplacedAfterACrash()
    {
        const ModelManager::ProviderResult first = await(m_manager->getProvider());
        QVERIFY(first.ok());
        const qint64 pid = m_server->serverPid();
        // Saved before the kill, so that the polling below stays on the old server's port whatever
        // the supervisor does in the meantime.
        const QUrl health = m_server->baseURL().resolved(QUrl(QStringLiteral("/health")));
        ::kill(pid_t(pid), SIGKILL);
        // The next start comes as soon as the port refuses: the process may then still have
        // threads exiting and not be reapable yet, and a start must not take it for a running server.
        QTRY_VERIFY(!LoopbackHttp::request("GET", health, {}, {}, 500).transportOk);
        const ModelManager::ProviderResult next = await(m_manager->getProvider());
        QVERIFY(next.ok());
        QVERIFY(m_server->isHealthy());
        // A healthy answer alone could come from the old process; the new pid rules that out.
        QVERIFY(m_server->serverPid() != pid);
        // whichever provider came back, it reaches the new server
        auto answer = (*next)->generateChat(QString(), QStringLiteral("Hi"), 20);
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 60000);
        QVERIFY(answer.result().ok());
    }

    void preloadFollowsTheSuggestionsSwitch()
    {
        m_suggestions = false;
        QTest::ignoreMessage(QtInfoMsg, "ModelManager: Suggestions disabled, skipping preload");
        m_manager->preload().waitForFinished();
        // A skipped preload still finishes its future, and no process has been started.
        QCOMPARE(m_server->serverPid(), 0);

        m_suggestions = true;
        // Preloading alone must bring the server up, without a call to getProvider().
        auto preload = m_manager->preload();
        QTRY_VERIFY_WITH_TIMEOUT(preload.isFinished(), 60000);
        QVERIFY(m_server->isHealthy());

        // The fixture's cleanup() calls this again afterwards, so stopping has to work with no
        // server running as well.
        auto done = m_manager->cleanup();
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 20000);
        QCOMPARE(m_server->serverPid(), 0);
    }
};

// The test needs an event loop for its futures and processes but no GUI.
QTEST_GUILESS_MAIN(TstModelManager)
#include "tst_modelmanager.moc"
