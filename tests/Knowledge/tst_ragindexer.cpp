#include "EmbeddingService.h"
#include "FileStorageManager.h"
#include "RAGIndexer.h"
#include "RAGStatusBarModel.h"
#include "RecordsRepository.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"
#include "TranscriptChunk.h"
#include "VectorStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include <QThread>

#include <chrono>
#include <future>

namespace {

using Turn = QPair<AudioSource, QString>;

VoiceRecord makeRecord(const QString &id, qint64 createdSecs, const QList<Turn> &turns)
{
    VoiceRecord r{.id = id, .title = QStringLiteral("Meeting ") + id.right(4),
                  .createdAt = QDateTime::fromSecsSinceEpoch(createdSecs, Qt::UTC), .durationMs = 5000, .language = QStringLiteral("en")};
    qint64 ms = 0;
    for (const auto &[source, text] : turns) {
        r.transcriptionBubbles << TranscriptionBubble(source, text, ms, ms + 900, 0, 0);
        ms += 1000;
    }
    return r;
}

QStringList statusIds(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    QStringList ids;
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
        ids << v.toString();
    ids.sort();
    return ids;
}

using ProgressRow = std::tuple<int, int, int, int>;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The recordings indexer end to end: records saved in a real record store, embedded with the
// 768-wide generated checkpoint, stored in a real sqlite-vec database, status on disk.
class TstRagIndexer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FileStorageManager> m_storage;
    std::unique_ptr<RecordsRepository> m_repo;
    std::unique_ptr<EmbeddingService> m_embeddings;
    std::unique_ptr<VectorStore> m_store;
    std::unique_ptr<RAGIndexer> m_indexer;

    QString statusPath() const { return m_dir->filePath(QStringLiteral("rag/index_status.json")); }
    QString dbPath() const { return m_dir->filePath(QStringLiteral("rag/embeddings.db")); }

    void save(const VoiceRecord &r)
    {
        QVERIFY(!m_storage->createRecordingDirectory(r.id).isEmpty());
        QVERIFY(m_repo->saveRecord(r));
    }
    std::unique_ptr<RAGIndexer> newIndexer()
    {
        return std::make_unique<RAGIndexer>(m_embeddings.get(), m_store.get(), statusPath(), [this](const std::atomic_bool &) { return m_repo->records(); });
    }
    qint64 storedChunksOf(const QString &id)
    {
        // every stored chunk is found when asking for all of them
        const QString probe = QStringLiteral("x");
        Result<QList<RAGSearchResult>> all = m_store->search(*m_embeddings->embed(probe), 1000, std::nullopt, std::nullopt);
        return all ? std::count_if(all->begin(), all->end(), [&id](const RAGSearchResult &h) { return h.recordId == id; }) : -1;
    }

    const QString A = QStringLiteral("rec_1700000300_AAAAAAAA");
    const QString B = QStringLiteral("rec_1700000200_BBBBBBBB");
    const QString C = QStringLiteral("rec_1700000100_CCCCCCCC");

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_embeddings = std::make_unique<EmbeddingService>(QStringLiteral(QUILM_TINY_XLMR768_DIR), QStringLiteral("http://127.0.0.1:9"));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_storage = std::make_unique<FileStorageManager>(m_dir->path());
        m_repo = std::make_unique<RecordsRepository>(m_storage.get());
        m_store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        m_indexer = newIndexer();
    }

    void passIndexesSavedRecordsWithProgress()
    {
        save(makeRecord(C, 1700000100, {}));  // no transcript
        save(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("Let's fix the budget.")},
                                        {AudioSource::Speaker, QStringLiteral("Agreed, ten percent less.")},
                                        {AudioSource::Microphone, QStringLiteral("I will send the numbers.")}}));
        QList<ProgressRow> progress;
        QSignalSpy completed(m_indexer.get(), &RAGIndexer::ragIndexingCompleted);
        Result<int> stored = m_indexer->indexAllUnindexed([&progress](const IndexingProgress &p) {
            progress << ProgressRow{p.currentRecord, p.totalRecords, p.currentChunk, p.totalChunks};
        });
        QVERIFY2(stored.ok(), stored.ok() ? "" : qPrintable(stored.error().message));
        QCOMPARE(*stored, 3);
        QCOMPARE(progress, (QList<ProgressRow>{{1, 2, 0, 3}, {1, 2, 1, 3}, {1, 2, 2, 3}, {1, 2, 3, 3}, {2, 2, 0, 0}}));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(m_indexer->getIndexedCount(), 1);
        QCOMPARE(statusIds(statusPath()), QStringList{A});

        // The passage is stored without its prefix; its vector is that of the prefixed text.
        const Result<QList<RAGSearchResult>> hit =
            m_store->search(*m_embeddings->embed(QStringLiteral("[They]: Agreed, ten percent less.")), 1, std::nullopt, std::nullopt);
        QVERIFY(hit.ok() && hit->size() == 1);
        QCOMPARE(hit->first().text, QStringLiteral("Agreed, ten percent less."));
        QCOMPARE(hit->first().speaker, QStringLiteral("speaker"));
        QCOMPARE(hit->first().distance, 0.0f);

        // The record without transcript is tried again by every pass; the pass still reports its end.
        QCOMPARE(*m_indexer->indexAllUnindexed(), 0);
        QCOMPARE(completed.size(), 2);
        QVERIFY(m_repo->deleteRecord(C));
        QCOMPARE(*m_indexer->indexAllUnindexed(), 0);  // nothing left to do: no notification
        QCOMPARE(completed.size(), 2);
    }

    // A quit may come at any moment of a pass: between records, as a record is announced, between
    // a record's chunks or inside one's embedding. A record it stopped stores nothing and stays
    // unindexed, the status names exactly the records whose passages are all stored, and a later
    // pass indexes the rest.
    void stopAtAnyMomentKeepsStatusAndStoreAgreeing_data()
    {
        QTest::addColumn<int>("stopRecord");
        QTest::addColumn<int>("stopChunk");
        QTest::addColumn<QStringList>("indexed");
        QTest::newRow("first record announced") << 1 << 0 << QStringList();
        QTest::newRow("inside the first record") << 1 << 2 << QStringList();
        QTest::newRow("first record's last chunk") << 1 << 3 << QStringList();
        QTest::newRow("second record announced") << 2 << 0 << QStringList{B};  // (the newest first)
        QTest::newRow("inside the second record") << 2 << 1 << QStringList{B};
    }

    void stopAtAnyMomentKeepsStatusAndStoreAgreeing()
    {
        QFETCH(int, stopRecord);
        QFETCH(int, stopChunk);
        QFETCH(QStringList, indexed);
        const QList<Turn> turns{{AudioSource::Microphone, QStringLiteral("Let's fix the budget.")},
                                {AudioSource::Speaker, QStringLiteral("Agreed, ten percent less.")},
                                {AudioSource::Microphone, QStringLiteral("I will send the numbers.")}};
        save(makeRecord(A, 1700000300, turns));
        save(makeRecord(B, 1700000200, turns));
        Result<int> stored = m_indexer->indexAllUnindexed([&](const IndexingProgress &p) {
            if (p.currentRecord == stopRecord && p.currentChunk == stopChunk)
                m_indexer->requestStop();
        });
        QVERIFY(stored.ok());
        QCOMPARE(*stored, 3 * int(indexed.size()));
        QCOMPARE(QFile::exists(statusPath()) ? statusIds(statusPath()) : QStringList(), indexed);
        QStringList inStore = *m_store->indexedRecordIds();
        inStore.sort();
        QCOMPARE(inStore, indexed);
        QCOMPARE(*m_store->getTotalChunkCount(), qint64(3 * indexed.size()));

        // the next run's pass takes what was left
        m_indexer = newIndexer();
        QCOMPARE(*m_indexer->indexAllUnindexed(), 3 * (2 - int(indexed.size())));
        QCOMPARE(statusIds(statusPath()), (QStringList{B, A}));  // (sorted)
        QCOMPARE(*m_store->getTotalChunkCount(), qint64(6));
    }

    // A quit while a large library is still being read at start-up: the pass waiting for the
    // record store gives up its wait at once rather than holding the quit until the store is read.
    void stopWhileTheRecordStoreIsReadEndsThePass()
    {
        save(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("Let's fix the budget.")}}));
        // the application's store: read in the background from the window's first frame on, which
        // this test never shows (nothing here turns the event loop)
        RecordsRepository loading(m_storage.get(), nullptr, RecordsRepository::Loading::Background);
        RecordsRepository::setShared(&loading);
        const auto restore = qScopeGuard([] { RecordsRepository::setShared(nullptr); });
        RAGIndexer indexer(m_embeddings.get(), m_store.get(), statusPath());
        std::future<Result<int>> pass = std::async(std::launch::async, [&indexer] { return indexer.indexAllUnindexed(); });
        QCOMPARE(pass.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // waiting for the store
        indexer.requestStop();
        const bool ended = pass.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // (when it waits on, the store's load and its hand-over need the event loop)
        QTRY_VERIFY_WITH_TIMEOUT(pass.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready, 30000);
        QVERIFY2(ended, "the pass waited for the record store after the stop");
        QCOMPARE(*pass.get(), 0);
        QCOMPARE(indexer.getIndexedCount(), 0);
        QVERIFY(!QFile::exists(statusPath()));
    }

    // A quit that comes once the store is read, while the pass waits for the GUI thread's copy of
    // its list and that thread is busy: the pass leaves at once, and the GUI thread, when it
    // comes to the copy, does not read the whole library again for a pass that left.
    void stopWhileTheListIsHandedOverEndsThePass()
    {
        save(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("Let's fix the budget.")}}));
        RecordsRepository loading(m_storage.get(), nullptr, RecordsRepository::Loading::Background);
        RecordsRepository::setShared(&loading);
        const auto restore = qScopeGuard([] { RecordsRepository::setShared(nullptr); });
        loading.startLoading();
        QDeadlineTimer read(30000);
        while (loading.isLoadRunning() && !read.hasExpired())
            QThread::msleep(5);
        QVERIFY(!loading.isLoadRunning());
        QVERIFY(!loading.isLoaded());  // (published by the event loop, which does not turn here)

        RAGIndexer indexer(m_embeddings.get(), m_store.get(), statusPath());
        std::future<Result<int>> pass = std::async(std::launch::async, [&indexer] { return indexer.indexAllUnindexed(); });
        QCOMPARE(pass.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // waiting for the copy
        indexer.requestStop();
        loading.requestStopLoading();
        const bool ended = pass.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
        QTRY_VERIFY_WITH_TIMEOUT(pass.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready, 30000);
        QVERIFY2(ended, "the pass waited for the busy GUI thread after the stop");
        QCOMPARE(*pass.get(), 0);
        // The GUI thread comes to the copy the pass asked for before it left (posted to it then).
        QCoreApplication::sendPostedEvents();
        QVERIFY2(!loading.isLoaded(), "the GUI thread read the stopped library again for a pass that had left");
        QCOMPARE(indexer.getIndexedCount(), 0);
    }

    void indexingIsIdempotentAfterAPartialFailure()
    {
        const VoiceRecord a = makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("one")},
                                                         {AudioSource::Speaker, QStringLiteral("two")}});
        QVERIFY(m_store->initialize().ok());
        // What an earlier attempt that failed halfway left behind.
        QVERIFY(m_store->insert(TranscriptChunk{A, 0, QStringLiteral("stale"), QStringLiteral("microphone"), 0, std::nullopt},
                                *m_embeddings->embed(QStringLiteral("stale"))).ok());
        Result<int> stored = m_indexer->indexSavedRecord(a);
        QVERIFY2(stored.ok(), stored.ok() ? "" : qPrintable(stored.error().message));
        QCOMPARE(*stored, 2);
        QCOMPARE(storedChunksOf(A), qint64(2));
        QCOMPARE(*m_indexer->indexSavedRecord(a), 0);  // already indexed
        QCOMPARE(*m_store->getTotalChunkCount(), qint64(2));
    }

    void removalForgetsTheRecordAndBeatsALateIndexing()
    {
        const VoiceRecord a = makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}});
        const VoiceRecord b = makeRecord(B, 1700000200, {{AudioSource::Speaker, QStringLiteral("beta")}});
        QVERIFY(m_indexer->indexSavedRecord(a).ok());
        QVERIFY(m_indexer->indexSavedRecord(b).ok());
        QVERIFY(m_indexer->removeRecord(A).ok());
        QCOMPARE(statusIds(statusPath()), QStringList{B});
        QCOMPARE(storedChunksOf(A), qint64(0));
        QVERIFY(m_indexer->removeRecord(QStringLiteral("never-indexed")).ok());
        QCOMPARE(statusIds(statusPath()), QStringList{B});

        // A save-time indexing that arrives after the recording was deleted stores nothing.
        QCOMPARE(*m_indexer->indexSavedRecord(a), 0);
        QCOMPARE(storedChunksOf(A), qint64(0));
    }

    void removalInANewRunKeepsTheOtherRecordsStatus()
    {
        QVERIFY(m_indexer->indexSavedRecord(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}})).ok());
        QVERIFY(m_indexer->indexSavedRecord(makeRecord(B, 1700000200, {{AudioSource::Microphone, QStringLiteral("beta")}})).ok());
        // Next run: the record store deletes before anything opened the knowledge base.
        m_store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        m_indexer = newIndexer();
        QVERIFY(m_indexer->removeRecord(A).ok());
        QCOMPARE(statusIds(statusPath()), QStringList{B});
        QCOMPARE(storedChunksOf(A), qint64(0));
        QCOMPARE(storedChunksOf(B), qint64(1));
    }

    // A view that read the count before the knowledge base was opened (0) hears of the count the
    // earlier run left once it is loaded.
    void openingTellsTheCountEarlierRunsLeft()
    {
        QVERIFY(m_indexer->indexSavedRecord(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}})).ok());
        QVERIFY(m_indexer->indexSavedRecord(makeRecord(B, 1700000200, {{AudioSource::Microphone, QStringLiteral("beta")}})).ok());
        m_store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        m_indexer = newIndexer();
        QCOMPARE(m_indexer->getIndexedCount(), 0);
        QSignalSpy changed(m_indexer.get(), &RAGIndexer::indexedCountChanged);
        QVERIFY(m_indexer->initialize().ok());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(m_indexer->getIndexedCount(), 2);
    }

    // The status on a disk that is full or read-only: the indexing reports the failure, the status
    // file keeps what it held (never empty, no temporary file beside it), and a later write with
    // room again holds every indexed record.
    void statusWriteOnAFailingDisk_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only disk") << true;
    }
    void statusWriteOnAFailingDisk()
    {
        QFETCH(bool, readOnly);
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const QString status = QDir(disk.path()).filePath(QStringLiteral("index_status.json"));
        m_indexer = std::make_unique<RAGIndexer>(m_embeddings.get(), m_store.get(), status, [this](const std::atomic_bool &) { return m_repo->records(); });
        const VoiceRecord a = makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}});
        const VoiceRecord b = makeRecord(B, 1700000200, {{AudioSource::Speaker, QStringLiteral("beta")}});
        const VoiceRecord c = makeRecord(C, 1700000100, {{AudioSource::Microphone, QStringLiteral("gamma")}});
        QVERIFY(m_indexer->indexSavedRecord(a).ok());
        QCOMPARE(statusIds(status), QStringList{A});

        QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());
        const Result<int> failed = m_indexer->indexSavedRecord(b);
        QVERIFY2(!failed.ok(), "an index status that could not be written was reported as saved");
        QCOMPARE(failed.error().kind, Error::Kind::Io);
        QCOMPARE(statusIds(status), QStringList{A});
        QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral(".filler"));
        QCOMPARE(left, QStringList{QStringLiteral("index_status.json")});
        // A whole pass reports it too.
        save(c);
        const Result<int> pass = m_indexer->indexAllUnindexed();
        QVERIFY(!pass.ok());
        QCOMPARE(pass.error().kind, Error::Kind::Io);
        QCOMPARE(statusIds(status), QStringList{A});

        QVERIFY(readOnly ? disk.setReadOnly(false) : disk.release());
        QVERIFY(m_indexer->removeRecord(QStringLiteral("never-indexed")).ok());
        QCOMPARE(statusIds(status), (QStringList{C, B, A}));
    }

    // The status file cannot be written (its disk is full) after the store was rebuilt, after a
    // damaged status was repaired, or after a record's removal: the failure reaches the status bar,
    // the file keeps what it held, and the next write that succeeds clears it.
    void statusFailureAfterRebuildRepairOrRemovalIsShown_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("store rebuilt") << QStringLiteral("rebuild");
        QTest::newRow("status repaired") << QStringLiteral("repair");
        QTest::newRow("record removed") << QStringLiteral("removal");
    }
    void statusFailureAfterRebuildRepairOrRemovalIsShown()
    {
        QFETCH(QString, step);
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const QString status = QDir(disk.path()).filePath(QStringLiteral("index_status.json"));
        const auto indexerOnDisk = [&] {
            return std::make_unique<RAGIndexer>(m_embeddings.get(), m_store.get(), status, [this](const std::atomic_bool &) { return m_repo->records(); });
        };
        m_indexer = indexerOnDisk();
        const VoiceRecord a = makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}});
        QVERIFY(m_indexer->indexSavedRecord(a).ok());
        QByteArray before = QByteArray("[\"") + A.toUtf8() + "\"]";
        QCOMPARE(statusIds(status), QStringList{A});

        if (step == QLatin1String("rebuild")) {
            m_indexer.reset();
            m_store.reset();
            QFile database(dbPath());
            QVERIFY(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
            database.write(QByteArray(8192, '\x5a'));
            database.close();
            m_store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        } else if (step == QLatin1String("repair")) {
            m_indexer.reset();
            QFile file(status);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            before = "[\"rec_17";
            file.write(before);
            file.close();
        }
        if (step != QLatin1String("removal"))
            m_indexer = indexerOnDisk();
        RAGStatusBarModel bar(*m_indexer);
        QCOMPARE(bar.statusSaveError(), QString());
        QSignalSpy shown(&bar, &RAGStatusBarModel::statusSaveErrorChanged);

        QVERIFY(disk.fill());
        if (step == QLatin1String("removal"))
            QVERIFY(m_indexer->removeRecord(A).ok());  // the passages are gone all the same
        else
            QVERIFY(m_indexer->initialize().ok());
        QVERIFY(!m_indexer->statusSaveError().isEmpty());
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(bar.statusSaveError(), m_indexer->statusSaveError());
        if (step == QLatin1String("repair")) {
            const QStringList aside = QDir(disk.path()).entryList({QStringLiteral("index_status.json.damaged-*")});
            QCOMPARE(aside.size(), 1);
            QCOMPARE(readAll(QDir(disk.path()).filePath(aside.first())), before);
            QVERIFY(!QFile::exists(status));
        } else {
            QCOMPARE(readAll(status), before);
        }

        QVERIFY(disk.release());
        QVERIFY(m_indexer->removeRecord(QStringLiteral("never-indexed")).ok());
        QCOMPARE(m_indexer->statusSaveError(), QString());
        QTRY_COMPARE(bar.statusSaveError(), QString());
        QCOMPARE(statusIds(status), step == QLatin1String("removal") || step == QLatin1String("rebuild") ? QStringList() : QStringList{A});
    }

    void damagedStatusIsRebuiltFromTheStore()
    {
        QVERIFY(m_indexer->indexSavedRecord(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}})).ok());
        QFile status(statusPath());
        QVERIFY(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        status.write("[\"rec_17");  // cut off mid-write by an older version
        status.close();

        m_store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        m_indexer = newIndexer();
        QVERIFY(m_indexer->initialize().ok());
        QCOMPARE(m_indexer->getIndexedCount(), 1);
        QCOMPARE(statusIds(statusPath()), QStringList{A});
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("rag"))).entryList({QStringLiteral("index_status.json.damaged-*")}).size(), 1);
        save(makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}}));
        QCOMPARE(*m_indexer->indexAllUnindexed(), 0);  // nothing embedded twice
        QCOMPARE(*m_store->getTotalChunkCount(), qint64(1));
    }

    void damagedStoreMarksEveryRecordForIndexing()
    {
        const VoiceRecord a = makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}});
        save(a);
        QVERIFY(m_indexer->indexSavedRecord(a).ok());
        QCOMPARE(statusIds(statusPath()), QStringList{A});
        m_indexer.reset();
        m_store.reset();
        QFile database(dbPath());
        QVERIFY(database.open(QIODevice::WriteOnly | QIODevice::Truncate));
        database.write(QByteArray(8192, '\x5a'));  // overwritten by something else
        database.close();

        m_store = std::make_unique<VectorStore>(dbPath(), QStringLiteral(QUILM_VEC0));
        m_indexer = newIndexer();
        QSignalSpy rebuilt(m_indexer.get(), &RAGIndexer::storeRebuilt);
        QVERIFY(m_indexer->initialize().ok());
        QCOMPARE(rebuilt.size(), 1);
        QCOMPARE(m_indexer->damagedStoreCopy(), rebuilt.first().first().toString());
        QVERIFY(QFile::exists(m_indexer->damagedStoreCopy()));
        // The record is no longer counted as indexed, on disk either, and the next pass stores it again.
        QCOMPARE(m_indexer->getIndexedCount(), 0);
        QCOMPARE(statusIds(statusPath()), QStringList());
        QCOMPARE(*m_indexer->indexAllUnindexed(), 1);
        QCOMPARE(m_indexer->getIndexedCount(), 1);
        QCOMPARE(storedChunksOf(A), qint64(1));
    }

    // Without the embedding model (none on disk, the hub unreachable) a pass looks for the model
    // once and stops: as many loads and log lines for 80 records as for 40 (none per record), no
    // progress reports for the window to draw, and the records stay unindexed for a later pass.
    void missingModelStopsThePassAtOnce()
    {
        QTemporaryDir noModel;
        static QAtomicInt lines;
        struct Pass
        {
            Result<int> result;
            int loads = 0;
            int lines = 0;
            int progressReports = 0;
        };
        const auto pass = [&] {
            EmbeddingService missing(noModel.path(), QStringLiteral("http://127.0.0.1:9"));
            RAGIndexer indexer(&missing, m_store.get(), statusPath(), [this](const std::atomic_bool &) { return m_repo->records(); });
            lines = 0;
            const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &) {
                if (type != QtDebugMsg)
                    lines.ref();
            });
            Pass done{Error{}};
            done.result = indexer.indexAllUnindexed([&done](const IndexingProgress &) { ++done.progressReports; });
            qInstallMessageHandler(previous);
            done.loads = missing.loadAttempts();
            done.lines = lines.loadRelaxed();
            return done;
        };
        const auto saveMany = [this](int from, int count) {
            for (int i = from; i < from + count; ++i)
                save(makeRecord(QStringLiteral("rec_%1_AAAAAAAA").arg(1700010000 + i), 1700010000 + i,
                                {{AudioSource::Microphone, QStringLiteral("Line %1 of the meeting.").arg(i)}}));
        };
        QVERIFY(m_store->initialize().ok());  // its own lines come once, not with each pass
        saveMany(0, 40);
        const Pass few = pass();
        saveMany(40, 40);
        QCOMPARE(m_repo->records().size(), 80);
        const Pass many = pass();

        QCOMPARE(many.loads, few.loads);
        QVERIFY2(few.loads <= 2, qPrintable(QString::number(few.loads)));
        QCOMPARE(many.lines, few.lines);
        for (const Pass &p : {few, many}) {
            QCOMPARE(p.progressReports, 0);
            QVERIFY(!p.result.ok());
            QCOMPARE(p.result.error().code, QStringLiteral("rag.modelLoadFailed"));
        }
        QCOMPARE(*m_store->getTotalChunkCount(), qint64(0));

        // Once the model is there, the next pass indexes them all.
        RAGIndexer ready(m_embeddings.get(), m_store.get(), statusPath(), [this](const std::atomic_bool &) { return m_repo->records(); });
        QCOMPARE(*ready.indexAllUnindexed(), 80);
        QCOMPARE(ready.getIndexedCount(), 80);
    }

    void deletingFromTheRecordStoreRemovesThePassages()
    {
        const VoiceRecord a = makeRecord(A, 1700000300, {{AudioSource::Microphone, QStringLiteral("alpha")}});
        save(a);
        QVERIFY(m_indexer->indexSavedRecord(a).ok());
        RAGIndexer *indexer = m_indexer.get();
        m_repo->setKnowledgeRemoval([indexer](const QString &id, QString *error) {
            const Result<void> removed = indexer->removeRecord(id);
            if (!removed && error)
                *error = removed.error().message;
            return removed.ok();
        });
        QVERIFY(m_repo->deleteRecord(A));
        QTRY_COMPARE(m_indexer->getIndexedCount(), 0);
        QTRY_COMPARE(storedChunksOf(A), qint64(0));
        // The removal runs on the shared threads and still saves the index's status after the count
        // has dropped: it ends before the indexer it calls goes with this test.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    }
};

QTEST_GUILESS_MAIN(TstRagIndexer)
#include "tst_ragindexer.moc"
