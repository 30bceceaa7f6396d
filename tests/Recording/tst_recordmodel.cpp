/*
 * Checks how records, their transcription bubbles, the index and record ids are turned into text
 * and read back, all in memory: no test here opens a file. QtTest calls the private slots one
 * after another; a slot with a partner ending in _data runs once per row of that partner's table
 * and fetches its columns by name. Unreadable input is expected to come back as an empty optional
 * with a reason, and the tests check the optional before they look inside. The slots share only
 * the constant text minimalRecord, so their order does not matter.
 */
#include "RecordId.h"
#include "RecordsIndex.h"
#include "TranscriptionBubble.h"
#include "VoiceRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

namespace {

// Text that is not a JSON object gives an empty object rather than an error, so a slip in a
// literal shows up as missing members.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Starting point for the metadataReading rows. 2023-11-14T22:13:20Z is second 1700000000, the
// moment the tests compare createdAt with, so the date and that number must change together.
const char *minimalRecord = R"({"id":"rec_1700000000_ABCDEF12","title":"T","createdAt":"2023-11-14T22:13:20Z",
  "durationMs":61000,"sampleRate":48000,"hasSpeakerAudio":false,"fileSizeBytes":1500000,"status":"completed",
  "transcriptionBubbles":[]})";

} // namespace

class TstRecordModel : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. Test mode moves the standard paths to separate test
    // locations, so a run stays out of the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void metadataWrittenInFileForm()
    {
        // The 750 ms in createdAt are there to be lost: the file keeps 22:13:20Z, and reading
        // gives 1700000000 s, not 1700000000.75. The bubble's samples 48000 to 91200 are 43200
        // samples, which is 900 ms at 48 kHz.
        VoiceRecord r{.id = QStringLiteral("rec_1700000000_ABCDEF12"),
                      .title = QStringLiteral("Standup"),
                      .createdAt = QDateTime::fromMSecsSinceEpoch(1700000000750, Qt::UTC),
                      .durationMs = 1000,
                      .hasSpeakerAudio = true,
                      .fileSizeBytes = 2048,
                      .transcriptionBubbles = {TranscriptionBubble(AudioSource::Speaker, QStringLiteral("Hi"), 0, 900, 48000, 91200)}};
        const QByteArray bytes = r.toJsonBytes();
        // pretty-printed, sorted keys, optional members left out, date at whole seconds in UTC
        QVERIFY(bytes.contains("\n    \"analyses\": [\n    ],\n    \"createdAt\": \"2023-11-14T22:13:20Z\""));
        // "null" catches an unset optional written as a null member, and "timestampMs" the older
        // key that is still read but no longer written. The last entry catches a bubble id in
        // braces; the record's own id starts with rec_ and does not match.
        for (const char *absent : {"language", "eventId", "meetingType", "eventTitle", "null", "timestampMs", "\"id\": \"{"})
            QVERIFY2(!bytes.contains(absent), absent);

        const auto back = VoiceRecord::fromJsonBytes(bytes);
        // A failed QVERIFY returns from the slot, so the dereferences below are reached only with
        // a record present.
        QVERIFY(back);
        QCOMPARE(back->createdAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        QCOMPARE(back->transcriptionBubbles.size(), 1);
        const TranscriptionBubble &b = back->transcriptionBubbles.first();
        QCOMPARE(b.source, QStringLiteral("speaker"));
        QCOMPARE(b.endSampleIndex, 91200);
        // The bubble's id is not part of the file, so reading gives the bubble a new one. Code
        // must not expect bubble ids to survive a save and a load.
        QVERIFY(b.id != r.transcriptionBubbles.first().id);
        QVERIFY(!back->language && !back->eventId && !back->meetingType && !back->eventTitle);

        r.language = QStringLiteral("en");
        r.meetingType = MeetingType::OneOnOne;
        r.eventId = QStringLiteral("evt-1");
        const auto withEvent = VoiceRecord::fromJsonBytes(r.toJsonBytes());
        QVERIFY(withEvent);
        QCOMPARE(withEvent->meetingType, MeetingType::OneOnOne);
        // The enum is stored as text, so changing this spelling would make existing files lose
        // their meeting type.
        QVERIFY(r.toJsonBytes().contains("\"meetingType\": \"oneOnOne\""));
    }

    // Rows that differ from the minimal record by one change. In rows marked unreadable the count
    // of analyses is a filler, as metadataReading compares it only when a record came back.
    void metadataReading_data()
    {
        QTest::addColumn<QString>("change"); // JSON object merged over the minimal record
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("analyses");

        QTest::newRow("minimal") << "{}" << true << 0;
        QTest::newRow("analyses null") << R"({"analyses":null})" << true << 0;
        QTest::newRow("good analysis") << R"({"analyses":[{"id":"a","type":"summary","content":"c","createdAt":"2024-01-01T00:00:00Z","status":"completed"}]})" << true << 1;
        // The first analysis lacks type, content, date and status and is dropped. The second has
        // them all and is kept although its type "x" and status "done" are unknown words, hence a
        // count of 1.
        QTest::newRow("bad analysis dropped, record kept") << R"({"analyses":[{"id":"a"},{"id":"b","type":"x","content":"c","createdAt":"2024-01-01T00:00:00Z","status":"done"}]})" << true << 1;
        QTest::newRow("unknown status kept") << R"({"status":"archived"})" << true << 0;
        QTest::newRow("unknown meeting type kept") << R"({"meetingType":"party"})" << true << 0;
        // 00:13:20 at +02:00 is 22:13:20Z of the day before, the same second 1700000000 as in the
        // minimal record.
        QTest::newRow("offset date") << R"({"createdAt":"2023-11-15T00:13:20+02:00"})" << true << 0;
        QTest::newRow("fractional seconds") << R"({"createdAt":"2023-11-14T22:13:20.5Z"})" << false << 0;
        QTest::newRow("no zone") << R"({"createdAt":"2023-11-14T22:13:20"})" << false << 0;
        // A null here means "take the member out": metadataReading removes the key, so this row
        // tests an absent title, not a null one.
        QTest::newRow("missing title") << R"({"title":null})" << false << 0;
        QTest::newRow("duration as text") << R"({"durationMs":"61000"})" << false << 0;
        QTest::newRow("fractional duration") << R"({"durationMs":1.5})" << false << 0;
        // Out of the 64-bit range: damage, never a wrapped negative value.
        QTest::newRow("duration 1e20") << R"({"durationMs":1e20})" << false << 0;
        QTest::newRow("size -1e19") << R"({"fileSizeBytes":-1e19})" << false << 0;
        // 2^63 is one more than the largest signed 64-bit value, so it has to be refused at the
        // limit itself.
        QTest::newRow("size 2^63") << R"({"fileSizeBytes":9223372036854775808})" << false << 0;
        // Bubbles are stricter than analyses: one bad bubble makes the whole record unreadable
        // instead of being dropped.
        QTest::newRow("bubble sample 1e300") << R"({"transcriptionBubbles":[{"source":"speaker","text":"a","endSampleIndex":1e300}]})" << false << 0;
        // This is 2^63 - 1024. Doubles just below 2^63 lie 1024 apart, so no larger double fits,
        // and the range check must still let this one through.
        QTest::newRow("largest whole double in range") << R"({"fileSizeBytes":9223372036854774784})" << true << 0;
        QTest::newRow("bubble without text") << R"({"transcriptionBubbles":[{"source":"speaker"}]})" << false << 0;
        QTest::newRow("bubbles missing") << R"({"transcriptionBubbles":null})" << false << 0;
        QTest::newRow("analyses not a list") << R"({"analyses":{}})" << false << 0;
    }

    void metadataReading()
    {
        QFETCH(QString, change);
        QFETCH(bool, readable);
        QFETCH(int, analyses);
        QJsonObject o = parse(minimalRecord);
        const QJsonObject c = QJsonDocument::fromJson(change.toUtf8()).object();
        for (auto it = c.begin(); it != c.end(); ++it) {
            // analyses is the exception to the removal rule: its null is inserted as a value,
            // because a record with "analyses":null must read as one without analyses.
            if (it.value().isNull() && it.key() != QLatin1String("analyses"))
                o.remove(it.key());
            else
                o.insert(it.key(), it.value());
        }
        QString error;
        const auto r = VoiceRecord::fromJson(o, &error);
        QCOMPARE(bool(r), readable);
        if (r) {
            QCOMPARE(r->analyses.size(), analyses);
            // Holds for every readable row, the one with the +02:00 offset included, so a reader
            // that ignored the zone would fail here.
            QCOMPARE(r->createdAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
            // An unknown meeting type reads as unset, while an unknown status below reads as
            // Error; neither makes the record unreadable.
            if (c.contains(QStringLiteral("meetingType")))
                QVERIFY(!r->meetingType);
            if (c.contains(QStringLiteral("status")))
                QCOMPARE(r->status, RecordStatus::Error);
        } else {
            QVERIFY(!error.isEmpty());
        }
    }

    // Expected start and end for bubbles that lack some times. The values are cast because QtTest
    // requires the type streamed into a row to match its column exactly.
    void bubbleOlderAndPartialForms_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<int>("source");

        QTest::newRow("timestampMs only") << R"({"source":"speaker","text":"Hello","timestampMs":5200})" << qint64(5200) << qint64(5200) << int(AudioSource::Speaker);
        QTest::newRow("startMs only") << R"({"source":"microphone","text":"Hi","startMs":1000})" << qint64(1000) << qint64(1000) << int(AudioSource::Microphone);
        // With both keys present startMs decides: 700 is used for start and end, and the older
        // timestampMs of 300 is ignored.
        QTest::newRow("startMs wins") << R"({"source":"microphone","text":"Hi","startMs":700,"timestampMs":300})" << qint64(700) << qint64(700) << int(AudioSource::Microphone);
        QTest::newRow("endMs only") << R"({"source":"microphone","text":"Hi","endMs":900})" << qint64(0) << qint64(900) << int(AudioSource::Microphone);
        // Source names are matched by case, and a name that does not match falls back to the
        // microphone instead of failing the bubble.
        QTest::newRow("capital Speaker") << R"({"source":"Speaker","text":"Hi"})" << qint64(0) << qint64(0) << int(AudioSource::Microphone);
    }

    void bubbleOlderAndPartialForms()
    {
        QFETCH(QString, json);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(int, source);
        const auto b = TranscriptionBubble::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QVERIFY(b);
        QCOMPARE(b->startMs, startMs);
        QCOMPARE(b->endMs, endMs);
        QCOMPARE(int(b->audioSource()), source);
        QCOMPARE(b->startSampleIndex, 0);
        // Without sample indexes both ends are 0, which counts as no span rather than as a span at
        // the start of the audio.
        QVERIFY(!b->hasSampleSpan());
        const QJsonObject written = b->toJson();
        // QJsonObject returns its keys sorted, so the list must stay in alphabetical order.
        // Whatever form was read, the current six members are written, with neither timestampMs
        // nor an id.
        QCOMPARE(written.keys(), (QStringList{"endMs", "endSampleIndex", "source", "startMs", "startSampleIndex", "text"}));

        const QDateTime start = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
        // The time is counted from the start passed in: with startMs 5200 and a start at second
        // 1000, the result is 1005.2 s.
        QCOMPARE(b->toTranscription(start).timestamp, start.addMSecs(startMs));
    }

    void previewAndFormatting()
    {
        VoiceRecord r;
        QCOMPARE(r.previewText(), QString());
        r.transcriptionBubbles = {TranscriptionBubble(AudioSource::Microphone, QStringLiteral("Hi"), 0, 0, 0, 0),
                                  TranscriptionBubble(AudioSource::Speaker, QStringLiteral("Hello"), 0, 0, 0, 0)};
        QCOMPARE(r.previewText(), QStringLiteral("You: Hi They: Hello"));
        r.transcriptionBubbles << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("3"), 0, 0, 0, 0)
                               << TranscriptionBubble(AudioSource::Microphone, QStringLiteral("fourth"), 0, 0, 0, 0);
        // The preview takes the first three bubbles, so the fourth must not show.
        QVERIFY(!r.previewText().contains(QStringLiteral("fourth")));
        // Builds 100 letters of two code units each, an e followed by a combining accent, so a cut
        // by code units would give another length or split a letter from its accent.
        r.transcriptionBubbles[0].text = QString(100, QChar(0x00e9)).replace(QChar(0x00e9), QStringLiteral("e\u0301"));
        // "You: " takes 5 of the 80 characters, leaving 75 accented letters of two units: 5 + 150
        // = 155 code units.
        QCOMPARE(r.previewText().size(), 5 + 75 * 2); // 80 user-perceived characters, not code units

        // Seconds are cut, not rounded (59999 ms is 00:59), and minutes run on past 59 without an
        // hours part: 60000000 ms is 1000:00.
        const QList<QPair<qint64, QString>> durations{{59999, "00:59"}, {60000, "01:00"}, {3599999, "59:59"},
                                                      {3600000, "60:00"}, {6000000 * 10, "1000:00"}};
        for (const auto &[ms, text] : durations) {
            r.durationMs = ms;
            QCOMPARE(r.formattedDuration(), text);
        }
    }

    void indexReading()
    {
        const char *index = R"({"version":2,"totalSizeBytes":10,"records":[{"id":"rec_1_AAAAAAAA","title":"t",
            "createdAt":"2024-01-01T00:00:00Z","durationMs":1,"fileSizeBytes":10,"status":"completed","previewText":""}]})";
        const auto parsed = RecordsIndex::fromJsonBytes(index);
        QVERIFY(parsed);
        QCOMPARE(parsed->records.size(), 1);
        // The index was read with version 2, but writing puts the writer's own version 1 in its
        // place.
        QVERIFY(parsed->toJsonBytes().contains("\"version\": 1"));
        QByteArray missingMember = index;
        // Renames one required member and leaves the JSON well formed, so the refusal can come
        // only from the missing previewText.
        missingMember.replace("\"previewText\":\"\"", "\"x\":1");
        QVERIFY(!RecordsIndex::fromJsonBytes(missingMember));
    }

    // A record's file or the index that holds no JSON object is refused with the reason: the
    // parser's where it is cut short, "not a JSON object" where it holds another value.
    void filesOfNoObjectAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("json");
        // 60 bytes end inside the createdAt text, so the parser itself fails.
        QTest::newRow("cut short") << QByteArray(minimalRecord).left(60) << false;
        QTest::newRow("a list") << QByteArray("[") + minimalRecord + ']' << true;
    }
    void filesOfNoObjectAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, json);
        QString recordError;
        QString indexError;
        QVERIFY(!VoiceRecord::fromJsonBytes(bytes, &recordError));
        QVERIFY(!RecordsIndex::fromJsonBytes(bytes, &indexError));
        for (const QString &error : {recordError, indexError}) {
            if (json)
                QCOMPARE(error, QStringLiteral("not a JSON object"));
            else
                QVERIFY2(!error.isEmpty() && error != QLatin1String("not a JSON object"), qPrintable(error));
        }
    }

    void recordIds()
    {
        // The 999 ms must be cut: rounding would give 1700000001 in the id.
        const QString id = RecordId::generate(QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC));
        QVERIFY(id.startsWith(QStringLiteral("rec_1700000000_")));
        QVERIFY(RecordId::isValid(id));
        // "rec_1700000000_" has 15 characters, so this looks at the part after the second
        // underscore, which must hold no lower-case letters.
        QCOMPARE(id.mid(15), id.mid(15).toUpper());
        // The near misses include a part of seven characters instead of eight, no digits at all,
        // and a final newline, which a pattern ending in $ would let through.
        for (const char *bad : {"rec_1_../../x", "../rec_1_AAAAAAAA", "rec_1_AAAAAAA", "rec_1_AAAAAAAA/..", "rec__AAAAAAAA",
                                "rec_1_AAAA/AAA", "", "rec_1_AAAAAAAA\n"})
            QVERIFY2(!RecordId::isValid(QString::fromUtf8(bad)), bad);
    }
};

// Starts the tests with a core application, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstRecordModel)
#include "tst_recordmodel.moc"
