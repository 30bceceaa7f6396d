/*
 * Checks how a recording's speech bubbles are merged into text chunks and how a chunk is worded
 * for embedding. A data-driven test feeds records built by one helper through the chunker and
 * compares texts, timestamps and indexes; a second test covers language, speaker label and prefix.
 * Bubble times are generated, so expected timestamps follow from a bubble's position in its list.
 */
#include "TranscriptChunk.h"

#include <QStandardPaths>
#include <QTest>

namespace {

// Bubble n, counted from 1, starts at n * 1000 ms and lasts 500 ms, so a row expecting 3000 means
// the chunk's turn began with the third bubble.
VoiceRecord recordOf(const QList<QPair<AudioSource, QString>> &turns, std::optional<QString> language = std::nullopt)
{
    VoiceRecord r{.id = QStringLiteral("rec_1_AAAAAAAA"), .language = language};
    qint64 ms = 1000;
    for (const auto &[source, text] : turns) {
        r.transcriptionBubbles << TranscriptionBubble(source, text, ms, ms + 500, 0, 0);
        ms += 1000;
    }
    return r;
}

constexpr AudioSource Mic = AudioSource::Microphone;
constexpr AudioSource Spk = AudioSource::Speaker;

} // namespace

class TstTranscriptChunks : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points the standard paths at separate locations, keeping the user's own data out
    // of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void chunking_data()
    {
        QTest::addColumn<VoiceRecord>("record");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<qint64>>("timestamps");

        QTest::newRow("no bubbles") << VoiceRecord{} << QStringList() << QList<qint64>();
        QTest::newRow("speaker turns") << recordOf({{Mic, "Hi"}, {Mic, "there"}, {Spk, "Hello"}, {Mic, "Bye"}})
                                       << QStringList{"Hi there", "Hello", "Bye"} << QList<qint64>{1000, 3000, 4000};
        const QString f(400, QLatin1Char('x'));
        // With joining spaces the length grows 400, 801, 1202, 1603; the fourth text passes 1500
        // and closes the chunk. The fifth starts a new one that still carries the turn's start,
        // 1000, not its own bubble's 5000.
        QTest::newRow("long turn closes past 1500")
            << recordOf({{Mic, f}, {Mic, f}, {Mic, f}, {Mic, f}, {Mic, f}})
            << QStringList{QStringList{f, f, f, f}.join(' '), f} << QList<qint64>{1000, 1000};
        // The limit must be exceeded, not just reached: at exactly 1500 the chunk stays open and
        // takes " z" as well.
        QTest::newRow("exactly 1500 keeps collecting")
            << recordOf({{Mic, QString(1500, 'y')}, {Mic, "z"}}) << QStringList{QString(1500, 'y') + " z"} << QList<qint64>{1000};
        QTest::newRow("one huge bubble is never split") << recordOf({{Spk, QString(4000, 'w')}}) << QStringList{QString(4000, 'w')}
                                                        << QList<qint64>{1000};
        // The empty text still gets its separator, hence two spaces between a and b.
        QTest::newRow("empty text in the middle") << recordOf({{Mic, "a"}, {Mic, ""}, {Mic, "b"}}) << QStringList{"a  b"}
                                                  << QList<qint64>{1000};
        QTest::newRow("empty first text") << recordOf({{Mic, ""}, {Mic, "b"}}) << QStringList{"b"} << QList<qint64>{1000};
        // The blank turn is trimmed to an empty text but keeps its chunk, so the next speaker's
        // chunk has index 1.
        QTest::newRow("spaces-only turn") << recordOf({{Mic, "  "}, {Spk, "x"}}) << QStringList{"", "x"}
                                          << QList<qint64>{1000, 2000};
        // characters are user-perceived: 1500 "é" written as two code points each do not pass the limit
        QTest::newRow("graphemes")
            << recordOf({{Mic, QString(1500, QChar(0x65)).replace(QChar(0x65), QStringLiteral("e\u0301"))}, {Mic, "k"}})
            << QStringList{QString(1500, QChar(0x65)).replace(QChar(0x65), QStringLiteral("e\u0301")) + " k"}
            << QList<qint64>{1000};
    }

    void chunking()
    {
        QFETCH(VoiceRecord, record);
        QFETCH(QStringList, texts);
        QFETCH(QList<qint64>, timestamps);
        const QList<TranscriptChunk> chunks = TranscriptChunker::chunkTranscript(record);
        // A failed comparison leaves the function, so the loop never indexes past the expected
        // lists.
        QCOMPARE(chunks.size(), texts.size());
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            QCOMPARE(chunks.at(i).chunkIndex, i);
            QCOMPARE(chunks.at(i).text, texts.at(i));
            QCOMPARE(chunks.at(i).timestampMs, timestamps.at(i));
            QCOMPARE(chunks.at(i).recordId, record.id);
            QVERIFY(!chunks.at(i).language);
        }
    }

    void languageAndEmbeddingText()
    {
        const auto chunks = TranscriptChunker::chunkTranscript(recordOf({{Mic, "Hi"}, {Spk, "Yo"}}, QStringLiteral("de")));
        QCOMPARE(chunks.size(), 2);
        QCOMPARE(chunks.at(0).language, QStringLiteral("de"));
        QCOMPARE(chunks.at(0).speaker, QStringLiteral("microphone"));
        QCOMPARE(TranscriptChunker::formatForEmbedding(chunks.at(0)), QStringLiteral("[You]: Hi"));
        QCOMPARE(TranscriptChunker::formatForEmbedding(chunks.at(1)), QStringLiteral("[They]: Yo"));
        TranscriptChunk odd = chunks.at(0);
        // The label match is case-sensitive: a speaker other than the exact "microphone" is worded
        // as the other side.
        odd.speaker = QStringLiteral("Microphone");
        QCOMPARE(TranscriptChunker::formatForEmbedding(odd), QStringLiteral("[They]: Hi"));
    }
};

QTEST_GUILESS_MAIN(TstTranscriptChunks)
#include "tst_transcriptchunks.moc"
