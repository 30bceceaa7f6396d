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
        const QString huge = sentence(4000);
        QTest::newRow("one long sentence is never cut") << huge << 1500 << QStringList{huge};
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
