/*
 * Tests DictationRepository against real files: what it loads, sorts and drops, what it writes,
 * and when it leaves the file alone. Each test gets a folder path of its own that does not exist
 * yet. Most tests put a prepared dictations.json there before building the repository, because
 * loading happens in the constructor. A second repository on the same folder then shows whether
 * the disk agrees with the list in memory. Where a record's age matters, a clock can be passed as
 * second argument to fix what counts as now.
 */
#include "DictationRepository.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened gives an empty array, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must exist, since QFile creates no directories; hence the mkpath calls in the tests.
// The bytes are flushed when the file object goes out of scope, so a repository built next reads
// all of them. A failed QVERIFY leaves only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds an index with version 1 from tuples of id, text and createdAt. The records stay in the
// order given, which the tests on sorting and ties rely on.
QByteArray indexOf(const QList<std::tuple<QString, QString, QString>> &records)
{
    QJsonArray array;
    for (const auto &[id, text, created] : records)
        array.append(QJsonObject {{"id", id}, {"text", text}, {"createdAt", created}});
    return QJsonDocument(QJsonObject {{"version", 1}, {"dictations", array}}).toJson();
}

// Keeps list order, so one comparison checks both which records are present and how they are
// sorted.
QStringList idsOf(const DictationRepository &repository)
{
    QStringList ids;
    for (const DictationRecord &record : repository.dictations())
        ids << record.id;
    return ids;
}

QStringList damagedCopies(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("dictations.json.damaged-*")}, QDir::Files);
}

} // namespace

class TestDictationRepository : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_path;

private Q_SLOTS:
    // Points QStandardPaths at test locations, so any default path stays away from the user's own
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Static, so it counts on across tests and data rows: "1", "2" and so on. The folder is
        // only named here, not created, since firstSaveCreatesTheFile needs to start without one.
        static int n = 0;
        m_folder = m_dir.filePath(QString::number(++n));
        m_path = QDir(m_folder).filePath(QStringLiteral("dictations.json"));
    }

    // A cut preview is again 80 characters long: 77 kept plus three dots. In the emoji row U+263A
    // is a mere filler, because QString's fill constructor repeats a single UTF-16 unit and an
    // emoji takes two.
    void recordIdAndPreview_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("preview");
        QTest::newRow("80 characters are whole") << QString(80, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
        QTest::newRow("81 characters are cut to 77 and dots") << QString(81, QLatin1Char('a')) << QString(77, QLatin1Char('a')) + "...";
        QTest::newRow("line breaks become blanks before counting") << QStringLiteral("one\ntwo") << QStringLiteral("one two");
        // 80 emoji are 160 UTF-16 units but 80 characters
        QTest::newRow("characters, not code units") << QString(80, QChar(0x263A)).replace(QChar(0x263A), QStringLiteral("😀"))
                                                    << QString(80, QChar(0x263A)).replace(QChar(0x263A), QStringLiteral("😀"));
    }

    void recordIdAndPreview()
    {
        QFETCH(QString, text);
        QFETCH(QString, preview);
        // Taken before the record is made, so the seconds inside the id are bracketed even when
        // the clock ticks over during the test.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const DictationRecord record(text);
        QCOMPARE(record.text, text);
        QCOMPARE(record.preview(), preview);
        const auto match = QRegularExpression(QStringLiteral("^dict_(\\d+)_[0-9a-f]{4}$")).match(record.id);
        QVERIFY2(match.hasMatch(), qPrintable(record.id));
        QVERIFY(match.captured(1).toLongLong() >= before && match.captured(1).toLongLong() <= QDateTime::currentSecsSinceEpoch());
    }

    void firstSaveCreatesTheFile()
    {
        DictationRepository repository(m_folder);
        // Watches the model's signals for as long as it lives, so both saves below are also
        // checked against the item model contract.
        QAbstractItemModelTester tester(&repository);
        QVERIFY(repository.isEmpty());
        QVERIFY(!QFile::exists(m_path));

        QSignalSpy changed(&repository, &DictationRepository::dictationsChanged);
        const DictationRecord first(QStringLiteral("Hello there "));
        QVERIFY(repository.saveDictation(first).ok());
        const DictationRecord second(QStringLiteral("Второй текст "));
        QVERIFY(repository.saveDictation(second).ok());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(idsOf(repository), QStringList({second.id, first.id}));

        // Sorted keys, pretty-printed, ISO dates with Z, version 1; read back the same.
        const QByteArray bytes = readAll(m_path);
        QVERIFY(bytes.indexOf("\"dictations\"") < bytes.indexOf("\"version\""));
        QVERIFY(bytes.contains("\n    \"version\": 1"));
        const QJsonObject stored = QJsonDocument::fromJson(bytes).object()["dictations"].toArray().first().toObject();
        // An exact comparison, so an additional field in the stored record would fail here too.
        QCOMPARE(stored.keys(), QStringList({"createdAt", "id", "text"}));
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(stored["createdAt"].toString()).hasMatch());

        DictationRepository reread(m_folder);
        // Dates are stored in whole seconds, so the two records often tie. The same order after a
        // reload then rests on the order in the file and on a stable sort.
        QCOMPARE(idsOf(reread), idsOf(repository));
        QCOMPARE(reread.dictations().first().text, QStringLiteral("Второй текст "));
    }

    void loadingSortsNewestFirstStably()
    {
        QDir().mkpath(m_folder);
        writeFile(m_path, indexOf({{"old", "a", "2026-12-01T10:00:00Z"},
                                   {"tieA", "b", "2026-12-05T10:00:00Z"},
                                   {"new", "c", "2026-12-10T10:00:00Z"},
                                   {"tieB", "d", "2026-12-05T10:00:00Z"}}));
        // The fixed clock keeps all four records inside the 30 days: the cut-off is 14 November
        // and the oldest is from 1 December. tieA and tieB share a date, so they must stay in file
        // order.
        DictationRepository repository(m_folder, [] { return QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC); });
        QCOMPARE(idsOf(repository), QStringList({"new", "tieA", "tieB", "old"}));
    }

    void retentionAtStart()
    {
        // The cut-off is 30 calendar days before now, in local time; exactly there is kept.
        const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(12, 0, 0));
        // Gives 14 November 12:00:00 local time, as addDays counts calendar days and keeps the
        // time of day. The record dated one second earlier, 11:59:59, is the one that has to go.
        const QDateTime cutoff = now.addDays(-30);
        QDir().mkpath(m_folder);
        writeFile(m_path, indexOf({{"kept", "a", cutoff.toUTC().toString(Qt::ISODate)},
                                   {"gone", "b", cutoff.addSecs(-1).toUTC().toString(Qt::ISODate)}}));
        DictationRepository repository(m_folder, [now] { return now; });
        QCOMPARE(idsOf(repository), QStringList({"kept"}));
        QCOMPARE(idsOf(DictationRepository(m_folder, [now] { return now; })), QStringList({"kept"}));
    }

    void cleanupThatRemovesNothingDoesNotWrite()
    {
        QDir().mkpath(m_folder);
        // The two extra line breaks make the text differ from what the repository itself would
        // write. A needless rewrite would therefore show up even with the records unchanged.
        const QByteArray original = indexOf({{"a", "text", "2026-12-10T10:00:00Z"}}) + "\n\n";
        writeFile(m_path, original);
        DictationRepository repository(m_folder, [] { return QDateTime(QDate(2026, 12, 14), QTime(12, 0)); });
        QCOMPARE(repository.dictationCount(), 1);
        QCOMPARE(readAll(m_path), original);
    }

    void deletes()
    {
        QDir().mkpath(m_folder);
        writeFile(m_path, indexOf({{"twin", "a", "2026-12-10T10:00:00Z"},
                                   {"other", "b", "2026-12-09T10:00:00Z"},
                                   {"twin", "c", "2026-12-08T10:00:00Z"}}) + "\n");
        DictationRepository repository(m_folder, [] { return QDateTime(QDate(2026, 12, 14), QTime(12, 0)); });
        // ids that match nothing still rewrite the file
        const QByteArray before = readAll(m_path);
        QVERIFY(repository.deleteMultiple({QStringLiteral("none")}).ok());
        QVERIFY(readAll(m_path) != before);
        QCOMPARE(repository.dictationCount(), 3);
        // both records that share an id go
        QVERIFY(repository.deleteDictation(QStringLiteral("twin")).ok());
        QCOMPARE(idsOf(repository), QStringList({"other"}));
        QCOMPARE(idsOf(DictationRepository(m_folder)), QStringList({"other"}));
    }

    void joinedTextsFollowListOrder()
    {
        DictationRepository repository(m_folder);
        const DictationRecord oldest(QStringLiteral("oldest"));
        const DictationRecord middle(QStringLiteral("middle"));
        const DictationRecord newest(QStringLiteral("newest"));
        for (const auto &record : {oldest, middle, newest})
            QVERIFY(repository.saveDictation(record).ok());
        // The ids are passed oldest first but the texts come out in list order, newest first, with
        // a blank line between them.
        QCOMPARE(repository.joinedTexts({oldest.id, newest.id}), QStringLiteral("newest\n\noldest"));
        // An id that is not in the list is passed over and leaves no stray separator behind.
        QCOMPARE(repository.joinedTexts({middle.id, QStringLiteral("gone")}), QStringLiteral("middle"));
    }

    void unreadableFileIsKeptAsideBeforeTheFirstWrite_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{ not json");
        // Record "a" is sound and only "b" lacks its date, yet the test expects an empty list: one
        // bad record makes the whole file count as unreadable.
        QTest::newRow("a record without createdAt")
            << QByteArray(R"({"version":1,"dictations":[{"id":"a","text":"kept","createdAt":"2026-12-10T10:00:00Z"},{"id":"b","text":"x"}]})");
        QTest::newRow("a date in another form")
            << QByteArray(R"({"version":1,"dictations":[{"id":"a","text":"x","createdAt":"2026-12-10 10:00"}]})");
        // Even an index with no records is unreadable without its version, so it is set aside like
        // the others.
        QTest::newRow("no version") << QByteArray(R"({"dictations":[]})");
    }

    void unreadableFileIsKeptAsideBeforeTheFirstWrite()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(m_folder);
        writeFile(m_path, content);
        DictationRepository repository(m_folder);
        QVERIFY(repository.isEmpty());
        QCOMPARE(readAll(m_path), content); // loading never touches it
        QVERIFY(damagedCopies(m_folder).isEmpty());

        // The first save is the moment the old file is put aside. The copy must hold the old bytes
        // unchanged, and the new index must hold just the new record.
        QVERIFY(repository.saveDictation(DictationRecord(QStringLiteral("new text "))).ok());
        const QStringList aside = damagedCopies(m_folder);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("^dictations\\.json\\.damaged-\\d{8}T\\d{6}Z$").match(aside.first()).hasMatch());
        QCOMPARE(readAll(QDir(m_folder).filePath(aside.first())), content);
        QCOMPARE(DictationRepository(m_folder).dictationCount(), 1);
    }

    void failedWriteLeavesTheListAsTheFileIs()
    {
        DictationRepository repository(m_folder);
        QVERIFY(repository.saveDictation(DictationRecord(QStringLiteral("first "))).ok());
        // A folder in place of the temporary file's target makes every write fail.
        QVERIFY(QFile::remove(m_path));
        // A directory now sits at the index path, so both the save and the delete below must
        // report failure and leave the one listed record in place.
        QVERIFY(QDir().mkpath(m_path));
        const Result<void> saved = repository.saveDictation(DictationRecord(QStringLiteral("second ")));
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().kind, Error::Kind::Io);
        // What is listed is what a restart would list: the dictation that was not written is not.
        QCOMPARE(repository.dictationCount(), 1);
        const QString kept = repository.dictations().first().id;
        const Result<void> deleted = repository.deleteDictation(kept);
        QVERIFY(!deleted.ok());
        QCOMPARE(repository.dictationCount(), 1);
        QCOMPARE(repository.dictations().first().id, kept);
    }
};

// No GUI application is needed, although the repository is an item model: those classes belong to
// QtCore.
QTEST_GUILESS_MAIN(TestDictationRepository)
#include "tst_dictationrepository.moc"
