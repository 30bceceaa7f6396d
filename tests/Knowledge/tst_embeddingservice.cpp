#include "EmbeddingService.h"
#include "HttpFake.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <algorithm>
#include <cblas.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QStringList modelFiles{"config.json", "sentencepiece.bpe.model", "model.safetensors"};

template<typename T>
T await(QFuture<T> future)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60000))
        qFatal("call did not finish");
    return future.result();
}

} // namespace

// The embedding service: fetching the model from a (local) model hub once, loading it once, failing
// clearly and trying again, and embedding with the generated checkpoint.
class TstEmbeddingService : public QObject
{
    Q_OBJECT

    HttpFake m_hub;
    QString m_repoPath = QStringLiteral("/FacebookAI/xlm-roberta-base/resolve/main/");

    void serveModel(const QString &source = QStringLiteral(QUILM_TINY_XLMR_DIR))
    {
        for (const QString &file : modelFiles)
            m_hub.setReply((m_repoPath + file).toUtf8(),
                           {200, readFile(source + QLatin1Char('/') + file), "application/octet-stream"});
    }
    void refuseModel()
    {
        for (const QString &file : modelFiles)
            m_hub.setReply((m_repoPath + file).toUtf8(), {404, "Entry not found", "text/plain"});
    }

private slots:
    void initTestCase() { QVERIFY(m_hub.listen()); }
    void init() { m_hub.clear(); }

    void concurrentFirstCallsShareOneDownloadAndLoad()
    {
        serveModel();
        QTemporaryDir folder;
        EmbeddingService service(folder.path() + QStringLiteral("/model"), m_hub.baseUrl());
        QVERIFY(!service.isLoaded());
        QList<EmbeddingModelDownload::State> seen;  // the download as the status bar follows it
        QObject::connect(&service.modelDownload(), &EmbeddingModelDownload::changed, &service.modelDownload(),
                         [&] { seen << service.modelDownload().state(); }, Qt::DirectConnection);
        auto first = QtConcurrent::run([&] { return service.embed(QStringLiteral("The budget is approved.")); });
        auto second = QtConcurrent::run([&] { return service.embed(QStringLiteral("The budget is approved.")); });
        const Result<std::vector<float>> a = await(first), b = await(second);
        QVERIFY2(a.ok(), a.ok() ? "" : qPrintable(a.error().message));
        QVERIFY(b.ok());
        QCOMPARE(*a, *b);
        QCOMPARE(a->size(), size_t(32));  // the generated checkpoint's width
        QCOMPARE(service.loadAttempts(), 1);
        QCOMPARE(m_hub.requests().size(), 3);
        QVERIFY(service.isLoaded());
        // One OpenBLAS thread: more only wait on each other beside a meeting's load.
        QCOMPARE(openblas_get_num_threads(), 1);
        QVERIFY(!seen.isEmpty());
        QVERIFY(seen.first().active);
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](const auto &s) { return s.active && s.percent() == 100; }));
        QVERIFY(!seen.last().active);
        QVERIFY(!service.modelDownload().state().active);
        for (const QString &file : modelFiles)
            QCOMPARE(readFile(folder.path() + QStringLiteral("/model/") + file), readFile(QStringLiteral(QUILM_TINY_XLMR_DIR "/") + file));

        // Another run finds the files and fetches nothing.
        m_hub.clear();
        EmbeddingService again(folder.path() + QStringLiteral("/model"), m_hub.baseUrl());
        QVERIFY(await(QtConcurrent::run([&] { return again.checkModelAvailable(); })));
        QCOMPARE(m_hub.requests().size(), 0);
        QCOMPARE(*await(QtConcurrent::run([&] { return again.embed(QStringLiteral("The budget is approved.")); })), *a);
    }

    void failedLoadIsReportedAndTriedAgain()
    {
        refuseModel();
        QTemporaryDir folder;
        EmbeddingService service(folder.path(), m_hub.baseUrl());
        const Result<std::vector<float>> failed = await(QtConcurrent::run([&] { return service.embed(QStringLiteral("x")); }));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error().code, QStringLiteral("rag.modelLoadFailed"));
        QVERIFY2(failed.error().message.startsWith(QStringLiteral("Embedding model failed to load: ")), qPrintable(failed.error().message));
        QVERIFY(failed.error().message.contains(QStringLiteral("404")));
        QVERIFY(!service.isLoaded());
        QVERIFY(!await(QtConcurrent::run([&] { return service.checkModelAvailable(); })));
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());  // no error page kept as a model file

        serveModel();
        QVERIFY(await(QtConcurrent::run([&] { return service.embed(QStringLiteral("x")); })).ok());
        QCOMPARE(service.loadAttempts(), 3);
        QVERIFY(service.isLoaded());
    }

    void damagedWeightsAreKeptAsideAndFetchedAgain()
    {
        QTemporaryDir folder;
        for (const QString &file : modelFiles)
            QVERIFY(QFile::copy(QStringLiteral(QUILM_TINY_XLMR_DIR "/") + file, folder.filePath(file)));
        QFile weights(folder.filePath(QStringLiteral("model.safetensors")));
        QVERIFY(weights.open(QIODevice::ReadWrite));
        QVERIFY(weights.resize(weights.size() / 2));  // an interrupted copy
        weights.close();

        EmbeddingService service(folder.path(), m_hub.baseUrl());
        const Result<std::vector<float>> failed = await(QtConcurrent::run([&] { return service.embed(QStringLiteral("x")); }));
        QVERIFY(!failed.ok());
        QVERIFY2(failed.error().message.contains(QStringLiteral("unusable dtype, shape or range")), qPrintable(failed.error().message));
        QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("model.safetensors.damaged-*")}).size(), 1);

        serveModel();
        QVERIFY(await(QtConcurrent::run([&] { return service.embed(QStringLiteral("x")); })).ok());
        QCOMPARE(m_hub.requests().size(), 1);  // the weights only
        QVERIFY(m_hub.requests().first().path.endsWith("/model.safetensors"));
    }

    void embeddingsFollowTheText()
    {
        serveModel();
        QTemporaryDir folder;
        EmbeddingService service(folder.path(), m_hub.baseUrl());
        QString head;
        for (int i = 0; i < 600; ++i)
            head += QStringLiteral("w%1 ").arg(i);
        const QStringList texts{QStringLiteral("Первый"), QStringLiteral("Second text"), QString()};
        const auto result = await(QtConcurrent::run([&] {
            QList<Result<std::vector<float>>> singles;
            for (const QString &t : texts)
                singles << service.embed(t);
            return std::make_tuple(singles, service.embedBatch(texts), service.embedBatch({}),
                                   service.embed(head + QStringLiteral("one ending")),
                                   service.embed(head + QStringLiteral("a different ending")));
        }));
        const auto &[singles, batch, emptyBatch, longA, longB] = result;
        QVERIFY(batch.ok());
        QCOMPARE(batch->size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(batch->at(i), *singles[i]);
        QVERIFY(batch->at(0) != batch->at(1));
        QVERIFY(emptyBatch.ok() && emptyBatch->isEmpty());
        // Past 512 tokens the text is cut: only its beginning counts.
        QCOMPARE(*longA, *longB);
    }
};

QTEST_GUILESS_MAIN(TstEmbeddingService)
#include "tst_embeddingservice.moc"
