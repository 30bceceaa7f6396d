/*
 * Exercises the record store on a real disk: RecordsRepository keeps the list in memory,
 * FileStorageManager keeps a folder per record, and an index file names the records. Most tests
 * save records through one repository, let it go, change the files behind its back, and then build
 * a second repository on the same storage, which stands for a restart. They compare the list in
 * memory (listIds), the rows on disk (indexIds) and the folders, as these can disagree after a
 * failure. init() gives each test, and each data row, a new temporary folder, so nothing carries
 * over.
 */
#include "FileStorageManager.h"
#include "RecordsIndex.h"
#include "RecordsRepository.h"
#include "RecordRecovery.h"
#include "SmallFilesystem.h"
#include "TestSupport.h"
#include "WavDecoder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <sys/stat.h>

namespace {

// The file size is a made-up 1000, not the size of real files, so totals are easy to add up: two
// records make 2000. The text marks which version of a record was read back.
VoiceRecord makeRecord(const QString &id, qint64 createdSecs, const QString &text = QStringLiteral("hello"))
{
    return VoiceRecord{.id = id,
                       .title = QStringLiteral("Meeting ") + id,
                       .createdAt = QDateTime::fromSecsSinceEpoch(createdSecs, Qt::UTC),
                       .durationMs = 5000,
                       .fileSizeBytes = 1000,
                       .transcriptionBubbles = {TranscriptionBubble(AudioSource::Microphone, text, 0, 900, 0, 0)}};
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes in place, unlike the store, and creates no folder. The file is closed on return, so a
// repository built next reads the new bytes.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Reads the file rather than a repository, in row order. An index that is missing or unreadable
// gives an empty list, as one without rows does.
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

// -1 marks an unreadable index, since 0 is a proper total for an empty one.
qint64 indexTotal(const QString &indexPath)
{
    const auto index = RecordsIndex::fromJsonBytes(readAll(indexPath));
    return index ? index->totalSizeBytes : -1;
}

// Tells a replaced file from a rewritten one: renaming a new file over the old changes the number,
// writing in place keeps it. 0 means the path could not be looked up.
ino_t inode(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

/** What a recorder killed mid-recording leaves: the 44-byte header of an empty file, then data. */
QByteArray crashLeftWav(qint64 samples, int rate = 48000)
{
    QByteArray bytes("RIFF");
    // Appends the value in the machine's own byte order, which is the little-endian order WAV
    // needs on x86 and the usual ARM systems.
    const auto u32 = [&bytes](quint32 v) { bytes.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&bytes](quint16 v) { bytes.append(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size counts what follows its own 8 bytes, so a 44-byte file without samples says
    // 36.
    u32(36);
    bytes.append("WAVEfmt ");
    // A 16-byte format part: PCM, one channel, the rate, bytes per second, 2 bytes per frame, 16
    // bits. At 48000 Hz the byte rate is 96000.
    u32(16); u16(1); u16(1); u32(quint32(rate)); u32(quint32(rate * 2)); u16(2); u16(16);
    bytes.append("data");
    // The data size stays 0 although samples follow. That gap between header and content is what
    // recovery has to close.
    u32(0);
    bytes.append(QByteArray(samples * 2, '\x10'));
    bytes.append('\x01'); // half a sample, cut by the power loss
    return bytes;
}

// Keeps the repository's own order, which the tests compare as well as the membership.
QStringList listIds(const RecordsRepository &repo)
{
    QStringList ids;
    for (const VoiceRecord &r : repo.records())
        ids << r.id;
    return ids;
}

// The number in each id is the creation second the tests pass to makeRecord. C is the oldest, so
// newest first is B, A, C, an order that differs from both the order of saving and its reverse.
const QString idA = QStringLiteral("rec_1700000000_AAAAAAAA");
const QString idB = QStringLiteral("rec_1700000100_BBBBBBBB");
const QString idC = QStringLiteral("rec_1600000000_CCCCCCCC");

} // namespace

class TstRecordStore : public QObject
{
    Q_OBJECT

private:
    // Replacing it in init() deletes the previous test's folder; the last one goes with the test
    // object.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir, so it is destroyed before the folder is. Repositories are given the
    // bare pointer and must not outlive it.
    std::unique_ptr<FileStorageManager> m_storage;

    // A level below the temporary folder, which leaves room beside the store for files that it
    // must not touch.
    QString root() const { return m_dir->path() + QStringLiteral("/Quilm"); }

    // The folder has to come first: metadata cannot be saved for a record that has none, as
    // fileStorageOperations checks. Saving an existing record again goes straight to saveRecord.
    bool saveNew(RecordsRepository &repo, const VoiceRecord &r)
    {
        return !m_storage->createRecordingDirectory(r.id).isEmpty() && repo.saveRecord(r);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // QtTest calls this before each test function and each data row, so no row sees the files of
    // another.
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
            // Created after the repository, so the count starts with the saves.
            QSignalSpy changed(&repo, &RecordsRepository::recordsChanged);
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(QFile::exists(m_storage->recordsIndexURL()));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
            QVERIFY(saveNew(repo, makeRecord(idC, 1600000000))); // older, still goes first
            QCOMPARE(listIds(repo), (QStringList{idC, idB, idA}));
            QCOMPARE(changed.count(), 3);

            // A save under a known id replaces the record where it stands: B stays in the middle,
            // and its old size leaves the total.
            VoiceRecord again = makeRecord(idB, 1700000100, QStringLiteral("retranscribed"));
            again.fileSizeBytes = 5000;
            QVERIFY(repo.saveRecord(again));
            QCOMPARE(listIds(repo), (QStringList{idC, idB, idA}));
            // A and C count 1000 each and the new B 5000; an old B left in the sum would give
            // 8000.
            QCOMPARE(repo.totalSizeBytes(), 7000);
            QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idB, idA}));
            // Looks for temporary and backup names that a write could leave beside the index.
            QVERIFY(!QDir(root()).entryList({QStringLiteral("*.tmp"), QStringLiteral("*~")}, QDir::Files).size());

            // The index is replaced, never rewritten in place: a reader holding the old file still
            // reads it whole, and a cut write leaves the old one.
            QFile before(m_storage->recordsIndexURL());
            QVERIFY(before.open(QIODevice::ReadOnly));
            const QByteArray oldBytes = readAll(before.fileName());
            // The open handle keeps the old file alive, so the system cannot give its inode number
            // to the new file. Without it, the comparison below could fail by chance.
            const ino_t oldInode = inode(before.fileName());
            QVERIFY(repo.saveRecord(makeRecord(idA, 1700000000, QStringLiteral("changed"))));
            QVERIFY(inode(before.fileName()) != oldInode);
            // Reads through the handle opened before the save, which must still deliver the old
            // index whole.
            QCOMPARE(before.readAll(), oldBytes);
            QCOMPARE(readAll(m_storage->recordDirectory(idA) + QStringLiteral("/metadata.json")).contains("changed"), true);
        }
        RecordsRepository reloaded(m_storage.get());
        QCOMPARE(listIds(reloaded), (QStringList{idB, idA, idC})); // newest first after a restart
        // The 7000 now comes from the files, so B's replaced size was written too.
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
            // Guards ids: the callback appends from the background while the test polls from its
            // own thread.
            QMutex mutex;
            QStringList ids;
        };
        auto removed = std::make_shared<Removed>();
        // The lambda holds its own shared_ptr, so a removal that ends after the test has returned
        // still writes to live memory. Returning true reports the removal as done.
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
        // The check is tried again until it holds or time runs out. The lambda takes the lock on
        // each try and frees it in between, so the callback can get in.
        QTRY_VERIFY([&] { QMutexLocker lock(&removed->mutex); return removed->ids == QStringList{idA}; }());

        // folder removed by hand: the record can still be deleted from the list
        QVERIFY(QDir(m_storage->recordDirectory(idB)).removeRecursively());
        QVERIFY2(repo.deleteRecord(idB, &error), qPrintable(error));
        QVERIFY(repo.isEmpty());
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), QStringList());
        QCOMPARE(repo.totalSizeBytes(), 0);
        // The second removal is asked for although B's folder was already gone.
        QTRY_VERIFY([&] { QMutexLocker lock(&removed->mutex); return removed->ids.size() == 2; }());
    }

    // The index cannot be written (its disk is full or read-only) while the record folders can be
    // changed (they live on another disk here): the delete fails, and the record stays listed, in
    // the index and on disk with all its files; with room again it goes from all three.
    void deleteThatCannotWriteTheIndexKeepsTheRecord_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("full disk") << false;
        QTest::newRow("read-only disk") << true;
    }
    void deleteThatCannotWriteTheIndexKeepsTheRecord()
    {
        QFETCH(bool, readOnly);
        // Mounting needs root, so elsewhere the test is skipped, not failed.
        QUILM_SKIP_UNLESS_ROOT("to mount a small filesystem of its own");
        SmallFilesystem disk;
        QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
        const QString recordings = m_dir->filePath(QStringLiteral("recordings"));
        QVERIFY(QDir().mkpath(recordings));
        // Puts a link named recordings on the small disk that leads to a folder on the big one.
        // The index then lives on the disk that will refuse writes, and the record folders on one
        // that still accepts changes.
        QVERIFY(QFile::link(recordings, QDir(disk.path()).filePath(QStringLiteral("recordings"))));
        m_storage = std::make_unique<FileStorageManager>(disk.path());
        // Declared after disk, so the repository is gone before the small filesystem object is.
        RecordsRepository repo(m_storage.get());
        QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        const QString folder = m_storage->recordDirectory(idA);
        QVERIFY(writeAll(folder + QStringLiteral("/mic.wav"), QByteArray(4096, '\x11')));
        // Copies taken before the failure, so the later checks can ask for unchanged bytes and not
        // just for files that exist.
        const QByteArray index = readAll(m_storage->recordsIndexURL());
        const QByteArray metadata = readAll(folder + QStringLiteral("/metadata.json"));
        const qint64 total = repo.totalSizeBytes();

        // The disk is made unwritable only now, as the two saves above had to reach the index.
        QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());
        QSignalSpy changed(&repo, &RecordsRepository::recordsChanged);
        QString error;
        QVERIFY(!repo.deleteRecord(idA, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(listIds(repo), (QStringList{idB, idA}));
        // A failed delete must stay silent, or listeners would refresh for a change that did not
        // happen.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(repo.totalSizeBytes(), total);
        QCOMPARE(readAll(m_storage->recordsIndexURL()), index);
        QCOMPARE(readAll(folder + QStringLiteral("/metadata.json")), metadata);
        QCOMPARE(readAll(folder + QStringLiteral("/mic.wav")), QByteArray(4096, '\x11'));
        // Hidden entries are included so that a folder left under its .deleting- name would show
        // up here.
        QCOMPARE(QDir(recordings).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{idA, idB}));
        // a later start still finds it
        QCOMPARE(listIds(RecordsRepository(m_storage.get())), (QStringList{idB, idA}));

        // Undoes the fault so that the same repository, not a new one, must manage the second
        // delete.
        QVERIFY(readOnly ? disk.setReadOnly(false) : disk.release());
        QVERIFY2(repo.deleteRecord(idA, &error), qPrintable(error));
        QCOMPARE(listIds(repo), QStringList{idB});
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), QStringList{idB});
        QCOMPARE(QDir(recordings).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{idB});
    }

    // A delete cut short between its steps (the process killed) left the folder aside: a record the
    // index still names gets its folder back at the next start, one it no longer names is removed.
    void deleteCutShortIsFinishedAtTheNextStart()
    {
        {
            // C is saved and deleted so that the index written last does not name it; its folder
            // is put back below under the name for a delete in progress.
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
            QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
            QVERIFY(repo.deleteRecord(idC));
        }
        const QString recordings = m_storage->recordingsURL();
        // idA: moved aside, the index not yet written; idC: the index written, the folder not yet removed
        QVERIFY(QDir().rename(m_storage->recordDirectory(idA), recordings + QStringLiteral("/.deleting-") + idA));
        // The index decides the outcome: C has no row, so its folder goes for good, while A still
        // has one and gets its folder back.
        QVERIFY(QDir().mkpath(recordings + QStringLiteral("/.deleting-") + idC));
        QVERIFY(writeAll(recordings + QStringLiteral("/.deleting-") + idC + QStringLiteral("/mic.wav"), "audio"));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), (QStringList{idB, idA}));
        // The text comes from metadata.json, so the folder came back with its content.
        QCOMPARE(repo.record(idA)->transcriptionBubbles.first().text, QStringLiteral("hello"));
        QCOMPARE(QDir(recordings).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{idA, idB}));
    }

    void indexRowsWithoutFoldersDoNotFloodTheLog()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        }
        // thousands of rows whose folders are gone
        QJsonObject index = QJsonDocument::fromJson(readAll(m_storage->recordsIndexURL())).object();
        QJsonArray rows = index.value(QStringLiteral("records")).toArray();
        // A real row serves as the pattern, so the copies are well formed and differ from it in
        // the id only.
        const QJsonObject row = rows.at(0).toObject();
        const int missing = 5000;
        for (int i = 0; i < missing; ++i) {
            QJsonObject gone = row;
            // Pads the number to eight digits, 7 becoming 00000007, so the ids have the valid form
            // and the rows fail because of the absent folder, not the id.
            gone.insert(QStringLiteral("id"), QStringLiteral("rec_1500000000_%1").arg(i, 8, 10, QLatin1Char('0')));
            rows.append(gone);
        }
        index.insert(QStringLiteral("records"), rows);
        QVERIFY(writeAll(m_storage->recordsIndexURL(), QJsonDocument(index).toJson()));

        // The handler is a plain function pointer, so its lambda can capture nothing and needs a
        // static list. That list outlives the call and is cleared before use.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
        // This repository loads inside its constructor, so the warnings have arrived when the
        // previous handler is put back on the next line.
        RecordsRepository repo(m_storage.get());
        qInstallMessageHandler(previous);
        QCOMPARE(listIds(repo), QStringList{idA});
        // a few examples and one line with the count, not one line per row
        QVERIFY2(warnings.size() <= 6, qPrintable(QString::number(warnings.size())));
        // The added rows follow A's in the index, and the first of them is number 0, so the
        // examples are the first failures met.
        QVERIFY(warnings.first().startsWith(QStringLiteral("Failed to load record metadata rec_1500000000_00000000")));
        // With 5000 rows, five are logged one by one and the last line says "4995 more like this
        // not logged (5000 in all)", which explains the limit of 6 above.
        QVERIFY2(warnings.last().contains(QStringLiteral("%1 more like this not logged (%2 in all)").arg(missing - 5).arg(missing)),
                 qPrintable(warnings.last()));
    }

    void idsWithPathCharactersRefused()
    {
        // The records live in root()/recordings, so "../../victim" would lead from there to
        // exactly this folder.
        const QString victim = m_dir->path() + QStringLiteral("/victim");
        QVERIFY(QDir().mkpath(victim));
        QVERIFY(writeAll(victim + QStringLiteral("/keep.txt"), "keep"));
        RecordsRepository repo(m_storage.get());
        QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));

        // The list mixes relative paths, an absolute one, a valid id with a path after it, and the
        // empty id, which would name the recordings folder itself.
        for (const QString &bad : {QStringLiteral("../../victim"), QStringLiteral("rec_1_../../victim"), QStringLiteral("/tmp"),
                                   QStringLiteral("rec_1700000000_AAAAAAAA/.."), QString()}) {
            QString error;
            // Every way in must refuse such an id by itself: the repository's delete and save, and
            // the storage's create, delete and load.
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
        // Stands for an index edited outside the program, where the id did not pass through
        // saveRecord.
        hostile.insert(QStringLiteral("id"), QStringLiteral("../../victim"));
        rows.append(hostile);
        index.insert(QStringLiteral("records"), rows);
        QVERIFY(writeAll(m_storage->recordsIndexURL(), QJsonDocument(index).toJson()));
        RecordsRepository reloaded(m_storage.get());
        QCOMPARE(listIds(reloaded), QStringList{idA});
        QVERIFY(QFile::exists(victim + QStringLiteral("/keep.txt")));
    }

    // Several kinds of damage: broken JSON, a row that lacks members, JSON of the wrong kind, and
    // a number out of range. One bad row is enough to make the whole index count as damaged.
    void damagedIndexKeptAsideAndRebuilt_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated") << QByteArray("{\"records\": [");
        QTest::newRow("row without previewText") << QByteArray(R"({"version":1,"totalSizeBytes":0,"records":[{"id":"rec_1_AAAAAAAA"}]})");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("duration out of range")
            << QByteArray(R"({"version":1,"totalSizeBytes":0,"records":[{"id":"rec_1_AAAAAAAA","title":"t","createdAt":"2024-01-01T00:00:00Z","durationMs":1e20,"fileSizeBytes":0,"status":"completed","previewText":""}]})");
    }

    void damagedIndexKeptAsideAndRebuilt()
    {
        QFETCH(QByteArray, damage);
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        // Done after the first repository is gone, so it cannot write its own list over the
        // damage.
        QVERIFY(writeAll(m_storage->recordsIndexURL(), damage));

        RecordsRepository repo(m_storage.get());
        // Both records come from the metadata in their folders, since the index could not supply
        // them.
        QCOMPARE(listIds(repo), (QStringList{idB, idA}));
        QCOMPARE(repo.totalSizeBytes(), 2000);
        const QStringList aside = QDir(root()).entryList({QStringLiteral("records.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The damaged file is kept byte for byte, so whatever it still holds can be looked at by
        // hand.
        QCOMPARE(readAll(root() + QLatin1Char('/') + aside.first()), damage);

        // A save after the rebuild writes a whole new index, with the rebuilt rows in it as well
        // as the new one.
        QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idB, idA}));
    }

    // A record named twice in the index (a file edited by hand) is listed once, its folder stays,
    // and the next write names it once, whether its metadata can be read or not.
    void recordNamedTwiceInTheIndexIsListedOnce_data()
    {
        QTest::addColumn<bool>("metadataDamaged");
        QTest::newRow("readable") << false;
        QTest::newRow("metadata unreadable") << true;
    }

    void recordNamedTwiceInTheIndexIsListedOnce()
    {
        QFETCH(bool, metadataDamaged);
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        if (metadataDamaged) {
            const QString path = m_storage->recordDirectory(idA) + QStringLiteral("/metadata.json");
            // Forty bytes end inside the JSON, so the record has a row and a folder but no
            // readable metadata.
            QVERIFY(writeAll(path, readAll(path).left(40)));
        }
        QJsonObject index = QJsonDocument::fromJson(readAll(m_storage->recordsIndexURL())).object();
        QJsonArray rows = index.value(QStringLiteral("records")).toArray();
        // Walks over the array held by index, not over rows, so prepending does not disturb the
        // loop. The store wrote B, A, and the result is A, B, A.
        for (const QJsonValue &row : index.value(QStringLiteral("records")).toArray())
            if (row.toObject().value(QStringLiteral("id")).toString() == idA)
                rows.prepend(row);
        index.insert(QStringLiteral("records"), rows);
        const QByteArray repeated = QJsonDocument(index).toJson();
        // Written as made, and kept in a variable to compare with the copy the store sets aside.
        QVERIFY(writeAll(m_storage->recordsIndexURL(), repeated));
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idA, idB, idA}));

        RecordsRepository repo(m_storage.get());
        // A record without readable metadata cannot be listed, but the checks below show that its
        // row is still kept.
        QCOMPARE(listIds(repo), metadataDamaged ? QStringList{idB} : (QStringList{idB, idA}));
        // Said, as of any damaged list: the rows left out are counted, the list as it was kept.
        QCOMPARE(repo.repeatedIndexRows(), 1);
        const QStringList aside = QDir(root()).entryList({QStringLiteral("records.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(root() + QLatin1Char('/') + aside.first()), repeated);
        QVERIFY(QFileInfo(m_storage->recordDirectory(idA)).isDir());
        QVERIFY(QFileInfo(m_storage->recordDirectory(idB)).isDir());
        QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
        // A has one row left, after the records saved or listed before it. The result is the same
        // when its metadata is unreadable and the row alone stands for it.
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idB, idA}));
        // Another write, this time a delete, must not drop A's row either.
        QVERIFY(repo.deleteRecord(idB));
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idA}));
        QVERIFY(QFileInfo(m_storage->recordDirectory(idA)).isDir());
    }

    void missingIndexWithFoldersRebuilt()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        }
        // With no index file the folders are the only source, and the list must not start out
        // empty.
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
        // Kept to check later that no write of the store touched the damaged file.
        const QByteArray damaged = readAll(damagedPath).left(40);
        QVERIFY(writeAll(damagedPath, damaged));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), QStringList{idB});
        // A save and a delete each rewrite the index, the moments when a row for an unlisted
        // record could get lost.
        QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
        QVERIFY(repo.deleteRecord(idB));
        // the unreadable record keeps its row and its file, untouched
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{idC, idA}));
        QCOMPARE(readAll(damagedPath), damaged);
        // C counts 1000 and so does A, whose size is still known from its index row though its
        // metadata cannot be read.
        QCOMPARE(repo.totalSizeBytes(), 2000);

        // once repaired, it is back after a restart
        QVERIFY(writeAll(damagedPath, makeRecord(idA, 1700000000).toJsonBytes()));
        // The repository above read the folders before the repair; a new load is needed to pick A
        // up.
        RecordsRepository repaired(m_storage.get());
        QCOMPARE(listIds(repaired), (QStringList{idA, idC}));
    }

    void folderMissingFromTheIndexIsAddedBack()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        // An index write that failed after A's folder was saved: the index names B only.
        QJsonObject index = QJsonDocument::fromJson(readAll(m_storage->recordsIndexURL())).object();
        // Copies B's row alone, so the index stays well formed and is merely incomplete.
        QJsonArray rows;
        for (const QJsonValue &row : index.value(QStringLiteral("records")).toArray())
            if (row.toObject().value(QStringLiteral("id")).toString() == idB)
                rows.append(row);
        index.insert(QStringLiteral("records"), rows);
        QVERIFY(writeAll(m_storage->recordsIndexURL(), QJsonDocument(index).toJson()));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), (QStringList{idB, idA}));
        // The missing row is written back during the load itself, without waiting for the next
        // save.
        QCOMPARE(indexIds(m_storage->recordsIndexURL()).size(), 2);
        // A missing row is not damage: the index is completed, and no copy of it is set aside.
        QVERIFY(QDir(root()).entryList({QStringLiteral("records.json.damaged-*")}, QDir::Files).isEmpty());
    }

    void interruptedRecordingIsRecovered()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        }
        // A crash during the recording: both files hold data, their headers say nothing, no metadata.
        const QString crashed = QStringLiteral("rec_1700000500_DDDDDDDD");
        const QString folder = m_storage->createRecordingDirectory(crashed);
        // 96000 samples at 48000 Hz are 2 s of microphone audio; the speaker file beside it holds
        // 1 s.
        QVERIFY(writeAll(folder + QStringLiteral("/mic.wav"), crashLeftWav(96000)));
        QVERIFY(writeAll(folder + QStringLiteral("/speaker.wav"), crashLeftWav(48000)));
        // A folder with neither audio nor metadata is left alone, never deleted on a guess.
        const QString empty = m_storage->createRecordingDirectory(QStringLiteral("rec_1700000600_EEEEEEEE"));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), (QStringList{crashed, idA}));
        // announced until the window has shown it
        QCOMPARE(repo.recoveredRecordIds(), QStringList{crashed});
        QSignalSpy seen(&repo, &RecordsRepository::recoveredChanged);
        repo.dismissRecovered();
        QVERIFY(repo.recoveredRecordIds().isEmpty());
        QCOMPARE(seen.size(), 1);
        const VoiceRecord record = *repo.record(crashed);
        // 2000 ms comes from the longer file, mic.wav; the shorter speaker.wav does not lower it.
        QCOMPARE(record.durationMs, 2000);
        QCOMPARE(record.sampleRate, 48000);
        QVERIFY(record.hasSpeakerAudio);
        QCOMPARE(record.status, RecordStatus::Completed);
        QCOMPARE(record.createdAt, QDateTime::fromSecsSinceEpoch(1700000500, Qt::UTC));
        QVERIFY2(record.title.startsWith(QStringLiteral("Recovered recording ")), qPrintable(record.title));
        // The microphone samples alone take 2 x 96000 bytes, so the header and the speaker file
        // must push the size above that.
        QVERIFY(record.fileSizeBytes > 2 * 96000);
        // One untranscribed span per file, for re-transcription to fill.
        QCOMPARE(record.transcriptionBubbles.size(), 2);
        // The microphone's span comes first and covers its whole file, counted in samples and not
        // in bytes.
        QCOMPARE(record.transcriptionBubbles[0].endSampleIndex, 96000);
        QCOMPARE(record.transcriptionBubbles[1].source, QStringLiteral("speaker"));
        QVERIFY(record.transcriptionBubbles[1].hasSampleSpan());
        // The headers now describe the data present, the half sample left out.
        QCOMPARE(WavDecoder::decode(folder + QStringLiteral("/mic.wav"))->size(), 96000);
        QCOMPARE(WavDecoder::decode(folder + QStringLiteral("/speaker.wav"))->size(), 48000);
        QVERIFY(QFile::exists(folder + QStringLiteral("/metadata.json")));
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), (QStringList{crashed, idA}));
        QVERIFY(QFileInfo(empty).isDir());

        // Next start: nothing to recover twice.
        RecordsRepository again(m_storage.get());
        QCOMPARE(listIds(again), (QStringList{crashed, idA}));
        QVERIFY(again.recoveredRecordIds().isEmpty());
    }

    // A process ended between a metadata file's write and its rename (here the record's first save,
    // the index not written yet) left the record under the temporary name. At the next start the
    // newest complete one of an earlier process becomes the record's file when that is missing or
    // older; any other is removed; a temporary file of this process (a write under way) is left.
    void unfinishedMetadataIsUsedOrRemoved_data()
    {
        QTest::addColumn<QString>("metadata");  // "none", "older" or "newer" than the temporary file
        QTest::addColumn<QString>("temporary"); // "complete", "cut short" or "another record's"
        QTest::addColumn<bool>("fromThisProcess");
        QTest::addColumn<QString>("listedText"); // "temporary", "metadata" or "recovered"
        QTest::addColumn<bool>("temporaryLeft");
        // In these rows, two things decide: whether the temporary file holds this record's
        // complete metadata, and which file is newer.
        QTest::newRow("no metadata, complete") << "none" << "complete" << false << "temporary" << false;
        QTest::newRow("older metadata, complete") << "older" << "complete" << false << "temporary" << false;
        QTest::newRow("newer metadata, complete") << "newer" << "complete" << false << "metadata" << false;
        // With no metadata and no usable temporary file, the audio is what remains, so the record
        // is rebuilt as after a crash.
        QTest::newRow("no metadata, cut short") << "none" << "cut short" << false << "recovered" << false;
        QTest::newRow("older metadata, cut short") << "older" << "cut short" << false << "metadata" << false;
        QTest::newRow("no metadata, another record's") << "none" << "another record's" << false << "recovered" << false;
        QTest::newRow("older metadata, this process's write") << "older" << "complete" << true << "metadata" << true;
    }
    void unfinishedMetadataIsUsedOrRemoved()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, temporary);
        QFETCH(bool, fromThisProcess);
        QFETCH(QString, listedText);
        QFETCH(bool, temporaryLeft);
        const QString id = QStringLiteral("rec_1700000500_DDDDDDDD");
        const QString folder = m_storage->createRecordingDirectory(id);
        // Audio is present in every row, so the rows expecting "recovered" have something to
        // rebuild from, and the others show that usable metadata goes before it.
        QVERIFY(writeAll(folder + QStringLiteral("/mic.wav"), crashLeftWav(96000)));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The flush must come before the time is set: bytes written out later would move the
        // modification time back to the present.
        const auto place = [](const QString &path, const QByteArray &bytes, const QDateTime &modified) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
                   && file.setFileTime(modified, QFileDevice::FileModificationTime);
        };
        // The time is all that sets the two cases apart, as the name is the same: 60 s ago stands
        // for an earlier process, 1 s ahead for this one.
        const QDateTime temporaryTime = fromThisProcess ? now.addSecs(1) : now.addSecs(-60);
        // The metadata lies 30 s to either side of the temporary file. With that one at -60 s,
        // "older" is -90 s and "newer" is -30 s.
        if (metadata != QLatin1String("none"))
            QVERIFY(place(folder + QStringLiteral("/metadata.json"), makeRecord(id, 1700000500, QStringLiteral("metadata")).toJsonBytes(),
                          temporaryTime.addSecs(metadata == QLatin1String("older") ? -30 : 30)));
        // For "another record's" the content names A while the file lies in this record's folder,
        // so it is complete but must not be adopted.
        QByteArray bytes = makeRecord(temporary == QLatin1String("another record's") ? idA : id, 1700000500,
                                      QStringLiteral("temporary")).toJsonBytes();
        if (temporary == QLatin1String("cut short"))
            bytes.chop(bytes.size() / 2);
        const QString left = folder + QStringLiteral("/.metadata.json.Ab12Cd");
        QVERIFY(place(left, bytes, temporaryTime));

        RecordsRepository repo(m_storage.get());
        QCOMPARE(listIds(repo), QStringList{id});
        const VoiceRecord record = *repo.record(id);
        if (listedText == QLatin1String("recovered")) {
            QVERIFY2(record.title.startsWith(QStringLiteral("Recovered recording ")), qPrintable(record.title));
            QCOMPARE(repo.recoveredRecordIds(), QStringList{id});
        } else {
            // value(0) gives an empty bubble when the list has none, so a lost bubble fails the
            // comparison instead of reading past the end.
            QCOMPARE(record.transcriptionBubbles.value(0).text, listedText);
            QVERIFY(repo.recoveredRecordIds().isEmpty());
        }
        QCOMPARE(QFileInfo::exists(left), temporaryLeft);
        // The index has one row for the record in all the cases, although none existed before the
        // load.
        QCOMPARE(indexIds(m_storage->recordsIndexURL()), QStringList{id});
    }

    // A store loading in the background publishes the whole list at once, with the total and the
    // records recovered from a crash; a save, a delete or a look-up asked for before then waits for
    // the load, so the load never undoes it and nothing is written over a list not yet read.
    void backgroundLoadPublishesTheWholeListAndWritersWaitForIt()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        const QString crashed = QStringLiteral("rec_1700000500_DDDDDDDD");
        QVERIFY(writeAll(m_storage->createRecordingDirectory(crashed) + QStringLiteral("/mic.wav"), crashLeftWav(48000)));

        {
            // Building with Loading::Background reads nothing yet; the checks below see an empty
            // list until startLoading().
            RecordsRepository repo(m_storage.get(), nullptr, RecordsRepository::Loading::Background);
            QSignalSpy changed(&repo, &RecordsRepository::recordsChanged);
            QSignalSpy loaded(&repo, &RecordsRepository::loadedChanged);
            QVERIFY(!repo.isLoaded());
            QVERIFY(repo.records().isEmpty());
            repo.startLoading();
            // Waiting runs the event loop, which the result of the background load needs in order
            // to be published.
            QVERIFY(loaded.wait(10000));
            QVERIFY(repo.isLoaded());
            // One signal for three records: listeners get the finished list and no partial states.
            QCOMPARE(changed.size(), 1);
            QCOMPARE(listIds(repo), (QStringList{crashed, idB, idA}));
            QCOMPARE(repo.recoveredRecordIds(), QStringList{crashed});
            QCOMPARE(repo.totalSizeBytes(), indexTotal(m_storage->recordsIndexURL()));
        }

        // Three kinds of call that need the list: a save, a delete and a look-up. Each gets its
        // own repository, but they share the files, so their effects add up.
        const QList<std::function<void(RecordsRepository &)>> earlyCalls{
            [this](RecordsRepository &repo) { QVERIFY(saveNew(repo, makeRecord(idC, 1600000000))); },
            [](RecordsRepository &repo) { QVERIFY(repo.deleteRecord(idA)); },
            [](RecordsRepository &repo) { QCOMPARE(repo.record(idB)->id, idB); },
        };
        // The save puts C in front. The next repository sorts by date and deletes A, giving
        // crashed, B, C, and the look-up then leaves that as it is.
        const QList<QStringList> after{{idC, crashed, idB, idA}, {crashed, idB, idC}, {crashed, idB, idC}};
        for (qsizetype i = 0; i < earlyCalls.size(); ++i) {
            RecordsRepository repo(m_storage.get(), nullptr, RecordsRepository::Loading::Background);
            // The call has to bring in the list itself and return with it loaded, although
            // startLoading() was not called.
            earlyCalls.at(i)(repo);  // before the load was started
            QVERIFY(repo.isLoaded());
            QCOMPARE(listIds(repo), after.at(i));
            QCOMPARE(indexIds(m_storage->recordsIndexURL()).size(), after.at(i).size());
            // Handles the events already waiting, where a late publication could bring back A or
            // drop C.
            QTest::qWait(0);  // the load's own publication comes and changes nothing
            QCOMPARE(listIds(repo), after.at(i));
        }
    }

    // A quit stops a background load while it is recovering recordings a crash left; a look-up
    // that still needs the list then reads it whole once the stopped load has ended: no two loads
    // recover the same folder or write the index, every recovered recording is announced, and a
    // save made next is not undone by a late write of the stopped load.
    void stoppedLoadEndsBeforeTheListIsReadAgain()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
        }
        QStringList crashed;
        // 150 folders give the load enough work that it can be stopped between the first recovery
        // and the last.
        for (int i = 0; i < 150; ++i) {
            // The seconds run from 1700001000 to 1700001149 and the second part is padded to eight
            // digits, so all the ids are valid and equally long.
            const QString id = QStringLiteral("rec_%1_%2").arg(1700001000 + i).arg(i, 8, 10, QLatin1Char('0'));
            QVERIFY(writeAll(m_storage->createRecordingDirectory(id) + QStringLiteral("/mic.wav"), crashLeftWav(48000)));
            crashed << id;
        }
        // The load takes the folders in the order the file system lists them.
        const QString first = m_storage->listRecordingIDs().filter(QStringLiteral("rec_17000010")).first();

        RecordsRepository repo(m_storage.get(), nullptr, RecordsRepository::Loading::Background);
        repo.startLoading();
        // (no event is handled meanwhile: the load cannot be published before the stop)
        QElapsedTimer waited;
        waited.start();
        // Watches the disk rather than a signal, as signals of the load would need the event loop.
        // The first folder's metadata file shows that recovery has begun; after 20 s the loop
        // gives up.
        while (!QFile::exists(m_storage->recordDirectory(first) + QStringLiteral("/metadata.json")) && waited.elapsed() < 20000)
            QThread::usleep(200);
        repo.requestStopLoading();
        // Tells a load that had begun from a wait that ran out, in which case the test would prove
        // nothing.
        QVERIFY(QFile::exists(m_storage->recordDirectory(first) + QStringLiteral("/metadata.json")));
        // Needs the list, so it must wait for the stopped load to end and then read everything
        // itself before it answers.
        QVERIFY(repo.record(idA));

        // The ids have equal length and start with the seconds, so descending text order is newest
        // first, the order in which they are announced.
        std::sort(crashed.begin(), crashed.end(), std::greater<>());
        // Includes the folders recovered before the stop: the second load finds them already in
        // order, yet they must still be announced.
        QCOMPARE(repo.recoveredRecordIds(), crashed);
        // 150 recovered recordings and A.
        QCOMPARE(repo.recordCount(), crashed.size() + 1);
        QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        // Looked at once the stopped load has ended: a write it had left would have come by then.
        QTRY_VERIFY_WITH_TIMEOUT(!repo.isLoadRunning(), 30000);
        // 150 recovered recordings with A and B make 152; a late write by the stopped load would
        // lack B.
        QCOMPARE(indexIds(m_storage->recordsIndexURL()).size(), crashed.size() + 2);
        QVERIFY(indexIds(m_storage->recordsIndexURL()).contains(idB));
    }

    void foreignFileIsNotRepaired()
    {
        const QString path = m_dir->filePath(QStringLiteral("other.wav"));
        // The literal macro keeps the zero bytes, where a plain C string would end at the first.
        // With 16 + 40 = 56 bytes the file is longer than a 44-byte header and begins like a WAV
        // file, but its format fields are filler.
        const QByteArray foreign = QByteArrayLiteral("RIFF\0\0\0\0WAVEfmt ") + QByteArray(40, '\x02');
        QVERIFY(writeAll(path, foreign));
        QVERIFY(!RecordRecovery::repairWavHeader(path));
        // Refusing is not enough: the file must not have been changed on the way to the refusal.
        QCOMPARE(readAll(path), foreign);
    }

    void damagedIndexAndDamagedMetadataKeepTheFolder()
    {
        {
            RecordsRepository repo(m_storage.get());
            QVERIFY(saveNew(repo, makeRecord(idA, 1700000000)));
            QVERIFY(saveNew(repo, makeRecord(idB, 1700000100)));
        }
        const QString damagedPath = m_storage->recordDirectory(idA) + QStringLiteral("/metadata.json");
        const QByteArray damaged = readAll(damagedPath).left(30);
        QVERIFY(writeAll(damagedPath, damaged));
        // Now neither the index nor A's metadata can be read, so the folder itself is the last
        // trace of A.
        QVERIFY(writeAll(m_storage->recordsIndexURL(), "{\"records\": ["));

        RecordsRepository repo(m_storage.get());
        // B comes back from its folder, while A cannot be listed without its metadata.
        QCOMPARE(listIds(repo), QStringList{idB});
        QVERIFY(saveNew(repo, makeRecord(idC, 1600000000)));
        // A's folder keeps a row through the writes, and its file stays as it was.
        QVERIFY(indexIds(m_storage->recordsIndexURL()).contains(idA));
        QCOMPARE(readAll(damagedPath), damaged);
        // Repaired by hand, A must be listed again at the next start, which works only if its
        // folder and row were kept.
        QVERIFY(writeAll(damagedPath, makeRecord(idA, 1700000000).toJsonBytes()));
        RecordsRepository repaired(m_storage.get());
        QCOMPARE(listIds(repaired), (QStringList{idB, idA, idC}));
    }

    void symbolicLinkNamedLikeARecordIsRemovedAlone()
    {
        const QString victim = m_dir->path() + QStringLiteral("/victim");
        QVERIFY(QDir().mkpath(victim));
        QVERIFY(writeAll(victim + QStringLiteral("/keep.txt"), "keep"));
        const QString link = m_storage->recordingsURL() + QLatin1Char('/') + idA;
        // The link has a valid record id as its name, so the check of the id alone does not stop a
        // delete from following it.
        QVERIFY(QFile::link(victim, link));
        RecordsRepository repo(m_storage.get());
        QString error;
        QVERIFY2(repo.deleteRecord(idA, &error), qPrintable(error));
        // Both questions are needed: exists() follows a link and says no for one whose target is
        // gone, while isSymLink() looks at the link itself.
        QVERIFY(!QFileInfo(link).isSymLink() && !QFileInfo::exists(link));
        QVERIFY(QFile::exists(victim + QStringLiteral("/keep.txt")));
    }

    void fileStorageOperations()
    {
        const QString folder = m_storage->createRecordingDirectory(idA);
        // Creating a folder that exists succeeds with the same path, so callers need not check
        // first.
        QCOMPARE(m_storage->createRecordingDirectory(idA), folder);
        QVERIFY(QDir().mkpath(m_storage->recordingsURL() + QStringLiteral("/notes")));
        QVERIFY(writeAll(m_storage->recordingsURL() + QLatin1Char('/') + idB, "plain file"));
        // The folder "notes" has no valid id, and B's name is valid but belongs to a plain file,
        // so neither is listed.
        QCOMPARE(m_storage->listRecordingIDs(), QStringList{idA});

        QVERIFY(m_storage->saveAudioFile(QVector<float>(100, 0.5f), 48000, folder + QStringLiteral("/mic.wav")));
        QCOMPARE(WavDecoder::decode(folder + QStringLiteral("/mic.wav"))->size(), 100);
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(writeAll(folder + QStringLiteral("/sub/.hidden"), "12345"));
        // 100 samples of 2 bytes and a 44-byte header make 244; the other 5 bytes are in a hidden
        // file one level down, so both depth and hidden files count.
        QCOMPARE(m_storage->getDirectorySize(folder), 244 + 5);
        QCOMPARE(m_storage->getDirectorySize(folder + QStringLiteral("/missing")), 0);

        // C has no folder, and saving metadata does not create one.
        QVERIFY(!m_storage->saveMetadata(makeRecord(idC, 1)));
        QString error;
        QVERIFY(m_storage->deleteRecording(idA, &error));
        // At this level a missing folder is an error with a reason, whereas the repository's
        // deleteRecord accepts one, as deleteRecordAndGoneFolder shows.
        QVERIFY(!m_storage->deleteRecording(idA, &error));
        QVERIFY(!error.isEmpty());

        FileStorageManager noFolder(m_dir->path() + QStringLiteral("/unused"));
        // Takes the folder away so that the listing below runs on a path that does not exist and
        // must give an empty list.
        QVERIFY(QDir(noFolder.recordingsURL()).removeRecursively());
        QCOMPARE(noFolder.listRecordingIDs(), QStringList());
    }

    void metadataOfAnotherIdRefused()
    {
        QVERIFY(!m_storage->createRecordingDirectory(idA).isEmpty());
        // The file is well formed and would load in B's folder; it is refused because its id
        // differs from the folder's name.
        QVERIFY(writeAll(m_storage->recordDirectory(idA) + QStringLiteral("/metadata.json"), makeRecord(idB, 1).toJsonBytes()));
        QString error;
        QVERIFY(!m_storage->loadMetadata(idA, &error));
        // The reason names the id found in the file, which tells the reader whose metadata it is.
        QVERIFY(error.contains(idB));
    }
};

QTEST_GUILESS_MAIN(TstRecordStore)
#include "tst_recordstore.moc"
