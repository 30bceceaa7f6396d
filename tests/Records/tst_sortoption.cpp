#include "RecordSearch.h"
#include "SortOption.h"
#include "TextUnits.h"

#include <QRandomGenerator>
#include <QtTest>

// The recordings browser's one search rule, its filters and its five orders.
class TstSortOption : public QObject
{
    Q_OBJECT

private:
    static VoiceRecord record(const QString &id, const QString &title, qint64 durationMs = 1000, int minute = 0,
                              std::optional<QString> language = std::nullopt, bool speaker = false, const QStringList &bubbles = {})
    {
        VoiceRecord r;
        r.id = id;
        r.title = title;
        r.durationMs = durationMs;
        r.createdAt = QDateTime(QDate(2026, 12, 1), QTime(10, minute), Qt::UTC);
        r.language = language;
        r.hasSpeakerAudio = speaker;
        for (const QString &text : bubbles) {
            TranscriptionBubble b;
            b.text = text;
            b.source = QStringLiteral("microphone");
            r.transcriptionBubbles << b;
        }
        return r;
    }

    static QStringList ids(const QList<VoiceRecord> &records)
    {
        QStringList out;
        for (const VoiceRecord &r : records)
            out << r.id;
        return out;
    }

    QList<VoiceRecord> m_store{
        record("a", "Weekly meeting", 60000, 5, "en", true, {"hello", "budget", "the Launch date"}),
        record("b", "Планёрка", 30000, 7, "ru", false, {"Привет всем"}),
        record("c", "banana talk", 60000, 5, std::nullopt, true),
        record("d", "Élan review", 45000, 9, "en"),
        record("e", "apple sync", 30000, 1, "fr"),
    };

private slots:
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("empty lets all through") << "" << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("case folds") << "MEETING" << QStringList{"a"};
        QTest::newRow("third bubble") << "launch" << QStringList{"a"};
        QTest::newRow("cyrillic") << "ПЛАНЁР" << QStringList{"b"};
        QTest::newRow("decomposed matches composed") << QString::fromUtf8("e\xcc\x81lan") << QStringList{"d"};
        QTest::newRow("blank is searched, not trimmed") << " " << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("two blanks") << "  " << QStringList{};
        QTest::newRow("no hit") << "zzz" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        QStringList got = ids(SortOption::filter(m_store, query, std::nullopt, false, SortOption::DateNewest));
        got.sort();
        QCOMPARE(got, found);
    }

    void filters_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dualAudio");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("language drops records without one") << "en" << false << QStringList{"a", "d"};
        QTest::newRow("exact code") << "EN" << false << QStringList{};
        QTest::newRow("dual audio") << "" << true << QStringList{"a", "c"};
        QTest::newRow("both") << "en" << true << QStringList{"a"};
    }
    void filters()
    {
        QFETCH(QString, language);
        QFETCH(bool, dualAudio);
        QFETCH(QStringList, found);
        const std::optional<QString> lang = language.isEmpty() ? std::nullopt : std::optional(language);
        QStringList got = ids(SortOption::filter(m_store, QString(), lang, dualAudio, SortOption::DateNewest));
        got.sort();
        QCOMPARE(got, found);
    }

    void orders_data()
    {
        QTest::addColumn<SortOption::Option>("sort");
        QTest::addColumn<QStringList>("order");
        // a and c were created at the same minute, a and c last equally long, b and e too: ties keep store order
        QTest::newRow("newest") << SortOption::DateNewest << QStringList{"d", "b", "a", "c", "e"};
        QTest::newRow("oldest") << SortOption::DateOldest << QStringList{"e", "a", "c", "b", "d"};
        QTest::newRow("longest") << SortOption::DurationLongest << QStringList{"a", "c", "d", "b", "e"};
        QTest::newRow("shortest") << SortOption::DurationShortest << QStringList{"b", "e", "d", "a", "c"};
        // apple, banana, weekly; É after z; Cyrillic after Latin
        QTest::newRow("title") << SortOption::TitleAZ << QStringList{"e", "c", "a", "d", "b"};
    }
    void orders()
    {
        QFETCH(SortOption::Option, sort);
        QFETCH(QStringList, order);
        const QList<VoiceRecord> before = m_store;
        QCOMPARE(ids(SortOption::filter(m_store, QString(), std::nullopt, false, sort)), order);
        QCOMPARE(ids(m_store), ids(before)); // the store's list is left as it was
    }

    // A record whose date could not be read sorts as QDateTime orders it: before every valid date,
    // even one before 1970 (a negative number of milliseconds).
    void unreadableDateSortsBeforeEveryDate()
    {
        QList<VoiceRecord> store{record("late", "x", 1000, 30), record("unreadable", "y"), record("old", "z")};
        store[1].createdAt = QDateTime();
        store[2].createdAt = QDateTime(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(ids(SortOption::filter(store, QString(), std::nullopt, false, SortOption::DateOldest)),
                 (QStringList{"unreadable", "old", "late"}));
        QCOMPARE(ids(SortOption::filter(store, QString(), std::nullopt, false, SortOption::DateNewest)),
                 (QStringList{"late", "old", "unreadable"}));
    }

    void rawValues()
    {
        for (SortOption::Option option : SortOption::allCases())
            QCOMPARE(SortOption::fromRawValue(SortOption::rawValue(option)), std::optional(option));
        QCOMPARE(SortOption::rawValue(SortOption::TitleAZ), QStringLiteral("titleAZ"));
        QVERIFY(!SortOption::fromRawValue(QStringLiteral("titleZA")));
    }

    void passage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("passage");
        const QString thirty(30, QLatin1Char('a'));
        QTest::newRow("30 before: no ellipsis") << thirty + "HIT" << "hit" << thirty + "HIT";
        QTest::newRow("31 before: first character cut") << "b" + thirty + "HIT" << "hit" << QString::fromUtf8("\u2026") + thirty + "HIT";
        QTest::newRow("31 after: last character cut") << "HIT" + thirty + "b" << "hit" << "HIT" + thirty + QString::fromUtf8("\u2026");
        // a decomposed é is one character: exactly it is cut
        QTest::newRow("graphemes count as one") << QString::fromUtf8("e\xcc\x81") + thirty + "x" << "x"
                                                << QString::fromUtf8("\u2026") + thirty + "x";
        // "İ" lower-cases to two characters: positions are clamped to the stored text
        QTest::newRow("folding changes the length") << QString::fromUtf8("İİİ hit") << "hit" << QString::fromUtf8("İİİ hit");
        // one character of many code points (a joined family) running past where the first reading stops
        QString family = QString::fromUtf8("\U0001F469");
        for (int i = 0; i < 40; ++i)
            family += QString::fromUtf8("\u200D\U0001F469");
        const QString before = "HIT" + QString::fromUtf8("\U0001D400") + QString(28, QLatin1Char('a'));
        QTest::newRow("a long character where the reading stops") << before + family + "z" << "hit" << before + family + QString::fromUtf8("\u2026");
        // (a line holding the key's separator: the kept key cannot tell its lines apart)
        QTest::newRow("a null character in the line") << QStringLiteral("x") + QChar(0) + QStringLiteral("HIT") << "hit"
                                                        << QStringLiteral("x") + QChar(0) + QStringLiteral("HIT");
    }
    void passage()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, passage);
        const VoiceRecord r = record("p", "title", 1000, 0, std::nullopt, false, {"nothing here", text, "hit again"});
        QCOMPARE(RecordSearch::passage(r, query), std::optional(passage));
        QVERIFY(!RecordSearch::passage(r, "absent"));
        // the same from the kept key, which folds only the line of the first hit (never the title's)
        RecordSearch::Index index;
        index.update({r});
        QCOMPARE(index.passage(r, RecordSearch::Index::Query(query)), std::optional(passage));
        QVERIFY(!index.passage(r, RecordSearch::Index::Query("absent")));
        QVERIFY(!index.passage(r, RecordSearch::Index::Query("title")));
        QCOMPARE(index.passage(r, RecordSearch::Index::Query("again")), std::optional(QStringLiteral("hit again")));
    }

    // A passage reads its line only as far as it reaches: whatever the line (long or short, with
    // letters made of several code points anywhere, also where the reading stops), it is the
    // passage cut from the whole line's characters. Generated from seeds.
    void passageReadsOnlyWhatItShows()
    {
        const auto wholeLine = [](const QString &text, const QString &query) -> QString {
            const QString folded = RecordSearch::fold(text), term = RecordSearch::fold(query);
            const qsizetype hit = folded.indexOf(term);
            const qsizetype start = TextUnits::graphemes(folded.left(hit)).size();
            const qsizetype end = TextUnits::graphemes(folded.left(hit + term.size())).size();
            const QStringList stored = TextUnits::graphemes(text);
            const qsizetype from = std::clamp<qsizetype>(start - 30, 0, stored.size());
            const qsizetype to = std::clamp<qsizetype>(end + 30, from, stored.size());
            return (start > 30 ? QString::fromUtf8("\u2026") : QString()) + stored.mid(from, to - from).join(QString())
                   + (to < stored.size() ? QString::fromUtf8("\u2026") : QString());
        };
        // (a decomposed accent, a pair of regional indicators, a family joined by ZWJ, a letter
        // beyond the basic plane, a capital that folds to two code points)
        const QStringList pieces{"a", "word ", "e\u0301", "\U0001F1FA\U0001F1F8", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                                 "\U0001D400", "\u0130", "ё", " ", "x\u0308\u0301"};
        // (lines of letters of many code points only: a stretch of a few code points per letter
        // ends inside one of them)
        const QStringList long_{"\U0001F1FA\U0001F1F8", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "x\u0308\u0301", "\U0001D400"};
        const QStringList families{"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F466"};
        for (const quint32 seed : {1u, 2u, 3u, 4u}) {
            QRandomGenerator random(seed);
            for (int round = 0; round < 200; ++round) {
                const QStringList &from = round % 3 == 0 ? pieces : round % 3 == 1 ? long_ : families;
                QString before, after;
                for (int n = random.bounded(120); n > 0; --n)
                    before += from.at(random.bounded(from.size()));
                for (int n = random.bounded(400); n > 0; --n)
                    after += from.at(random.bounded(from.size()));
                const QString text = before + QStringLiteral("HIT") + after;
                const VoiceRecord r = record("p", "title", 1000, 0, std::nullopt, false, {text});
                QCOMPARE(RecordSearch::passage(r, QStringLiteral("hit")), std::optional(wholeLine(text, QStringLiteral("hit"))));
            }
        }
    }

    // The kept keys find exactly what the rule finds, whatever the record and the query: pieces of
    // the records' own texts (any length, cut anywhere, case changed), pieces running from the
    // title into a bubble or from one bubble into the next, and letters strung together at random
    // (mostly found nowhere). Generated from seeds: English, German and Russian words, composed and
    // decomposed accents, letters beyond the basic plane.
    void keptKeysFindWhatTheRuleFinds()
    {
        const QStringList words{"budget", "review", "Friday", "café", QString::fromUtf8("cafeÌ"), "Ärger", "Straße",
                                "пятница", "Релиз", "ЁЛКА", "ёлка", "quarter", "zebra", QString::fromUtf8("ð"), "İstanbul",
                                "ǅemal", "a", "ab"};
        for (const quint32 seed : {1u, 2u, 3u}) {
            QRandomGenerator random(seed);
            const auto phrase = [&](int most) {
                QStringList said;
                for (int n = 1 + random.bounded(most); n > 0; --n)
                    said << words.at(random.bounded(words.size()));
                return said.join(QLatin1Char(' '));
            };
            QList<VoiceRecord> records;
            for (int i = 0; i < 60; ++i) {
                QStringList bubbles;
                for (int b = random.bounded(5); b > 0; --b)
                    bubbles << phrase(12);
                records << record(QString::number(i), phrase(3), 1000, 0, std::nullopt, false, bubbles);
            }
            RecordSearch::Index index;
            index.update(records);
            QStringList queries;
            for (int i = 0; i < 400; ++i) {
                const VoiceRecord &r = records.at(random.bounded(records.size()));
                QString text = r.title;
                for (const TranscriptionBubble &b : r.transcriptionBubbles)
                    text += (random.bounded(2) ? QStringLiteral(" ") : QString(QChar(0))) + b.text;
                const int from = random.bounded(text.size());
                QString query = text.mid(from, 1 + random.bounded(12));
                if (random.bounded(2))
                    query = query.toUpper();
                queries << query;
                QString letters;
                for (int n = 1 + random.bounded(6); n > 0; --n)
                    letters += QStringLiteral("abefirtzаклёц").at(random.bounded(13));
                queries << letters;
            }
            for (const QString &query : std::as_const(queries)) {
                const QList<bool> found = index.matchAll(records, RecordSearch::Index::Query(query));
                for (qsizetype i = 0; i < records.size(); ++i)
                    QVERIFY2(found.at(i) == RecordSearch::matches(records.at(i), query),
                             qPrintable(QStringLiteral("seed %1, \"%2\" in record %3").arg(seed).arg(query).arg(i)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstSortOption)
#include "tst_sortoption.moc"
