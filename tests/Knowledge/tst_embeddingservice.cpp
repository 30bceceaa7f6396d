#include "BundleInfo.h"
#include "EmbeddingService.h"
#include "HttpFake.h"
#include "HubFake.h"
#include "ModelHubClient.h"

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

    // A model file whose transfer stalls half-way (the hub sends nothing more, the connection open)
    // is taken up where it stopped, or from the start when the hub ignores the range: the download
    // goes on instead of ending half-way.
    void aStalledDownloadIsTakenUpAgain_data()
    {
        QTest::addColumn<bool>("acceptRanges");
        QTest::newRow("the hub sends the rest") << true;
        QTest::newRow("the hub sends the whole file again") << false;
    }

    void aStalledDownloadIsTakenUpAgain()
    {
        QFETCH(bool, acceptRanges);
        const QByteArray model = readFile(QStringLiteral(QUILM_TINY_XLMR_DIR "/model.safetensors"));
        HubFake hub;
        QVERIFY(hub.listen());
        HubFake::File held{model};
        held.stallAfter = model.size() / 2;
        held.acceptRanges = acceptRanges;
        hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("model.safetensors")), held);
        QTemporaryDir folder;
        const Result<void> fetched = await(QtConcurrent::run([&] {
            return ModelHubClient(hub.baseUrl(), 1000)
                .ensureFiles(QStringLiteral("FacebookAI/xlm-roberta-base"), {QStringLiteral("model.safetensors")}, folder.path());
        }));
        QVERIFY2(fetched, fetched ? "" : qPrintable(fetched.error().message));
        QCOMPARE(readFile(folder.path() + QStringLiteral("/model.safetensors")), model);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("model.safetensors")});
        // Taken up with a range request from what had come.
        QCOMPARE(hub.requestedRangeStarts().first(), -1);
        QVERIFY(hub.requestedRangeStarts().last() > 0);
    }

    // While the hub holds the model file back, the download's state (what the status bar shows)
    // is what came, to the byte: here half of it.
    void aHeldDownloadShowsWhatCame()
    {
        const QByteArray model = readFile(QStringLiteral(QUILM_TINY_XLMR_DIR "/model.safetensors"));
        HubFake hub;
        QVERIFY(hub.listen());
        for (const QString &file : modelFiles) {
            HubFake::File answer{readFile(QStringLiteral(QUILM_TINY_XLMR_DIR "/") + file)};
            if (file == QLatin1String("model.safetensors"))
                answer.stallAfter = model.size() / 2;
            hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), file), answer);
        }
        QTemporaryDir folder;
        EmbeddingService service(folder.path() + QStringLiteral("/model"), hub.baseUrl());
        QFuture<bool> loading = QtConcurrent::run([&] { return service.checkModelAvailable(); });
        const auto state = [&] { return service.modelDownload().state(); };
        QTRY_VERIFY_WITH_TIMEOUT(state().active && state().received == model.size() / 2, 30000);
        QCOMPARE(state().total, model.size());
        QCOMPARE(state().percent(), 50);
        hub.closeConnections();
        QVERIFY(!await(loading));
        QVERIFY(!state().active);
    }

    // An answer longer than the file can be stops where the file must end, whatever the hub sends:
    // an endless body at the file's limit, an announced length past it at once, a body longer than
    // the size the hub names at that size. Nothing of it stays, hidden partial files included.
    void oversizedAnswersStopAtTheFileSize_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("endless body") << 0;
        QTest::newRow("announced length past the limit") << 1;
        QTest::newRow("endless body longer than the hub names") << 2;
    }

    void oversizedAnswersStopAtTheFileSize()
    {
        QFETCH(int, kind);
        HubFake hub;
        QVERIFY(hub.listen());
        HubFake::File answer{QByteArray(16 * 1024, '{')};
        if (kind == 1)
            answer.announcedLength = 8'250'000'000;
        else
            answer.endless = true;
        if (kind == 2)
            answer.headers.append({QByteArrayLiteral("X-Linked-Size"), QByteArrayLiteral("5000")});
        hub.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("config.json")), answer);
        QTemporaryDir folder;
        const Result<void> fetched = await(QtConcurrent::run([&] {
            ModelHubClient client(hub.baseUrl(), 5000);
            client.setSizeLimits({{QStringLiteral("config.json"), 2 * 1024 * 1024}});
            return client.ensureFiles(QStringLiteral("FacebookAI/xlm-roberta-base"), {QStringLiteral("config.json")}, folder.path());
        }));
        QVERIFY(!fetched.ok());
        QCOMPARE(fetched.error().code, QStringLiteral("hub.tooLarge"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QTRY_COMPARE(hub.openConnections(), 0);
    }

    // Why the model could not be had is kept for the knowledge screen, as a cause it can name:
    // the hub unreachable, the hub's refusal with its status, the disk, an oversized answer. A
    // later load that succeeds clears it.
    void theCauseOfAFailedFetchIsKept_data()
    {
        QTest::addColumn<QString>("hub");  // "refuse", "closed", "endless" or "disk"
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("detail");
        QTest::newRow("hub unreachable") << "closed" << "network" << "";
        QTest::newRow("hub refuses") << "refuse" << "http" << "404";
        QTest::newRow("model folder cannot be made") << "disk" << "disk" << "";
        QTest::newRow("endless answer") << "endless" << "tooLarge" << "";
    }

    void theCauseOfAFailedFetchIsKept()
    {
        QFETCH(QString, hub);
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        HubFake endless;
        QVERIFY(endless.listen());
        HubFake::File unending{QByteArray(64 * 1024, '{')};
        unending.endless = true;
        endless.setFile(HubFake::filePath(QStringLiteral("FacebookAI/xlm-roberta-base"), QStringLiteral("config.json")), unending);
        refuseModel();
        QTemporaryDir home;
        QString folder = home.filePath(QStringLiteral("model"));
        if (hub == QLatin1String("disk")) {
            // a file where the model's folder should be made
            QFile blocker(home.filePath(QStringLiteral("file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            folder = home.filePath(QStringLiteral("file/model"));
        }
        const QString address = hub == QLatin1String("closed")    ? QStringLiteral("http://127.0.0.1:1")
                                : hub == QLatin1String("endless") ? endless.baseUrl()
                                                                  : m_hub.baseUrl();
        EmbeddingService service(folder, address);
        QVERIFY(!await(QtConcurrent::run([&] { return service.checkModelAvailable(); })));
        const EmbeddingModelDownload::State state = service.modelDownload().state();
        QVERIFY(!state.active);
        QCOMPARE(state.failure, failure);
        if (!detail.isEmpty())
            QCOMPARE(state.failureDetail, detail);
        QVERIFY(!state.failureDetail.isEmpty());

        if (hub == QLatin1String("disk"))
            return;
        serveModel();
        EmbeddingService later(folder, m_hub.baseUrl());
        QVERIFY(await(QtConcurrent::run([&] { return later.checkModelAvailable(); })));
        QCOMPARE(later.modelDownload().state().failure, QString());
    }

    // A download a kill interrupted leaves its hidden partial file in the model's folder: the next
    // start removes it, and only it.
    void partialFilesOfAnInterruptedRunAreRemovedAtStart()
    {
        QTemporaryDir folder;
        const QStringList partials{QStringLiteral(".model.safetensors.Ab3De9"), QStringLiteral(".config.json.z81QxB")};
        const QStringList kept{QStringLiteral("config.json"), QStringLiteral(".other.bin.Ab3De9"),
                               QStringLiteral("model.safetensors.damaged-20260101T000000Z")};
        for (const QString &name : partials + kept) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        EmbeddingService service(folder.path(), m_hub.baseUrl());
        QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        QStringList expected = kept;
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
    }

    // A bundle without a hub address fetches from the public hub, as the other model downloads do.
    void theHubAddressDefaultsToThePublicHub()
    {
        const QByteArray saved = qgetenv("QUILM_MODELHUBURL");
        qunsetenv("QUILM_MODELHUBURL");
        BundleInfo::setValuesForTesting({});
        QCOMPARE(ModelHubClient::defaultHubUrl(), QStringLiteral("https://huggingface.co"));
        BundleInfo::setValuesForTesting({{QStringLiteral("ModelHubURL"), QStringLiteral("https://hub.example")}});
        QCOMPARE(ModelHubClient::defaultHubUrl(), QStringLiteral("https://hub.example"));
        if (!saved.isEmpty())
            qputenv("QUILM_MODELHUBURL", saved);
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
