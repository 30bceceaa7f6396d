#include "FileStorageManager.h"
#include "RecordsIndex.h"
#include "RecordsRepository.h"
#include "WavDecoder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

VoiceRecord makeRecord(const QString &id, qint64 createdSecs, const QString &text = QStringLiteral("hello"))
{
    return VoiceRecord{.id = id,
                       .title = QStringLiteral("Meeting ") + id,
                       .createdAt = QDateTime::fromSecsSinceEpoch(createdSecs, Qt::UTC),
                       .durationMs = 5000,
                       .fileSizeBytes = 1000,
                       .transcriptionBubbles = {TranscriptionBubble(AudioSource::Microphone, text, 0, 900, 0, 0)}};
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList indexIds(const QString &indexPath)
{
    QStringList ids;
    const auto index = RecordsIndex::fromJsonBytes(readAll(indexPath));
    if (index) {
        for (const RecordIndexItem &row : index->records)
            ids << row.id;
    }
    return ids;
}

QStringList listIds(const RecordsRepository &repo)
{
    QStringList ids;
    for (const VoiceRecord &r : repo.records())
        ids << r.id;
    return ids;
}

const QString idA = QStringLiteral("rec_1700000000_AAAAAAAA");
const QString idB = QStringLiteral("rec_1700000100_BBBBBBBB");
const QString idC = QStringLiteral("rec_1600000000_CCCCCCCC");

} // namespace

class TstRecordStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FileStorageManager> m_storage;

    QString root() const { return m_dir->path() + QStringLiteral("/Quilm"); }

    bool saveNew(RecordsRepository &repo, const VoiceRecord &r)
    {
        return !m_storage->createRecordingDirectory(r.id).isEmpty() && repo.saveRecord(r);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_storage = std::make_unique<FileStorageManager>(root());
    }

    void saveLoadOrderAndReplace()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(repo.isEmpty());
            QCOMPARE(repo.totalSizeBytes(), 0);
            QSignalSpy changed(&repo, &RecordsRepository::recordsChanged);
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(QFile::exists(m_storage->recordsIndexURL()));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
            QVERIFY(saveNew(repo, makeRecord(idC, 1600000000))); // older, still goes first
            QCOMPARE(listIds(repo), (QStringList{idC, idB, idA}));
            QCOMPARE(changed.count(), 3);

            VoiceRecord again = makeRecord(idB, 1700000100, QStringLiteral("retranscribed"));
            again.fileSizeBytes = 5000;
            QVERIFY(repo.saveRecord(again));
            QCOMPARE(listIds(repo), (QStringList{idC, idB, idA}));
            QCOMPARE(repo.totalSizeBytes(), 7000);
            QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idB, idA}));
            QVERIFY(!QDir(root()).entryList({QStringLiteral("*.tmp"), QStringLiteral("*~")}, QDir::Files).size());
        }
        RecordsRepository reloaded(m_storage.get());
        QCOMPARE(listIds(reloaded), (QStringList{idB, idA, idC})); // newest first after a restart
        QCOMPARE(reloaded.totalSizeBytes(), 7000);
        QCOMPARE(reloaded.record(idB)->transcriptionBubbles.first().text, QStringLiteral("retranscribed"));
    }

    void deleteRecordAndGoneFolder()
    {
        RecordsRepository repo(m_storage.get());
        QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        // the removal runs in the background and may outlive this function: share its state
        struct Removed
        {
            QMutex mutex;
            QStringList ids;
        };
        auto removed = std::make_shared<Removed>();
        repo.setKnowledgeRemoval([removed](const QString &id, QString *) {
            QMutexLocker lock(&removed->mutex);
            removed->ids << id;
            return true;
        });

        QString error;
        QVERIFY2(repo.deleteRecord(idA, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(m_storage->recordDirectory(idA)));
        QCOMPARE(listIds(repo), QStringList{idB});
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), QStringList{idB});
        QTRY_VERIFY([&] { QMutexLocker lock(&removed->mutex); return removed->ids == QStringList{idA}; }());

        // folder removed by hand: the record can still be deleted from the list
        QVERIFY(QDir(m_storage->recordDirectory(idB)).removeRecursively());
        QVERIFY2(repo.deleteRecord(idB, &error), qPrintable(error));
        QVERIFY(repo.isEmpty());
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), QStringList());
        QCOMPARE(repo.totalSizeBytes(), 0);
        QTRY_VERIFY([&] { QMutexLocker lock(&removed->mutex); return removed->ids.size() == 2; }());
    }

    void idsWithPathCharactersRefused()
    {
        const QString victim = m_dir->path() + QStringLiteral("/victim");
        QVERIFY(QDir().mkpath(victim));
        QVERIFY(writeAll(victim + QStringLiteral("/keep.txt"), "keep"));
        RecordsRepository repo(m_storage.get());
        QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));

        for (const QString &bad : {QStringLiteral("../../victim"), QStringLiteral("rec_1_../../victim"), QStringLiteral("/tmp"),
                                   QStringLiteral("rec_1700000000_AAAAAAAA/.."), QString()}) {
            QString error;
            QVERIFY(!repo.deleteRecord(bad, &error));
            QVERIFY(!error.isEmpty());
            QVERIFY(!repo.saveRecord(makeRecord(bad, 1), &error));
            QVERIFY(m_storage->createRecordingDirectory(bad).isEmpty());
            QVERIFY(!m_storage->deleteRecording(bad));
            QVERIFY(!m_storage->loadMetadata(bad));
        }
        QVERIFY(QFile::exists(victim + QStringLiteral("/keep.txt")));
        QCOMPARE(listIds(repo), QStringList{idA});

        // an index row that names a path is skipped at load, the good rows still load
        QJsonObject index = QJsonDocument::fromJson(readAll(m_storage->recordsIndexURL())).object();
        QJsonArray rows = index.value(QStringLiteral("records")).toArray();
        QJsonObject hostile = rows.first().toObject();
        hostile.insert(QStringLiteral("id"), QStringLiteral("../../victim"));
        rows.append(hostile);
        index.insert(QStringLiteral("records"), rows);
        QVERIFY(writeAll(m_storage->recordsIndexURL(), QJsonDocument(index).toJson()));
        RecordsRepository reloaded(m_storage.get());
        QCOMPARE(listIds(reloaded), QStringList{idA});
        QVERIFY(QFile::exists(victim + QStringLiteral("/keep.txt")));
    }

    void damagedIndexKeptAsideAndRebuilt_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated") << QByteArray("{\"records\": [");
        QTest::newRow("row without previewText") << QByteArray(R"({"version":1,"totalSizeBytes":0,"records":[{"id":"rec_1_AAAAAAAA"}]})");
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void damagedIndexKeptAsideAndRebuilt()
    {
        QFETCH(QByteArray, damage);
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        QVERIFY(writeAll(m_storage->recordsIndexURL(), damage));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), (QStringList{idB, idA}));
        QCOMPARE(repo.totalSizeBytes(), 2000);
        const QStringList aside = QDir(root()).entryList({QStringLiteral("records.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(root() + QLatin1Char('/') + aside.first()), damage);

        QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idB, idA}));
    }

    void missingIndexWithFoldersRebuilt()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        }
        QVERIFY(QFile::remove(m_storage->recordsIndexURL()));
        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), QStringList{idA});
    }

    void damagedMetadataLosesNothing()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        const QString damagedPath = m_storage->recordDirectory(idA) + QStringLiteral("/metadata.json");
        const QByteArray damaged = readAll(damagedPath).left(40);
        QVERIFY(writeAll(damagedPath, damaged));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), QStringList{idB});
        QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
        QVERIFY(repo.deleteRecord(idB));
        // the unreadable record keeps its row and its file, untouched
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idA}));
        QCOMPARE(readAll(damagedPath), damaged);
        QCOMPARE(repo.totalSizeBytes(), 2000);

        // once repaired, it is back after a restart
        QVERIFY(writeAll(damagedPath, makeRecord(idA, 1700000000).toJsonBytes()));
        RecordsRepository repaired(m_storage.get());
        QCOMPARE(listIds(repaired), (QStringList{idA, idC}));
    }

    void fileStorageOperations()
    {
        const QString folder = m_storage->createRecordingDirectory(idA);
        QCOMPARE(m_storage->createRecordingDirectory(idA), folder);
        QVERIFY(QDir().mkpath(m_storage->recordingsURL() + QStringLiteral("/notes")));
        QVERIFY(writeAll(m_storage->recordingsURL() + QLatin1Char('/') + idB, "plain file"));
        QCOMPARE(m_storage->listRecordingIDs(), QStringList{idA});

        QVERIFY(m_storage->saveAudioFile(QVector<float>(100, 0.5f), 48000, folder + QStringLiteral("/mic.wav")));
        QCOMPARE(WavDecoder::decode(folder + QStringLiteral("/mic.wav"))->size(), 100);
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(writeAll(folder + QStringLiteral("/sub/.hidden"), "12345"));
        QCOMPARE(m_storage->getDirectorySize(folder), 244 + 5);
        QCOMPARE(m_storage->getDirectorySize(folder + QStringLiteral("/missing")), 0);

        QVERIFY(!m_storage->saveMetadata(makeRecord(idC, 1)));
        QString error;
        QVERIFY(m_storage->deleteRecording(idA, &error));
        QVERIFY(!m_storage->deleteRecording(idA, &error));
        QVERIFY(!error.isEmpty());

        FileStorageManager noFolder(m_dir->path() + QStringLiteral("/unused"));
        QVERIFY(QDir(noFolder.recordingsURL()).removeRecursively());
        QCOMPARE(noFolder.listRecordingIDs(), QStringList());
    }

    void metadataOfAnotherIdRefused()
    {
        QVERIFY(!m_storage->createRecordingDirectory(idA).isEmpty());
        QVERIFY(writeAll(m_storage->recordDirectory(idA) + QStringLiteral("/metadata.json"), makeRecord(idB, 1).toJsonBytes()));
        QString error;
        QVERIFY(!m_storage->loadMetadata(idA, &error));
        QVERIFY(error.contains(idB));
    }
};

QTEST_GUILESS_MAIN(TstRecordStore)
#include "tst_recordstore.moc"
