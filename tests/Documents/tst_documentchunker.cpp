#include "DocumentChunker.h"
#include "DocumentText.h"

#include <QtTest>

// Chunking rules: what fits stays whole, long sections are packed by sentences with a tail of
// the previous chunk, indexes run over the whole document, lengths are user-perceived characters.
class TstDocumentChunker : public QObject
{
    Q_OBJECT

    static ParsedDocument oneSection(const QString &content)
    {
        return ParsedDocument{{ParsedSection{QStringLiteral("Page 2"), content, 2}}};
    }

    static QString sentence(int length, QChar letter = QLatin1Char('a'))
    {
        // a capitalised run of letters and spaces ending with a full stop, exactly @p length long
        QString s(length - 1, letter);
        s[0] = letter.toUpper();
        for (int i = 5; i < length - 2; i += 6)
            s[i] = QLatin1Char(' ');
        return s + QLatin1Char('.');
    }

    static QStringList texts(const QList<DocumentChunk> &chunks)
    {
        QStringList all;
        for (const DocumentChunk &c : chunks)
            all.append(c.text);
        return all;
    }

private slots:
    void packing_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QStringList>("expected");

        const QString a749 = sentence(749), a750 = sentence(750), b750 = sentence(750, QLatin1Char('b'));
        QTest::newRow("exactly the limit stays whole") << a749 + " " + b750 << 1500 << QStringList{a749 + " " + b750};
        QTest::newRow("one over the limit is packed with a 150-character tail")
            << a750 + " " + b750 << 1500 << QStringList{a750, a750.right(150) + b750};
        QTest::newRow("10, 10 and 5 with a limit of 20")
            << "Abcd efgh. Ijkl mnop. Qrst." << 20 << QStringList{"Abcd efgh.", "h.Ijkl mnop. Qrst."};
        QTest::newRow("no tail below a limit of 10")
            << "Abcd. Efgh. Ijkl." << 5 << QStringList{"Abcd.", "Efgh.", "Ijkl."};
        // A sentence over the limit is cut between words; the tail gives way to a piece of the full limit.
        QTest::newRow("one long sentence is cut between words")
            << "Aaaa bbbb cccc dddd eeee ffff." << 10 << QStringList{"Aaaa bbbb", "bcccc dddd", "eeee ffff."};
        QTest::newRow("a word over the limit is cut between characters")
            << "Abcdefghijklmnopqrstuvwxy." << 10 << QStringList{"Abcdefghij", "klmnopqrst", "tuvwxy."};
        const QString s100 = sentence(100, QLatin1Char('c'));
        QTest::newRow("a short chunk gives no tail") << "Short. " + s100 << 100 << QStringList{"Short.", s100};
        QTest::newRow("Russian sentences")
            << "Привет, мир. Как идут дела? Всё хорошо!" << 30 << QStringList{"Привет, мир. Как идут дела?", "ла?Всё хорошо!"};
    }
    void packing()
    {
        QFETCH(QString, content);
        QFETCH(int, maxChars);
        const QList<DocumentChunk> chunks = DocumentChunker::chunk(oneSection(content), QStringLiteral("doc_1_0a1b2c3d"), maxChars);
        QTEST(texts(chunks), "expected");
        for (int i = 0; i < chunks.size(); ++i) {
            QCOMPARE(chunks.at(i).chunkIndex, i);
            QCOMPARE(chunks.at(i).documentId, QStringLiteral("doc_1_0a1b2c3d"));
            QCOMPARE(chunks.at(i).section, std::optional<QString>(QStringLiteral("Page 2")));
            QCOMPARE(chunks.at(i).pageNumber, std::optional<int>(2));
            QVERIFY(!chunks.at(i).language);
        }
    }

    void indexesRunOverTheWholeDocument()
    {
        const QString s = sentence(50);
        ParsedDocument document{{
            {std::nullopt, QStringLiteral("Short intro."), std::nullopt},
            {QStringLiteral("Long"), s + " " + s + " " + s, std::nullopt},
            {QStringLiteral("Outro"), QStringLiteral("Short end."), std::nullopt},
        }};
        const QList<DocumentChunk> chunks = DocumentChunker::chunk(document, QStringLiteral("doc_1_0a1b2c3d"), 60);
        QCOMPARE(chunks.size(), 5);
        const QList<std::optional<QString>> sections{std::nullopt, QStringLiteral("Long"), QStringLiteral("Long"),
                                                     QStringLiteral("Long"), QStringLiteral("Outro")};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(chunks.at(i).chunkIndex, i);
            QCOMPARE(chunks.at(i).section, sections.at(i));
        }
        QCOMPARE(chunks.at(2).text, s.right(6) + s);
    }

    void lengthsCountUserPerceivedCharacters_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::newRow("combining accent") << QStringLiteral("E\u0301");
        QTest::newRow("emoji family") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("flag") << QStringLiteral("\U0001F1FA\U0001F1E6");
    }
    void lengthsCountUserPerceivedCharacters()
    {
        QFETCH(QString, unit);
        const QString twenty = unit.repeated(20);
        QCOMPARE(DocumentText::length(twenty), 20);
        QCOMPARE(DocumentChunker::chunk(oneSection(twenty), "d", 20).size(), 1);
        // Two sentences of 10 + 1 + 10 characters exceed 20; the tail is 2 whole characters.
        const QString sentenceOfTen = unit.repeated(9) + QLatin1Char('.');
        const QList<DocumentChunk> cut = DocumentChunker::chunk(oneSection(sentenceOfTen + " " + sentenceOfTen), "d", 20);
        QCOMPARE(texts(cut), (QStringList{sentenceOfTen, unit + "." + sentenceOfTen}));
    }

    // Whatever the punctuation and the script, no chunk is longer than the limit, no character is
    // cut in two, and nothing of the text is lost (the chunks after the tails, without white space,
    // are the text without white space).
    void noChunkExceedsTheLimit_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("maxChars");

        QString words;
        for (int i = 0; words.size() < 200'000; ++i)
            words += QStringLiteral("word%1 ").arg(i % 977);
        QTest::newRow("no sentence ends") << words << 1500;
        QTest::newRow("one huge word") << QString(100'000, QLatin1Char('x')) << 1500;
        QString lines;
        for (int i = 0; i < 5000; ++i)
            lines += QStringLiteral("line %1 of a log without a stop\n").arg(i);
        QTest::newRow("lines without full stops") << lines << 1500;
        QTest::newRow("ideographs without spaces") << QStringLiteral("\u6587\u66f8\u306e\u4e2d\u8eab").repeated(2000) << 1500;
        QTest::newRow("accents, families and flags")
            << (QStringLiteral("E\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1FA\U0001F1E6 ")
                + QStringLiteral("\u043f\u0440\u0438\u0432\u0435\u0442\U0001F44D\U0001F3FD")).repeated(800)
            << 20;
        QTest::newRow("long sentences between short ones")
            << (QStringLiteral("Short one. ") + QString(3000, QLatin1Char('y')) + QStringLiteral(" tail words here. ")).repeated(20) << 700;
    }
    void noChunkExceedsTheLimit()
    {
        QFETCH(QString, content);
        QFETCH(int, maxChars);
        const QList<DocumentChunk> chunks = DocumentChunker::chunk(oneSection(content), "d", maxChars);
        QVERIFY(chunks.size() > 1);
        auto squeezed = [](QString text) {
            text.removeIf([](QChar c) { return DocumentText::isWhiteSpace(c) || DocumentText::isLineBreak(c); });
            return text;
        };
        // Each chunk, without white space, lies in the text without white space, beginning at or
        // before where the one before ended (its tail) and reaching further; the last one ends it.
        const QString text = squeezed(content);
        qsizetype end = 0;
        for (const DocumentChunk &chunk : chunks) {
            QVERIFY2(DocumentText::length(chunk.text) <= maxChars, qPrintable(QString::number(DocumentText::length(chunk.text))));
            QVERIFY(!chunk.text.front().isLowSurrogate() && chunk.text.front().category() != QChar::Mark_NonSpacing);
            QVERIFY(!chunk.text.back().isHighSurrogate() && chunk.text.back() != QChar(0x200D));
            const QString own = squeezed(chunk.text);
            const qsizetype start = text.lastIndexOf(own, end);
            QVERIFY2(start >= 0 && (end > 0 || start == 0), qPrintable(chunk.text.left(80)));
            QVERIFY2(start + own.size() > end, qPrintable(QStringLiteral("%1 + %2 <= %3: %4").arg(start).arg(own.size()).arg(end).arg(chunk.text.left(200))));
            end = start + own.size();
        }
        QCOMPARE(end, text.size());
    }

    // A long text is cut into sentences a stretch at a time. Every kind of line end ends a stretch
    // (the sentences are those of each line on its own), and a line longer than a stretch is cut
    // between two characters, never between a letter and its marks or inside an emoji. The texts
    // are made from seeds: sentences of words full of combining marks and emoji.
    void longTextsKeepSentencesAndCharactersWhole_data()
    {
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<quint32>("seed");
        const QList<std::pair<const char *, QString>> ends{
            {"LF", QStringLiteral("\n")},          {"CR", QStringLiteral("\r")},
            {"CR LF", QStringLiteral("\r\n")},     {"NEL", QStringLiteral("\u0085")},
            {"line separator", QStringLiteral("\u2028")}, {"paragraph separator", QStringLiteral("\u2029")},
            {"no line ends", QString()},
        };
        for (const auto &[name, end] : ends)
            for (const quint32 seed : {1u, 2u, 3u})
                QTest::addRow("%s, seed %u", name, seed) << end << seed;
    }

    void longTextsKeepSentencesAndCharactersWhole()
    {
        QFETCH(QString, lineEnd);
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const QStringList words{QStringLiteral("cafe\u0301"), QStringLiteral("e\u0301te\u0301"), QStringLiteral("nai\u0308ve"),
                                QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                                QStringLiteral("\u0439\u0306"), QStringLiteral("plan"), QStringLiteral("\u65E5\u672C")};
        const auto sentence = [&] {
            QString s = QStringLiteral("Ok");
            for (int n = random.bounded(3, 12); n > 0; --n)
                s += QLatin1Char(' ') + words.at(random.bounded(int(words.size())));
            return s + QStringLiteral(".?!").at(random.bounded(3)) + QLatin1Char(' ');
        };
        // lines well within a stretch, or one line three stretches long
        QStringList lines;
        qsizetype size = 0;
        while (size < 200'000) {
            QString line;
            for (int n = lineEnd.isEmpty() ? 1 : random.bounded(1, 60); n > 0; --n)
                line += sentence();
            size += line.size() + lineEnd.size();
            if (lineEnd.isEmpty() && !lines.isEmpty())
                lines.last() += line;
            else
                lines.append(line + lineEnd);
        }
        const QString text = lines.join(QString());
        const QStringList found = DocumentText::sentences(text);

        // each sentence stands in the text in order, and starts and ends between two characters
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
        qsizetype at = 0;
        for (const QString &s : found) {
            const qsizetype start = text.indexOf(s, at);
            QVERIFY2(start >= 0, qPrintable(s.left(40)));
            for (const qsizetype edge : {start, start + s.size()}) {
                characters.setPosition(edge);
                QVERIFY2(characters.isAtBoundary(), qPrintable(QStringLiteral("%1 in \"%2\"").arg(edge).arg(s.left(40))));
            }
            at = start + s.size();
        }
        if (lineEnd.isEmpty())
            return;
        QStringList byLine;
        for (const QString &line : std::as_const(lines))
            byLine += DocumentText::sentences(line);
        QCOMPARE(found, byLine);
    }

    void chunkingStopsWhenCancelled()
    {
        std::atomic_bool cancelled{true};
        QCOMPARE(DocumentChunker::chunk(oneSection(QString(50'000, QLatin1Char('z'))), "d", 1500, &cancelled).size(), 0);
        cancelled = false;
        QCOMPARE(DocumentChunker::chunk(oneSection(QString(50'000, QLatin1Char('z'))), "d", 1500, &cancelled).size(), 34);
    }

    void emptySectionsYieldNothing()
    {
        ParsedDocument document{{{std::nullopt, QString(), std::nullopt}, {std::nullopt, QStringLiteral("Text."), std::nullopt}}};
        const QList<DocumentChunk> chunks = DocumentChunker::chunk(document, "d", 1500);
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks.first().chunkIndex, 0);
    }
};

QTEST_GUILESS_MAIN(TstDocumentChunker)
#include "tst_documentchunker.moc"
