// The supervisor, the model manager and the title and analysis generators against the stand-in
// llama-server when it misbehaves as real ones do on a user's machine: it hangs, stops answering its
// health checks, answers in minutes instead of seconds, or fails its answers.
#include "AnalysisGenerator.h"
#include "LlamaServerManager.h"
#include "LlamaStandIn.h"
#include "ModelManager.h"
#include "TestSupport.h"
#include "TitleGenerator.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <csignal>

namespace {

// One bubble with text is enough to make a title request; its other fields keep their defaults.
const QList<TranscriptionBubble> bubbles()
{
    TranscriptionBubble bubble;
    bubble.text = QStringLiteral("Let us go through the budget for the next quarter");
    return {bubble};
}

bool processGone(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists,
    // so success here also means the process was reaped. The check for a positive pid matters
    // because kill() takes 0 and negative values as process groups.
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

} // namespace

class TstMisbehavingServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<LlamaStandIn> m_standIn;
    // The test keeps ownership and lends the raw pointer to the model managers, so they have to
    // let go of it before it is reset.
    std::unique_ptr<LlamaServerManager> m_server;

    /** The shared model manager (the generators' own) on the stand-in's supervisor. */
    void useSharedModelManager()
    {
        ModelManager::shared().setServer(m_server.get());
        const QString model = m_standIn->modelFile();
        ModelManager::shared().setModelPathSource([model] { return std::optional<QString>(model); });
        // The shared manager outlives each test and would carry its failure count along; reporting
        // a success sets the count back to 0, which the exact counts below depend on.
        ModelManager::shared().reportSuccess();
    }

private Q_SLOTS:
    void init()
    {
        m_standIn = std::make_unique<LlamaStandIn>();
        m_standIn->exportToProcess();
        m_server = std::make_unique<LlamaServerManager>();
        m_server->setServerProgram(LlamaStandIn::program());
        const int base = TestSupport::freePortBase();
        QVERIFY(base > 0);
        // The range covers ten ports, base to base + 9.
        m_server->setPortRange(base, base + 9);
        m_server->setStopGrace(1000);
    }

    void cleanup()
    {
        ModelManager::shared().cleanup().waitForFinished();
        ModelManager::shared().setServer(nullptr);
        m_server.reset();
        m_standIn.reset();
    }

    void unresponsiveServerIsReplaced_data()
    {
        QTest::addColumn<QString>("health");
        QTest::newRow("health checks never answered") << QStringLiteral("hang");
        QTest::newRow("health checks failed") << QStringLiteral("fail");
    }
    void unresponsiveServerIsReplaced()
    {
        QFETCH(QString, health);
        m_server->setMonitorInterval(200);
        // About seven monitor intervals of 200 fit into this limit, so a single missed check is
        // not yet a reason to restart.
        m_server->setUnresponsiveLimit(1500);
        QVERIFY(m_server->startServer(m_standIn->modelFile()).ok());
        // Kept to prove later that a different process answers and that this one is gone.
        const qint64 first = m_server->serverPid();
        QVERIFY(first > 0);

        // Alive but no longer answering: only a restart brings the model back.
        m_standIn->setBehaviour({{QStringLiteral("health"), health}});
        // At least two starts, not exactly two: the bad behaviour stays set until the next line
        // clears it, so a replacement may be restarted as well.
        QTRY_VERIFY2_WITH_TIMEOUT(m_standIn->starts().size() >= 2, qPrintable(m_standIn->log().join(QLatin1Char('\n'))), 60000);
        m_standIn->setBehaviour({});
        QTRY_VERIFY_WITH_TIMEOUT(m_server->isHealthy(), 30000);
        QVERIFY(m_server->serverPid() != first);
        QVERIFY(processGone(first));
        m_server->stopServer();
    }

    void failedTitlesAndAnalysesReloadTheModel()
    {
        useSharedModelManager();
        // Health checks keep working and only completions fail, so any restart must come from the
        // failure count, not from the supervisor's monitor.
        m_standIn->setBehaviour({{QStringLiteral("completion"), QStringLiteral("error")}});
        TitleGenerator titles;
        QCOMPARE(titles.generateTitle(bubbles(), QStringLiteral("en")), std::optional<QString>());
        // The generator reports to the shared manager itself; the test never calls
        // reportFailure().
        QCOMPARE(ModelManager::shared().consecutiveFailures(), 1);

        AnalysisGenerator analyses;
        analyses.setRagEnabledSource([] { return false; });
        QFuture<Result<QString>> analysis = analyses.generate(QStringLiteral("[You]: the budget"), AnalysisType::summary,
                                                              QStringLiteral("en"), std::nullopt, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(analysis.isFinished(), 30000);
        QVERIFY(!analysis.result());
        // Titles and analyses add to the same counter: title 1, analysis 2, second title 3.
        QCOMPARE(ModelManager::shared().consecutiveFailures(), 2);
        QCOMPARE(titles.generateTitle(bubbles(), QStringLiteral("en")), std::optional<QString>());
        QCOMPARE(ModelManager::shared().consecutiveFailures(), 3);

        // The next request reloads the server; its answer counts as a success again.
        m_standIn->setBehaviour({{QStringLiteral("content"), QStringLiteral("Budget Review")}});
        // Three failures alone restart nothing. The count is acted on when the next request asks
        // for a provider, so the starts go from 1 to 2 only across the following call.
        QCOMPARE(m_standIn->starts().size(), 1);
        QCOMPARE(titles.generateTitle(bubbles(), QStringLiteral("en")), std::optional<QString>(QStringLiteral("Budget Review")));
        QCOMPARE(m_standIn->starts().size(), 2);
        QCOMPARE(ModelManager::shared().consecutiveFailures(), 0);
    }

    void slowTitleGivesWayToTheFallback()
    {
        useSharedModelManager();
        // The answer comes long after the deadline: the save does not wait for it.
        m_standIn->setBehaviour({{QStringLiteral("answerMs"), 30000}, {QStringLiteral("content"), QStringLiteral("Late Title")}});
        // The server is brought up first, so that the title's deadline is spent on waiting for the
        // answer and not on loading the model.
        QFuture<ModelManager::ProviderResult> ready = ModelManager::shared().getProvider();
        QTRY_VERIFY_WITH_TIMEOUT(ready.isFinished(), 30000);
        QVERIFY(ready.result());
        TitleGenerator titles;
        titles.setDeadline(2000);
        // Must be registered before the call, and the test fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no title within")));
        QCOMPARE(titles.generateTitle(bubbles(), QStringLiteral("en")), std::optional<QString>());
        // Shows that the request did reach the server, so the empty title comes from the deadline
        // and not from a request that was never sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->count(QStringLiteral("completion answer")), 1, 10000);
    }

    void quitEndsTheTitleWaitAtOnce()
    {
        useSharedModelManager();
        m_standIn->setBehaviour({{QStringLiteral("completion"), QStringLiteral("hang")}});
        TitleGenerator titles;
        // Ten minutes, far beyond the 20 seconds allowed below, so only stop() can end the wait in
        // time.
        titles.setDeadline(10 * 60 * 1000);
        // generateTitle() blocks its caller, so it runs on a pool thread and leaves this one free
        // to call stop().
        QFuture<std::optional<QString>> title = QtConcurrent::run([&titles] { return titles.generateTitle(bubbles(), QStringLiteral("en")); });
        // Waiting for the hang to be logged makes sure that stop() interrupts a request in flight
        // rather than one not yet sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->count(QStringLiteral("completion hang")), 1, 30000);
        QVERIFY(!title.isFinished());
        titles.stop();
        QTRY_VERIFY_WITH_TIMEOUT(title.isFinished(), 20000);
        QCOMPARE(title.result(), std::optional<QString>());
        // later saves do not ask the model at all
        QCOMPARE(titles.generateTitle(bubbles(), QStringLiteral("en")), std::optional<QString>());
        // Still the one request from before: stop() is lasting, and the second call returned
        // without contacting the server.
        QCOMPARE(m_standIn->count(QStringLiteral("completion hang")), 1);
    }

    void noServerStartsOnceQuitHasBegun()
    {
        // A manager of its own, because shutDown() is final: the shared one would go on refusing
        // providers in later tests.
        ModelManager models;
        models.setServer(m_server.get());
        const QString model = m_standIn->modelFile();
        models.setModelPathSource([model] { return std::optional<QString>(model); });
        // A model that loads for minutes, as a large one on a slow disk does.
        m_standIn->setBehaviour({{QStringLiteral("loadMs"), 10 * 60 * 1000}});
        QFuture<ModelManager::ProviderResult> loading = models.getProvider();
        // Quit has to arrive in the middle of loading, so the test waits until the process has
        // really been started.
        QTRY_COMPARE_WITH_TIMEOUT(m_standIn->starts().size(), 1, 30000);
        const qint64 pid = m_standIn->starts().first();

        QFuture<void> quit = models.shutDown();
        // The pending getProvider() must finish too, with an error, instead of being left waiting
        // for a model that will not load.
        QTRY_VERIFY_WITH_TIMEOUT(quit.isFinished() && loading.isFinished(), 30000);
        QVERIFY(!loading.result());
        QVERIFY(processGone(pid));
        // Asked again (a title, a suggestion, an analysis): no server, an error at once.
        m_standIn->setBehaviour({});
        // The behaviour is back to normal, so a start would succeed if one were tried; the refusal
        // can only come from the manager.
        QFuture<ModelManager::ProviderResult> again = models.getProvider();
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 30000);
        QVERIFY(!again.result());
        QCOMPARE(m_standIn->starts().size(), 1);
        QCOMPARE(m_server->serverPid(), 0);
    }
};

// Nothing here needs a GUI, but the QTRY macros and the server processes need the event loop of a
// core application.
QTEST_GUILESS_MAIN(TstMisbehavingServer)
#include "tst_misbehavingserver.moc"
