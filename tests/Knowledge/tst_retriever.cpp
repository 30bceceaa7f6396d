/*
 * Runs RAGRetriever against a real embedding model and a real vector store, then checks the
 * passages it returns and the prompt text built from them. A query is embedded, the nearest stored
 * passages are looked up, and their ids are matched with the lists of recordings and documents
 * that the fixture supplies through callbacks. Most retrieval tests store vectors made by shifting
 * the query's own vector, which fixes the order of nearness without depending on what the model
 * makes of a sentence. The model is loaded once and shared, while the store, the call counter and
 * the retriever are rebuilt before each test.
 */
#include "HubFake.h"
#include "AnalysisGenerator.h"
#include "EmbeddingService.h"
#include "Installed.h"
#include "RAGRetriever.h"
#include "TextUnits.h"
#include "RAGRetrieving.h"
#include "TranscriptChunk.h"
#include "VectorStore.h"

#include <QRegularExpression>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

namespace {

/** The real embedding service, counting the texts it is asked to embed. */
class CountingEmbeddings : public EmbeddingProviding
{
public:
    // Borrows the service, which must outlive this wrapper.
    explicit CountingEmbeddings(EmbeddingService *real) : m_real(real) {}
    Result<std::vector<float>> embed(const QString &text) override
    {
        // Counted before forwarding, so a failed embedding counts too. Batches and availability
        // checks pass through uncounted.
        ++calls;
        return m_real->embed(text);
    }
    Result<QList<std::vector<float>>> embedBatch(const QStringList &texts) override { return m_real->embedBatch(texts); }
    bool checkModelAvailable() override { return m_real->checkModelAvailable(); }
    bool isLoaded() const override { return m_real->isLoaded(); }
    std::atomic<int> calls{0};

private:
    EmbeddingService *m_real;
};

/** The knowledge base as the AI features reach it. */
class RetrieverForAnalyses : public RAGRetrieving
{
public:
    // Adapts the concrete retriever to the interface that AnalysisGenerator looks up; the
    // arguments pass through unchanged and the retriever stays owned by the fixture.
    explicit RetrieverForAnalyses(RAGRetriever *retriever) : m_retriever(retriever) {}
    Result<QString> retrieveAndFormat(const QString &query, int topK, const std::optional<QString> &language,
                                      const std::optional<QString> &exclude) override
    {
        return m_retriever->retrieveAndFormat(query, topK, language, exclude);
    }

private:
    RAGRetriever *m_retriever;
};

/** A language model that keeps the prompt it was given. */
class PromptKeeper : public LLMProvider
{
public:
    bool isReady() const override { return true; }
    // Both entry points end in generateChat(), so the prompt is kept whichever one the generator
    // uses.
    QFuture<Result<QString>> generate(const QString &prompt, int maxChars) override { return generateChat({}, prompt, maxChars); }
    QFuture<Result<QString>> generateChat(const QString &, const QString &prompt, int) override
    {
        userPrompt = prompt;  // read after the analysis finished
        // The future is already finished when returned, so the fixed answer adds no waiting of its
        // own to the analysis.
        return QtFuture::makeReadyFuture(Result<QString>(QStringLiteral("An analysis.")));
    }
    void cleanup() override {}
    QString userPrompt;
};

// Moves one coordinate, so the result lies at a Euclidean distance of |by| from the original,
// rounding aside. The vector is taken by value, which leaves the caller's query vector intact for
// the next call.
std::vector<float> shifted(std::vector<float> v, int axis, float by)
{
    v[size_t(axis)] += by;
    return v;
}

// The title matters to the tests, because a retrieved passage shows its recording's title and not
// its id.
VoiceRecord record(const QString &id, const QString &title)
{
    return VoiceRecord{.id = id, .title = title, .createdAt = QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC)};
}

// The defaults make an English passage by "speaker", which an English prompt block prints as
// "[They]"; "microphone" is printed as "[You]".
TranscriptChunk chunk(const QString &record, qint64 index, const QString &text, const QString &speaker = QStringLiteral("speaker"))
{
    return TranscriptChunk{record, index, text, speaker, 0, QStringLiteral("en")};
}

} // namespace

// Retrieval on the 768-wide generated checkpoint and a real vector store: threshold, exclusion of
// the current recording inside the search, order of relevance, document passages beside recordings,
// the query cache, the prompt block and the block in an analysis prompt.
class TstRetriever : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The members are declared in order of dependence and destroyed in reverse: the retriever goes
    // before the store and the embeddings it points to, and the temporary directory goes after the
    // database inside it is closed.
    std::unique_ptr<EmbeddingService> m_service;
    std::unique_ptr<CountingEmbeddings> m_embeddings;
    std::unique_ptr<VectorStore> m_store;
    std::unique_ptr<RAGRetriever> m_retriever;
    QList<VoiceRecord> m_records;
    QList<UserDocument> m_documents;
    // The retriever's clock. Tests move it by hand, so cache expiry is checked without real
    // waiting.
    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

    // Asks the service directly, past CountingEmbeddings, so preparing test vectors does not
    // disturb the call counts. It relies on initTestCase() having loaded the model.
    std::vector<float> vectorOf(const QString &text) { return *m_service->embed(text); }

private slots:
    void initTestCase()
    {
        // Redirects the standard writable locations to test directories, so it comes before the
        // service is created.
        QStandardPaths::setTestModeEnabled(true);
        m_service = std::make_unique<EmbeddingService>(QStringLiteral(QUILM_TINY_XLMR768_DIR), QStringLiteral("http://127.0.0.1:9"));
        // Loads the model here, once, so that the later tests neither wait for it nor meet the
        // "not ready" path.
        QVERIFY(m_service->checkModelAvailable());
    }

    // QtTest calls this before every test function and also before every row of a data-driven one.
    // The database file is named after the function, so rows of one function would share a file;
    // the data-driven tests here call the static formatForPrompt() and do not touch the store.
    void init()
    {
        m_store = std::make_unique<VectorStore>(m_dir.filePath(QStringLiteral("%1.db").arg(QTest::currentTestFunction())),
                                                QStringLiteral(QUILM_VEC0));
        QVERIFY(m_store->initialize().ok());
        m_embeddings = std::make_unique<CountingEmbeddings>(m_service.get());
        // The lists and the time are handed over as callbacks reading the members, so a test can
        // change m_documents or m_now after this point and the next retrieval sees it.
        m_retriever = std::make_unique<RAGRetriever>(m_embeddings.get(), m_store.get(), [this] { return m_records; },
                                                     [this] { return m_now; }, [this] { return m_documents; });
        // Passages whose record or document id is missing from these two lists stand for deleted
        // items; "current" is the recording the tests exclude.
        m_records = {record(QStringLiteral("r1"), QStringLiteral("Budget review")), record(QStringLiteral("r2"), QStringLiteral("Hiring")),
                     record(QStringLiteral("r3"), QStringLiteral("Roadmap")), record(QStringLiteral("current"), QStringLiteral("Today"))};
        m_documents = {UserDocument{.id = QStringLiteral("doc_1"), .title = QStringLiteral("Contract")}};
    }

    // The embedding model's first download does not hold up a retrieval (nor the suggestion or
    // analysis waiting on it): while the hub holds the model back the retrieval gives up after its
    // wait with "rag.modelNotReady" and the download goes on; a load that failed gives
    // "rag.modelLoadFailed" at once; a model that is ready in time is used.
    void retrievalDoesNotWaitForTheModelsDownload()
    {
        HubFake hub;
        QVERIFY(hub.listen());
        const QString repository = QStringLiteral("FacebookAI/xlm-roberta-base");
        const QStringList files{QStringLiteral("config.json"), QStringLiteral("sentencepiece.bpe.model"), QStringLiteral("model.safetensors")};
        // Sets what the hub answers from now on; a transfer already held back has to be broken off
        // separately with closeConnections(). In "hold" mode the two smaller files still arrive
        // whole, which is why one of them can later serve as proof that the download is moving.
        const auto serve = [&](const QString &how) {  // "hold" the weights half-way, "refuse" all, or "all"
            for (const QString &file : files) {
                QFile source(QStringLiteral(QUILM_TINY_XLMR768_DIR "/") + file);
                QVERIFY(source.open(QIODevice::ReadOnly));
                HubFake::File answer{source.readAll()};
                if (how == QLatin1String("hold") && file == QLatin1String("model.safetensors"))
                    answer.stallAfter = answer.body.size() / 2;
                if (how == QLatin1String("refuse"))
                    answer = {QByteArray("Entry not found"), 404};
                hub.setFile(HubFake::filePath(repository, file), answer);
            }
        };
        serve(QStringLiteral("hold"));
        QTemporaryDir folder;
        // A service of its own with an empty folder: the fixture's service already has its model
        // and would have nothing to download.
        EmbeddingService service(folder.path(), hub.baseUrl());
        RAGRetriever retriever(&service, m_store.get(), [this] { return m_records; }, [this] { return m_now; },
                               [this] { return m_documents; });
        // The hub answers on this thread: the retrieval runs on another, as the AI features run it.
        const auto retrieve = [&] {
            // Captures the locals by reference, which holds because the lambda below waits for the
            // result before returning.
            QFuture<Result<QString>> running = QtConcurrent::run(
                [&] { return retriever.retrieveAndFormat(QStringLiteral("budget"), 3, std::nullopt, std::nullopt); });
            // QVERIFY contains a plain "return;", which does not compile in a lambda that returns
            // a value, so it gets a void lambda of its own. qWaitFor() keeps this thread's event
            // loop turning; a blocking wait would stop the hub from answering.
            [&] { QVERIFY(QTest::qWaitFor([&] { return running.isFinished(); }, 60000)); }();
            return running.result();
        };
        // Whatever happens below, no load of the model outlives the service.
        const auto settle = qScopeGuard([&] {
            // The guard is declared after the hub, the service and the retriever, so it runs
            // before they are destroyed, also when a failed check returns early. Refusing first
            // and then cutting the connections ends a held transfer and keeps a repeated request
            // from being held again.
            serve(QStringLiteral("refuse"));
            hub.closeConnections();
            // Runs on a worker thread for the same reason as the retrievals: the hub needs this
            // thread's event loop to deliver its refusal.
            QFuture<bool> last = QtConcurrent::run([&] { return service.checkModelAvailable(); });
            (void)QTest::qWaitFor([&] { return last.isFinished(); }, 60000);
        });

        // Short on purpose: the weights are held half-way, so the model cannot become ready
        // however long the wait is.
        retriever.setModelWait(300);
        // Also an expectation: QtTest fails the test if the announced warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Embedding model not ready after")));
        const Result<QString> waiting = retrieve();
        QVERIFY(!waiting.ok());
        QCOMPARE(waiting.error().code, QStringLiteral("rag.modelNotReady"));
        // the download goes on behind it, until the hub holds the weights back
        QTRY_VERIFY_WITH_TIMEOUT(service.modelDownload().state().active
                                     && QFileInfo::exists(folder.filePath(QStringLiteral("sentencepiece.bpe.model"))),
                                 30000);

        // the hub now refuses the model and breaks the held transfer off: the load fails
        serve(QStringLiteral("refuse"));
        hub.closeConnections();
        // Waits until the failure is recorded, so that the next retrieval meets a failed load and
        // not one still running.
        QTRY_VERIFY_WITH_TIMEOUT(!service.modelDownload().state().failure.isEmpty(), 30000);
        // Long enough for the last step, where the model is downloaded and loaded within the wait.
        retriever.setModelWait(30000);
        const Result<QString> failed = retrieve();
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().code, QStringLiteral("rag.modelLoadFailed"));
        // The refusal is reported as an HTTP failure, not as a bad model file.
        QCOMPARE(service.modelDownload().state().failure, QStringLiteral("http"));

        // A failed load is not final: the same service and retriever must recover once the hub
        // delivers.
        serve(QStringLiteral("all"));
        const Result<QString> found = retrieve();
        // The description may be evaluated even when the check passes, so error() is asked for
        // only when there is one. The store is empty here; success means that the query could be
        // embedded and searched.
        QVERIFY2(found.ok(), found.ok() ? "" : qPrintable(found.error().message));
        QVERIFY(service.isLoaded());
    }

    void emptyStoreGivesNothing()
    {
        const Result<QString> block = m_retriever->retrieveAndFormat(QStringLiteral("budget"), 5, std::nullopt, std::nullopt);
        QVERIFY(block.ok());
        // Finding nothing is a success with empty text, without even a header, and not an error.
        QCOMPARE(*block, QString());
    }

    void similarityThresholdAndRelevanceOrder()
    {
        const QString query = QStringLiteral("What did we decide about the budget?");
        const std::vector<float> q = vectorOf(query);
        // Stored in the opposite of relevance order; 64.633 is where the similarity falls below 0.3.
        QVERIFY(m_store->insert(chunk(QStringLiteral("r2"), 0, QStringLiteral("far")), shifted(q, 3, 64.7f)).ok());
        // 64.6 lies just inside the limit of 64.633 and 64.7 just outside it, so the two rows
        // enclose the threshold closely.
        QVERIFY(m_store->insert(chunk(QStringLiteral("r1"), 0, QStringLiteral("edge")), shifted(q, 3, 64.6f)).ok());
        QVERIFY(m_store->insert(chunk(QStringLiteral("r3"), 0, QStringLiteral("exact"), QStringLiteral("microphone")), q).ok());
        const Result<QList<RetrievedContext>> found = m_retriever->retrieve(query, 5, QStringLiteral("en"), std::nullopt);
        QVERIFY(found.ok());
        // Five were asked for and three are stored, so the missing one was dropped by the
        // threshold and not by the count.
        QCOMPARE(found->size(), 2);
        QCOMPARE(found->at(0).text, QStringLiteral("exact"));
        // The query text embeds to the very vector that was stored, and identical vectors score 1.
        QCOMPARE(found->at(0).relevanceScore, 1.0f);
        QCOMPARE(found->at(0).recordTitle, QStringLiteral("Roadmap"));
        QCOMPARE(found->at(0).speaker, QStringLiteral("microphone"));
        QCOMPARE(found->at(1).text, QStringLiteral("edge"));
        // The narrow band pins the score as well as the cut: a different conversion from distance
        // to similarity would let the passage through with another value.
        QVERIFY(found->at(1).relevanceScore >= 0.3f && found->at(1).relevanceScore < 0.3002f);
    }

    void currentRecordingNeverCrowdsOutOtherMeetings()
    {
        const QString query = QStringLiteral("Action items for next sprint");
        const std::vector<float> q = vectorOf(query);
        // The shifts run from 0.0 to 0.5, while the other meeting's passage sits at 5.0. With five
        // results asked for, a search that removed the current recording afterwards would fill its
        // five places with "now 0" to "now 4" and end up empty.
        for (int i = 0; i < 6; ++i)  // the meeting being analysed holds the six nearest passages
            QVERIFY(m_store->insert(chunk(QStringLiteral("current"), i, QStringLiteral("now %1").arg(i)), shifted(q, 1, 0.1f * i)).ok());
        QVERIFY(m_store->insert(chunk(QStringLiteral("r1"), 0, QStringLiteral("last week")), shifted(q, 2, 5.0f)).ok());
        const Result<QList<RetrievedContext>> found = m_retriever->retrieve(query, 5, std::nullopt, QStringLiteral("current"));
        QVERIFY(found.ok());
        QCOMPARE(found->size(), 1);
        QCOMPARE(found->first().text, QStringLiteral("last week"));

        // Only the current recording indexed: nothing.
        QVERIFY(m_store->deleteRecord(QStringLiteral("r1")).ok());
        // With nothing else indexed the exclusion must hold, rather than fall back to the
        // recording being analysed.
        QVERIFY(m_retriever->retrieve(query, 5, std::nullopt, QStringLiteral("current"))->isEmpty());
    }

    void documentPassagesRankWithRecordings()
    {
        const QString query = QStringLiteral("contract renewal");
        const std::vector<float> q = vectorOf(query);
        // Builds a document passage; the section is optional and should come back exactly as
        // stored, absent included.
        const auto document = [](const QString &id, int index, const QString &text, std::optional<QString> section) {
            return DocumentChunk{.documentId = id, .chunkIndex = index, .text = text, .section = std::move(section)};
        };
        // Nearest first: the current recording, a deleted document, a document, a deleted
        // recording, a recording, a second passage of the document.
        QVERIFY(m_store->insert(chunk(QStringLiteral("current"), 0, QStringLiteral("now")), q).ok());
        QVERIFY(m_store->insert(document(QStringLiteral("doc_gone"), 0, QStringLiteral("deleted document"), std::nullopt), shifted(q, 0, 0.2f)).ok());
        QVERIFY(m_store->insert(document(QStringLiteral("doc_1"), 0, QStringLiteral("renewal terms"), QStringLiteral("Terms")), shifted(q, 0, 0.4f)).ok());
        // This id is not in m_records, so the passage has no recording to name and must be
        // skipped.
        QVERIFY(m_store->insert(chunk(QStringLiteral("deleted-record"), 0, QStringLiteral("orphan")), shifted(q, 0, 0.6f)).ok());
        QVERIFY(m_store->insert(chunk(QStringLiteral("r2"), 0, QStringLiteral("renewal talk")), shifted(q, 0, 1.0f)).ok());
        QVERIFY(m_store->insert(document(QStringLiteral("doc_1"), 1, QStringLiteral("annex"), std::nullopt), shifted(q, 0, 2.0f)).ok());

        // Asks for exactly as many passages as are usable. The three skipped ones lie at 0.0, 0.2
        // and 0.6, among the nearest, so they must not use up places: the expected hits are those
        // at 0.4, 1.0 and 2.0.
        const Result<QList<RetrievedContext>> found = m_retriever->retrieve(query, 3, std::nullopt, QStringLiteral("current"));
        QVERIFY(found.ok());
        QStringList texts;
        for (const RetrievedContext &context : *found)
            texts << context.text;
        QCOMPARE(texts, (QStringList{QStringLiteral("renewal terms"), QStringLiteral("renewal talk"), QStringLiteral("annex")}));
        QVERIFY(found->at(0).fromDocument);
        // The title comes from the document list and not from the stored passage, which holds just
        // the id.
        QCOMPARE(found->at(0).recordTitle, QStringLiteral("Contract"));
        QCOMPARE(found->at(0).documentSection, std::optional<QString>(QStringLiteral("Terms")));
        QVERIFY(found->at(0).relevanceScore > found->at(1).relevanceScore);
        QVERIFY(!found->at(1).fromDocument);
        QCOMPARE(found->at(1).recordTitle, QStringLiteral("Hiring"));
        QCOMPARE(found->at(2).documentSection, std::nullopt);

        // Without documents in the library their passages take no place.
        m_documents.clear();
        // The store is unchanged, but "doc_1" now counts as deleted like "doc_gone", which leaves
        // the one known recording other than the current.
        const Result<QList<RetrievedContext>> recordingsOnly = m_retriever->retrieve(query, 3, std::nullopt, QStringLiteral("current"));
        QVERIFY(recordingsOnly.ok());
        QCOMPARE(recordingsOnly->size(), 1);
        QCOMPARE(recordingsOnly->first().text, QStringLiteral("renewal talk"));
    }

    // Follows a passage along the whole route: the generator finds the installed interface, which
    // forwards to the retriever, and the formatted block ends up in the prompt the language model
    // receives.
    void documentPassageReachesTheAnalysisPrompt()
    {
        const QString transcript = QStringLiteral("[You]: When does the contract renew?\n[They]: Let me check.");
        // Taken from the whole transcript, so for a query made of that text the document passage
        // is an exact match and the recording passage, shifted by 1.0, comes second.
        const std::vector<float> q = vectorOf(transcript);
        QVERIFY(m_store->insert(DocumentChunk{.documentId = QStringLiteral("doc_1"), .chunkIndex = 0,
                                              .text = QStringLiteral("The contract renews on 1 July."), .section = QStringLiteral("Terms")},
                                q).ok());
        QVERIFY(m_store->insert(chunk(QStringLiteral("r1"), 0, QStringLiteral("We renewed last year")), shifted(q, 2, 1.0f)).ok());
        RetrieverForAnalyses retrieval(m_retriever.get());
        // Installs a pointer to a local object, so it has to be taken back before this function
        // ends, but not before the analysis has finished with it.
        Installed<RAGRetrieving>::set(&retrieval);
        // Shared ownership lets the test read the kept prompt after the generator is done with the
        // provider.
        const auto provider = std::make_shared<PromptKeeper>();
        AnalysisGenerator generator;
        generator.setProviderSource([provider] {
            return QtFuture::makeReadyFuture(Result<std::shared_ptr<LLMProvider>>(std::shared_ptr<LLMProvider>(provider)));
        });
        generator.setRagEnabledSource([] { return true; });
        QFuture<Result<QString>> future = generator.generate(transcript, AnalysisType::summary, QStringLiteral("en"),
                                                             QStringLiteral("current"), std::nullopt);
        // Keeps the event loop running while waiting, so continuations that need this thread can
        // proceed.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        Installed<RAGRetrieving>::set(nullptr);
        QVERIFY(future.result().ok());

        const QString prompt = provider->userPrompt;
        // Expects the document headed by title and section, and the recording by title and date.
        // The date is matched loosely, as any text without a closing bracket or line break.
        const QRegularExpression block(QStringLiteral("RELEVANT PAST CONVERSATIONS:\n\n\\[1\\] Document \"Contract\" \\(Terms\\):\n"
                                                      "The contract renews on 1 July\\.\n\n\\[2\\] \"Budget review\" \\([^)\n]+\\):\n"
                                                      "\\[They\\]: We renewed last year\n"));
        QVERIFY2(block.match(prompt).hasMatch(), qPrintable(prompt));
    }

    void queryVectorsAreCachedForAMinuteByTheWholeText()
    {
        // The two texts share their first 500 characters, so a cache key cut to that length would
        // confuse them.
        const QString head(500, QLatin1Char('a'));
        const QString first = head + QStringLiteral(" budget"), second = head + QStringLiteral(" hiring plan for the next quarter");
        // Stored under the second text's own vector, so the score below shows which vector the
        // search really used.
        QVERIFY(m_store->insert(chunk(QStringLiteral("r1"), 0, QStringLiteral("matches second")), vectorOf(second)).ok());
        // Counts are compared with this starting value, so only embeddings made by the retrievals
        // below matter.
        const int base = m_embeddings->calls;
        QVERIFY(m_retriever->retrieve(first, 5, std::nullopt, std::nullopt).ok());
        QVERIFY(m_retriever->retrieve(first, 5, std::nullopt, std::nullopt).ok());
        QCOMPARE(m_embeddings->calls - base, 1);
        // Same first 500 characters, different text: its own vector, not the cached one.
        const Result<QList<RetrievedContext>> other = m_retriever->retrieve(second, 5, std::nullopt, std::nullopt);
        QCOMPARE(m_embeddings->calls - base, 2);
        QVERIFY(other.ok() && !other->isEmpty());
        // A full score is possible only with the second text's vector; the first one's cached
        // vector would not match exactly.
        QCOMPARE(other->first().relevanceScore, 1.0f);

        m_now = m_now.addSecs(59);
        QVERIFY(m_retriever->retrieve(first, 5, std::nullopt, std::nullopt).ok());
        // Still 2, although another query came in between: the cache holds more than the latest
        // entry, and at 59 s the first is still valid.
        QCOMPARE(m_embeddings->calls - base, 2);
        // The limit is exclusive: at exactly 60 s the entry is stale. The hit at 59 s must not
        // have renewed it either, or this retrieval, one second later, would still be served from
        // the cache.
        m_now = m_now.addSecs(1);  // 60 s after it was stored
        QVERIFY(m_retriever->retrieve(first, 5, std::nullopt, std::nullopt).ok());
        QCOMPARE(m_embeddings->calls - base, 3);
    }

    void promptBlock_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("you");
        QTest::addColumn<QString>("they");
        QTest::newRow("ru") << "ru" << "РЕЛЕВАНТНЫЕ ПРОШЛЫЕ РАЗГОВОРЫ:" << "Вы" << "Они";
        // The language code is matched exactly: "RU" is treated like any other unknown code and
        // gets the English wording.
        QTest::newRow("RU") << "RU" << "RELEVANT PAST CONVERSATIONS:" << "You" << "They";
        QTest::newRow("en") << "en" << "RELEVANT PAST CONVERSATIONS:" << "You" << "They";
        QTest::newRow("de") << "de" << "RELEVANT PAST CONVERSATIONS:" << "You" << "They";
    }

    void promptBlock()
    {
        QFETCH(QString, language);
        QFETCH(QString, header);
        QFETCH(QString, you);
        QFETCH(QString, they);
        const QDateTime date(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC);
        const QList<RetrievedContext> contexts{{QStringLiteral("We agreed on 5 dollars"), QStringLiteral("microphone"), QStringLiteral("Budget"), date, 0.9f},
                                               {QStringLiteral("Fine by us"), QStringLiteral("speaker"), QStringLiteral("Q1 \"sync\""), date, 0.5f}};
        const QString block = RAGRetriever::formatForPrompt(contexts, language);
        // The back-reference \1 requires both headings to show the same date text, since both
        // passages carry the same time. The three arguments are filled in by one arg() call, so a
        // substituted text is not searched for placeholders again.
        const QRegularExpression shape(QStringLiteral("^%1\\n\\n\\[1\\] \"Budget\" \\(([^)\\n]+)\\):\\n\\[%2\\]: We agreed on 5 dollars\\n"
                                                      "\\n\\[2\\] \"Q1 \"sync\"\" \\(\\1\\):\\n\\[%3\\]: Fine by us\\n$")
                                           .arg(QRegularExpression::escape(header), you, they));
        const QRegularExpressionMatch match = shape.match(block);
        QVERIFY2(match.hasMatch(), qPrintable(block));
        // The exact date format is left open; it must show the year and the day, but not the time
        // of day.
        const QString shownDate = match.captured(1);
        QVERIFY2(shownDate.contains(QStringLiteral("2026")) && shownDate.contains(QLatin1Char('5')), qPrintable(shownDate));
        QVERIFY2(!shownDate.contains(QStringLiteral("10:00")), qPrintable(shownDate));
        QCOMPARE(RAGRetriever::formatForPrompt({}, language), QString());
    }

    void promptBlockWithDocuments_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("document");
        QTest::newRow("en") << "en" << "Document";
        QTest::newRow("ru") << "ru" << "Документ";
    }

    // Document passages are headed by the document's title (and section); recording lines keep their form.
    void promptBlockWithDocuments()
    {
        QFETCH(QString, language);
        QFETCH(QString, document);
        const QDateTime date(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC);
        const RetrievedContext recording{QStringLiteral("We agreed on 5 dollars"), QStringLiteral("microphone"), QStringLiteral("Budget"), date, 0.9f};
        RetrievedContext withSection{QStringLiteral("Prices rise in May."), QString(), QStringLiteral("Price list"), date, 0.8f};
        withSection.fromDocument = true;
        withSection.documentSection = QStringLiteral("Page 2");
        // Copies the flag that marks a document, then drops the section, so the heading should end
        // after the title.
        RetrievedContext withoutSection = withSection;
        withoutSection.text = QStringLiteral("Plain notes");
        withoutSection.recordTitle = QStringLiteral("notes");
        withoutSection.documentSection.reset();

        // The block with the recording alone serves as the pattern: its first two lines are the
        // header and a blank line, and the rest are the recording's lines. In the mixed block the
        // recording is second, so its "[1]" becomes "[2]" and everything else must stay the same.
        const QString alone = RAGRetriever::formatForPrompt({recording}, language);
        const QString mixed = RAGRetriever::formatForPrompt({withSection, recording, withoutSection}, language);
        const QString recordingLines = alone.section(QLatin1Char('\n'), 2).replace(QStringLiteral("[1]"), QStringLiteral("[2]"));
        QCOMPARE(mixed, alone.section(QLatin1Char('\n'), 0, 1) + QStringLiteral("\n[1] %1 \"Price list\" (Page 2):\nPrices rise in May.\n\n").arg(document)
                            + recordingLines + QStringLiteral("\n[3] %1 \"notes\":\nPlain notes\n").arg(document));
    }

    // A passage of any length (a chunk stored before chunks had a bound, a text without full stops)
    // keeps the block within its bound: passages are taken whole while they fit, the first one that
    // does not is cut between words, and nothing after it is taken.
    void promptBlockStaysWithinItsBound_data()
    {
        // The rows cover both heading forms and both languages, because heading, speaker label and
        // header all take room from the same bound.
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("fromDocument");
        QTest::newRow("document passages, en") << "en" << true;
        QTest::newRow("recording passages, ru") << "ru" << false;
    }
    void promptBlockStaysWithinItsBound()
    {
        QFETCH(QString, language);
        QFETCH(bool, fromDocument);
        const QDateTime date(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC);
        QString huge;
        // The words carry changing numbers, so a passage cut in the wrong place or stitched
        // together would not match the beginning of this text.
        for (int i = 0; huge.size() < 8'000'000; ++i)
            huge += QStringLiteral("word%1 ").arg(i % 1000);
        RetrievedContext shortOne{QStringLiteral("Prices rise in May."), QStringLiteral("speaker"), QStringLiteral("Price list"), date, 0.8f};
        RetrievedContext hugeOne{huge, QStringLiteral("speaker"), QStringLiteral("Log"), date, 0.7f};
        RetrievedContext last{QStringLiteral("Never reached."), QStringLiteral("speaker"), QStringLiteral("Later"), date, 0.6f};
        for (RetrievedContext *c : {&shortOne, &hugeOne, &last})
            c->fromDocument = fromDocument;

        const QString block = RAGRetriever::formatForPrompt({shortOne, hugeOne, last}, language);
        // The lower limit shows that the space is really used: the long passage is cut to fill it,
        // not dropped. The upper limit counts user-visible characters, while size() counts UTF-16
        // units.
        QVERIFY(block.size() > RAGRetriever::maxPromptBlockChars - 200);
        QVERIFY(TextUnits::graphemeCount(block) <= RAGRetriever::maxPromptBlockChars);
        QVERIFY(block.contains(QStringLiteral("Prices rise in May.\n")));
        QVERIFY(block.contains(QStringLiteral("\"Log\"")));
        // the long passage is cut after a whole word and marked so
        QString kept = block.section(QLatin1Char('\n'), -2, -2);
        // A recording line starts with the speaker in brackets, which is removed to leave the
        // passage alone.
        if (!fromDocument)
            kept = kept.section(QStringLiteral("]: "), 1);
        // U+2026, the ellipsis, marks the cut; it is chopped off before comparing with the source
        // text.
        QVERIFY2(kept.endsWith(QChar(0x2026)), qPrintable(kept.right(40)));
        kept.chop(1);
        QVERIFY(kept.size() > 1000);
        QVERIFY(huge.startsWith(kept));
        // The next character in the source is a space, so the cut fell at the end of a word:
        // "word12" out of "word123" would be followed by "3".
        QCOMPARE(huge.at(kept.size()), QLatin1Char(' '));
        QVERIFY(!block.contains(QStringLiteral("Never reached.")));
        // a bound too small for any useful part of the first passage gives no block at all
        QCOMPARE(RAGRetriever::formatForPrompt({hugeOne}, language, 100), QString());
        // passages that fit come out unchanged, whatever the bound
        QCOMPARE(RAGRetriever::formatForPrompt({shortOne, last}, language, 100'000), RAGRetriever::formatForPrompt({shortOne, last}, language));
    }
};

// Starts a QCoreApplication without any GUI, which is enough for the event loop that the waits
// rely on.
QTEST_GUILESS_MAIN(TstRetriever)
#include "tst_retriever.moc"
