/*
 * Checks how analysis items are read, repaired and written, first one by one as JSON and then
 * inside a record on disk. AnalysisItem::fromJson() is the strict reader, which refuses an unknown
 * status, while fromStoredJson() turns such an item, or one still loading, into a failed item and
 * reports the repair. Both refuse an item without content or with a type that is not text. The
 * last test sends a hand-edited metadata.json through RecordsRepository and saves it again, so
 * that the repaired form is also checked on disk.
 */
#include "AnalysisItem.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a complete item, from which the tests then remove or replace single keys. Undefined means
// the errorMessage key is left out, whereas QJsonValue::Null writes it as null; the two cases must
// stay apart because stored files may hold either.
QJsonObject item(const QString &type, const QString &status, const QJsonValue &errorMessage = QJsonValue::Undefined)
{
    QJsonObject o{{"id", "A1"}, {"type", type}, {"content", "text"}, {"createdAt", "2024-01-01T10:00:00Z"}, {"status", status}};
    if (!errorMessage.isUndefined())
        o.insert(QStringLiteral("errorMessage"), errorMessage);
    return o;
}

} // namespace

// The analyses stored inside a record: names of old analysis kinds, the strict status, the stored
// form, and records read back with odd items or items left loading by a quit.
class TstAnalysisRecords : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at separate test locations, so nothing here touches the
    // user's own data or settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void typeNamesAreReadLeniently_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");

        QTest::newRow("summary") << "summary" << "summary";
        QTest::newRow("actionItems") << "actionItems" << "actionItems";
        QTest::newRow("decisions") << "decisions" << "decisions";
        QTest::newRow("metrics") << "metrics" << "metrics";
        QTest::newRow("coaching") << "coaching" << "coaching";
        // The one old name with a successor of its own; the names in the loop below fall back to
        // summary, among them "Metrics", because the match is case-sensitive.
        QTest::newRow("old speakerMetrics") << "speakerMetrics" << "metrics";
        for (const char *old : {"keyPoints", "sentiment", "topics", "dialogueFlow", "", "Metrics", "whatever"})
            QTest::addRow("old %s", old) << old << "summary";
    }

    // Reading is lenient about the name, writing is not: "speakerMetrics" decodes as metrics and
    // goes back out as "metrics", so an old name disappears with the next save. The closing check
    // uses stored == read as its expectation, which holds just for the rows whose name is already
    // a current one.
    void typeNamesAreReadLeniently()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        const std::optional<AnalysisItem> decoded = AnalysisItem::fromJson(item(stored, QStringLiteral("success")));
        QVERIFY(decoded);
        QCOMPARE(AnalysisTypes::rawValue(decoded->type), read);
        // written back under its own name
        QCOMPARE(decoded->toJson().value(QStringLiteral("type")).toString(), read);
        // only the five raw values make a type directly
        QCOMPARE(AnalysisTypes::fromRawValue(stored).has_value(), stored == read);
    }

    // Each row gives one item and what both readers make of it. An empty storedStatus means the
    // item is dropped, so storedMessage has no bearing there.
    void statusAndRequiredKeys_data()
    {
        QTest::addColumn<QJsonValue>("json");
        QTest::addColumn<bool>("strict");      // fromJson reads it
        QTest::addColumn<QString>("storedStatus"); // status after reading it from a record file, "" = dropped
        QTest::addColumn<QString>("storedMessage");

        const QString interrupted = QString::fromLatin1(AnalysisItem::interruptedMessage);
        QTest::newRow("success") << QJsonValue(item("summary", "success")) << true << "success" << "";
        QTest::newRow("error with message") << QJsonValue(item("summary", "error", "API error: x")) << true << "error" << "API error: x";
        QTest::newRow("error message null") << QJsonValue(item("summary", "error", QJsonValue::Null)) << true << "error" << "";
        // The strict reader accepts this one, since loading is a valid status; it is reading from
        // storage that turns it into an error, because no generation can still be running for it
        // after a restart.
        QTest::newRow("left loading") << QJsonValue(item("summary", "loading")) << true << "error" << interrupted;
        // Status names are case-sensitive, and the message quotes the stored text unchanged so
        // that the odd value can still be seen.
        QTest::newRow("wrong case") << QJsonValue(item("summary", "Loading")) << false << "error" << "Unknown analysis status \"Loading\"";
        QTest::newRow("older status") << QJsonValue(item("summary", "completed")) << false << "error" << "Unknown analysis status \"completed\"";
        QJsonObject noContent = item("summary", "success");
        noContent.remove(QStringLiteral("content"));
        QTest::newRow("no content") << QJsonValue(noContent) << false << "" << "";
        QJsonObject typeNumber = item("summary", "success");
        typeNumber.insert(QStringLiteral("type"), 3);
        QTest::newRow("type not text") << QJsonValue(typeNumber) << false << "" << "";
        QTest::newRow("not an object") << QJsonValue(QStringLiteral("summary")) << false << "" << "";
    }

    // Runs the same JSON through both readers. The strict one must fill the error text exactly
    // when it returns nothing. For the stored one, a repair note is expected exactly when the
    // status changed: "loading" read back as "error" needs a note, "success" read back as
    // "success" must not have one.
    void statusAndRequiredKeys()
    {
        QFETCH(QJsonValue, json);
        QFETCH(bool, strict);
        QFETCH(QString, storedStatus);
        QFETCH(QString, storedMessage);

        QString error;
        const std::optional<AnalysisItem> decoded = AnalysisItem::fromJson(json, &error);
        QCOMPARE(decoded.has_value(), strict);
        QCOMPARE(error.isEmpty(), strict);

        QString repair;
        const std::optional<AnalysisItem> stored = AnalysisItem::fromStoredJson(json, &error, &repair);
        QCOMPARE(stored.has_value(), !storedStatus.isEmpty());
        if (stored) {
            QCOMPARE(AnalysisStatuses::rawValue(stored->status), storedStatus);
            // value_or() treats a missing message and an empty one alike, so the row with a null
            // errorMessage expects an empty text.
            QCOMPARE(stored->errorMessage.value_or(QString()), storedMessage);
            // a repaired item says so; the others come back as they were
            QCOMPARE(!repair.isEmpty(), json.toObject().value(QStringLiteral("status")) != QJsonValue(storedStatus));
            QCOMPARE(stored->id, QStringLiteral("A1"));
        }
    }

    void storedFormAndPendingItem()
    {
        AnalysisItem pending = AnalysisItem::pending(AnalysisType::coaching);
        // The id is an upper-case UUID without braces; QUuid's default text form is lower case
        // with braces and would fail here.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(pending.id)
                    .hasMatch());
        QCOMPARE(pending.status, AnalysisStatus::loading);
        QVERIFY(pending.content.isEmpty() && !pending.errorMessage);
        // The creation time is the current time in UTC; the few seconds of slack allow for a slow
        // run.
        QVERIFY(qAbs(pending.createdAt.secsTo(QDateTime::currentDateTimeUtc())) < 5);

        // A fixed whole second replaces the current time, so that the text form is predictable
        // (1700000000 is 2023-11-14T22:13:20Z) and no fraction of a second can get lost before the
        // round trip is compared further down.
        pending.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        const QByteArray bytes = QJsonDocument(pending.toJson()).toJson(QJsonDocument::Indented);
        // sorted keys, empty content written, no errorMessage key at all (never null)
        const QRegularExpression keys(QStringLiteral("\"(\\w+)\":"));
        // The pattern wants a quoted word followed directly by a colon, so it collects keys and
        // passes over values such as "loading". The list then proves both the order and that no
        // further key was written.
        QStringList order;
        for (auto it = keys.globalMatch(QString::fromUtf8(bytes)); it.hasNext();)
            order << it.next().captured(1);
        QCOMPARE(order, (QStringList{"content", "createdAt", "id", "status", "type"}));
        // The blank after the colon comes from the indented JSON format; compact output would not
        // contain these texts.
        QVERIFY(bytes.contains("\"content\": \"\""));
        QVERIFY(bytes.contains("\"createdAt\": \"2023-11-14T22:13:20Z\""));

        // With a message set, the optional key is written after all, and the item must come back
        // equal in all that its comparison covers.
        pending.status = AnalysisStatus::error;
        pending.errorMessage = QStringLiteral("LLM model not loaded");
        const std::optional<AnalysisItem> back = AnalysisItem::fromJson(pending.toJson());
        QVERIFY(back);
        QCOMPARE(*back, pending);

        const QVariantMap shown = pending.toVariantMap();
        QCOMPARE(shown.value(QStringLiteral("type")).toString(), QStringLiteral("coaching"));
        QCOMPARE(shown.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
        QCOMPARE(shown.value(QStringLiteral("errorMessage")).toString(), QStringLiteral("LLM model not loaded"));
    }

    // The four lists are gathered in the order of allCases, so adding or reordering a type changes
    // each of them. The raw values are also what record files store, so renaming one would make
    // saved items fall back to another type.
    void typeConstants()
    {
        QStringList raw, keys, icons;
        QList<int> limits;
        for (AnalysisType type : AnalysisTypes::allCases) {
            raw << AnalysisTypes::rawValue(type);
            keys << AnalysisTypes::displayNameKey(type);
            icons << AnalysisTypes::icon(type);
            limits << AnalysisTypes::maxChars(type);
        }
        QCOMPARE(raw, (QStringList{"summary", "actionItems", "decisions", "metrics", "coaching"}));
        QCOMPARE(keys, (QStringList{"analysis_summary", "analysis_actions", "analysis_decisions", "analysis_metrics",
                                    "analysis_coaching"}));
        QCOMPARE(icons, (QStringList{"doc.text", "checklist", "checkmark.seal", "chart.bar", "lightbulb"}));
        QCOMPARE(limits, (QList<int>{1500, 1000, 1000, 800, 1000}));
    }

    // A record whose analyses were saved by a build that quit mid-generation, by an older build
    // and by a damaged file still lists, with every item that can be read, and unfinished ones
    // show as failed so they can be retried. Saving it again writes the repaired form.
    void recordWithOddAnalysesStillLoads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FileStorageManager storage(dir.path() + QStringLiteral("/Quilm"));
        const QString id = QStringLiteral("rec_1700000000_ABCDEF12");
        QVERIFY(!storage.createRecordingDirectory(id).isEmpty());
        {
            RecordsRepository repo(&storage);
            VoiceRecord record{.id = id,
                               .title = QStringLiteral("Weekly"),
                               .createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC),
                               .durationMs = 5000,
                               .fileSizeBytes = 1000};
            // Saved while still loading, which is what a quit during generation leaves in the
            // file.
            AnalysisItem pending = AnalysisItem::pending(AnalysisType::summary);
            record.analyses = {pending};
            QVERIFY(repo.saveRecord(record));
        }
        // Edit the file as older builds and damage leave it.
        const QString path = storage.recordDirectory(id) + QStringLiteral("/metadata.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        // toArray() returns a copy, so the changed array has to be inserted into the object again
        // below.
        QJsonArray analyses = o.value(QStringLiteral("analyses")).toArray();
        QJsonObject metrics = item(QStringLiteral("speakerMetrics"), QStringLiteral("success"));
        metrics.insert(QStringLiteral("id"), QStringLiteral("M1"));
        analyses.append(metrics);
        // Has neither type nor content nor status, so it cannot be repaired and must be dropped
        // without taking the record with it.
        analyses.append(QJsonObject{{"id", "broken"}});
        o.insert(QStringLiteral("analyses"), analyses);
        // A value the reader does not know; it must leave meetingType unset and not cost the whole
        // record.
        o.insert(QStringLiteral("meetingType"), QStringLiteral("party"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(o).toJson());
        file.close();

        // A fresh repository has to read the edited file from disk.
        RecordsRepository reloaded(&storage);
        const std::optional<VoiceRecord> record = reloaded.record(id);
        QVERIFY(record);
        QVERIFY(!record->meetingType);
        // Three items are in the file: the pending summary, the old speakerMetrics and the broken
        // one. The first two remain, in their stored order.
        QCOMPARE(record->analyses.size(), 2);
        QCOMPARE(record->analyses.at(0).status, AnalysisStatus::error);
        QCOMPARE(record->analyses.at(0).errorMessage, QString::fromLatin1(AnalysisItem::interruptedMessage));
        QCOMPARE(record->analyses.at(0).type, AnalysisType::summary);
        QCOMPARE(record->analyses.at(1).type, AnalysisType::metrics);
        QCOMPARE(record->analyses.at(1).status, AnalysisStatus::success);

        // The repair happens on reading, so the file changes only with this save; afterwards
        // neither the old type name nor the loading status may be left in it.
        QVERIFY(reloaded.saveRecord(*record));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(saved.contains("\"type\": \"metrics\""));
        QVERIFY(!saved.contains("speakerMetrics") && !saved.contains("\"loading\""));
    }
};

QTEST_GUILESS_MAIN(TstAnalysisRecords)
#include "tst_analysisrecords.moc"
