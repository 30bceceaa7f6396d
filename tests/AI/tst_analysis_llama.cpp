#include "AnalysisGenerator.h"
#include "TestSupport.h"
#include "FileStorageManager.h"
#include "LlamaServerManager.h"
#include "Installed.h"
#include "ModelManager.h"
#include "RAGRetrieving.h"
#include "RecordsRepository.h"
#include "TextUnits.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/** Retrieval that answers one fixed block. */
class BlockRetriever : public RAGRetrieving
{
public:
    explicit BlockRetriever(QString block) : m_block(std::move(block)) {}
    Result<QString> retrieveAndFormat(const QString &, int, const std::optional<QString> &, const std::optional<QString> &) override
    {
        return m_block;
    }

private:
    QString m_block;
};

} // namespace

// One analysis end to end as the record page makes it: a pending item saved, the real llama-server
// with the tiny random model answering, the text stored in the record on disk and read back.
class TstAnalysisLlama : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LlamaServerManager> m_server;
    std::unique_ptr<ModelManager> m_manager;
    std::unique_ptr<AnalysisGenerator> m_generator;
    std::optional<QString> m_modelPath;

    Result<QString> await(QFuture<Result<QString>> future)
    {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 180000); }();
        return future.isFinished() ? future.result() : Result<QString>(Error{Error::Kind::Internal, "timeout", "timeout"});
    }

    /** What the record page does with the generator's result. */
    static void store(AnalysisItem &item, const Result<QString> &result)
    {
        if (result) {
            item.status = AnalysisStatus::success;
            item.content = *result;
        } else {
            item.status = AnalysisStatus::error;
            item.errorMessage = result.error().message;
        }
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<LlamaServerManager>();
        m_server->setServerProgram(QStringLiteral(QUILM_LLAMA_SERVER));
        const int base = TestSupport::freePortBase();
        m_server->setPortRange(base, base + 9);
        m_server->setThreads(1);
        m_manager = std::make_unique<ModelManager>();
        m_manager->setServer(m_server.get());
        m_manager->setSuggestionsEnabledSource([] { return false; });
        m_manager->setModelPathSource([this] { return m_modelPath; });
        m_generator = std::make_unique<AnalysisGenerator>();
        m_generator->setProviderSource([this] { return m_manager->getProvider(); });
        m_generator->setRagEnabledSource([] { return true; });
    }

    void cleanupTestCase()
    {
        const qint64 pid = m_server->serverPid();
        m_generator.reset();
        m_manager->cleanup().waitForFinished();
        if (pid > 0)
            QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    void analysisStoredInTheRecord()
    {
        FileStorageManager storage(m_dir.filePath(QStringLiteral("Quilm")));
        const QString id = QStringLiteral("rec_1700000000_ABCDEF12");
        RecordsRepository repo(&storage);
        QVERIFY(!storage.createRecordingDirectory(id).isEmpty());
        VoiceRecord record{.id = id,
                           .title = QStringLiteral("Planning"),
                           .createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                           .durationMs = 60000,
                           .fileSizeBytes = 1000,
                           .transcriptionBubbles = {
                               TranscriptionBubble(AudioSource::Microphone, QStringLiteral("Shall we ship on Friday?"), 0, 900, 0, 0),
                               TranscriptionBubble(AudioSource::Speaker, QStringLiteral("Yes, Friday works."), 1000, 1900, 0, 0)}};
        const QString transcript = QStringLiteral("[You]: Shall we ship on Friday?\n[They]: Yes, Friday works.");

        // No model installed: the failure is stored on the item, with the provider's words.
        m_modelPath.reset();
        QTest::ignoreMessage(QtCriticalMsg, "ModelManager: No model downloaded");
        AnalysisItem failed = AnalysisItem::pending(AnalysisType::metrics);
        store(failed, await(m_generator->generate(transcript, AnalysisType::metrics, QStringLiteral("en"), id, std::nullopt)));
        QCOMPARE(failed.status, AnalysisStatus::error);
        QCOMPARE(failed.errorMessage, QStringLiteral("LLM model not loaded"));

        // With the model: the pending item is on disk first, then the text replaces it.
        m_modelPath = QStringLiteral(QUILM_TEST_GGUF);
        AnalysisItem summary = AnalysisItem::pending(AnalysisType::summary);
        record.analyses = {failed, summary};
        QVERIFY(repo.saveRecord(record));
        const Result<QString> result =
            await(m_generator->generate(transcript, AnalysisType::summary, QStringLiteral("en"), id, std::nullopt));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));
        // random text, but cut to the summary's limit and cleaned at both ends
        QVERIFY(TextUnits::graphemeCount(*result) <= 1500);
        QCOMPARE(*result, result->trimmed());
        qInfo("answer of %lld characters", qlonglong(TextUnits::graphemeCount(*result)));
        store(record.analyses[1], result);
        QVERIFY(repo.saveRecord(record));

        RecordsRepository reloaded(&storage);
        const std::optional<VoiceRecord> back = reloaded.record(id);
        QVERIFY(back);
        QCOMPARE(back->analyses.size(), 2);
        QCOMPARE(back->analyses.at(0).status, AnalysisStatus::error);
        QCOMPARE(back->analyses.at(0).errorMessage, QStringLiteral("LLM model not loaded"));
        QCOMPARE(back->analyses.at(1).id, summary.id);
        QCOMPARE(back->analyses.at(1).status, AnalysisStatus::success);
        QCOMPARE(back->analyses.at(1).content, *result);
        QVERIFY(m_server->serverPid() > 0);
    }

    // A text without sentence ends came back from retrieval whole, and the transcript is long: the
    // request is sized for the context the server holds (the tiny model's 256 tokens), so the
    // analysis gets an answer where the server used to refuse it (HTTP 400, context exceeded).
    void hugePassageStillFitsTheModelsContext()
    {
        QString words;
        for (int i = 0; words.size() < 8'000'000; ++i)
            words += QStringLiteral("budget%1 ").arg(i % 1000);
        BlockRetriever retriever(QStringLiteral("RELEVANT PAST CONVERSATIONS:\n\n[1] Document \"Notes\":\n") + words);
        Installed<RAGRetrieving>::set(&retriever);
        QString transcript;
        for (int i = 0; transcript.size() < 20'000; ++i)
            transcript += QStringLiteral("[You]: Shall we ship release %1 on Friday?\n[They]: Yes, Friday works for us.\n").arg(i);
        m_modelPath = QStringLiteral(QUILM_TEST_GGUF);
        const Result<QString> result =
            await(m_generator->generate(transcript, AnalysisType::summary, QStringLiteral("en"), std::nullopt, std::nullopt));
        Installed<RAGRetrieving>::set(nullptr);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));
        QCOMPARE(m_server->endpoint().contextTokens, 256);
    }
};

QTEST_MAIN(TstAnalysisLlama)
#include "tst_analysis_llama.moc"
