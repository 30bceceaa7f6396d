/*
 * Writes small documents into a temporary folder, runs DocumentParser::parse on them and compares
 * the resulting sections, or the error, with what is expected. The larger tests are table driven:
 * a _data function fills the rows and Qt Test calls the function of the same name once per row.
 * file() puts bytes on disk, and sections() flattens a parsed document into title and content
 * pairs that can be compared in one step. The bad-input test builds its file from the row's name,
 * so its table and its chain of conditions have to change together.
 */
#include "DocumentParser.h"
#include "TestDocuments.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Sections = QList<QPair<QString, QString>>; // title ("" for none), content

// Makes the enum known to Qt's metatype system, through which addColumn and QFETCH store and fetch
// the type column of the bad-input table.
Q_DECLARE_METATYPE(DocumentType)

// Parsing real files: PDFs written by Qt's PDF writer, Markdown and text in English and Russian,
// and a table of bad input that must fail with a clear message.
class TstDocumentParser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // A failed write ends the whole run through qFatal: QVERIFY expands to a plain return, which
    // does not compile in a function that returns a value.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!TestDocuments::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A section without a title gives a null string, which compares equal to the "" of the
    // expected rows, so a missing title and an empty one look the same here. A page number on a
    // Markdown or text section stops the run.
    static Sections sections(const ParsedDocument &document)
    {
        Sections all;
        for (const ParsedSection &s : document.sections) {
            all.append({s.title.value_or(QString()), s.content});
            if (s.pageNumber)
                qFatal("page number outside a PDF");
        }
        return all;
    }

private slots:
    void pdfPagesWithTextBecomeSections()
    {
        const QString path = m_dir.filePath("three.pdf");
        // The empty string makes a page without text. It yields no section, but it still counts in
        // the numbering: the two sections are pages 1 and 3, not 1 and 2.
        QVERIFY(TestDocuments::writePdf(path, {QStringLiteral("The quarterly report shows growth."), QString(),
                                               QStringLiteral("Отчёт за квартал показывает рост.")}));
        Result<ParsedDocument> parsed = DocumentParser::parse(path, DocumentType::Pdf);
        // The message may be evaluated even when the check passes, so error() is asked for only
        // after a failed parse.
        QVERIFY2(parsed, qPrintable(parsed.ok() ? QString() : parsed.error().message));
        QCOMPARE(parsed->sections.size(), 2);
        QCOMPARE(parsed->sections.at(0).title, std::optional<QString>(QStringLiteral("Page 1")));
        QCOMPARE(parsed->sections.at(0).pageNumber, std::optional<int>(1));
        // simplified() trims the ends and folds each run of white space into one space, so the
        // check is on the words and not on how the PDF reader breaks or spaces them.
        QCOMPARE(parsed->sections.at(0).content.simplified(), QStringLiteral("The quarterly report shows growth."));
        QCOMPARE(parsed->sections.at(1).title, std::optional<QString>(QStringLiteral("Page 3")));
        QCOMPARE(parsed->sections.at(1).pageNumber, std::optional<int>(3));
        QCOMPARE(parsed->sections.at(1).content.simplified(), QStringLiteral("Отчёт за квартал показывает рост."));
    }

    void markdown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Sections>("expected");
        // A second-level heading starts its own section beside the first-level one; the result is
        // a flat list of three, not a tree.
        QTest::newRow("text before the first heading, two levels")
            << QByteArray("intro\n# A\nalpha\n## B\nbeta\n") << Sections{{"", "intro"}, {"A", "alpha"}, {"B", "beta"}};
        // "# A" has no body, so no section is made for it, and its title appears nowhere in the
        // result.
        QTest::newRow("a heading without text loses its title")
            << QByteArray("# A\n\n# B\ntext") << Sections{{"B", "text"}};
        QTest::newRow("trailing spaces stay in the title")
            << QByteArray("## Title   \nbody") << Sections{{"Title   ", "body"}};
        QTest::newRow("a bare # has no title") << QByteArray("#\nbody") << Sections{{"", "body"}};
        QTest::newRow("# directly followed by a word") << QByteArray("#Word\nx") << Sections{{"Word", "x"}};
        // Pins how Windows line ends come out: "a\r\nb" becomes two paragraphs, "a\n\nb", and the
        // last line end is trimmed.
        QTest::newRow("CRLF line ends") << QByteArray("# T\r\na\r\nb\r\n") << Sections{{"T", "a\n\nb"}};
        // Of the link only its text remains, and list items come out indented by two spaces with a
        // dash.
        QTest::newRow("markup becomes plain text")
            << QByteArray("# Notes\nSome **bold**, _slanted_ and [linked](https://example.com) `code`.\n\n- one\n- two\n")
            << Sections{{"Notes", "Some bold, slanted and linked code.\n\n  - one\n  - two"}};
        QTest::newRow("Russian") << QByteArray("# Заголовок\nТекст на русском.\n\nВторой абзац.")
                                 << Sections{{"Заголовок", "Текст на русском.\n\nВторой абзац."}};
    }
    void markdown()
    {
        QFETCH(QByteArray, bytes);
        // The row's description doubles as the file name, which gives each row its own file. A
        // description must therefore hold no slash and stay within Latin-1.
        Result<ParsedDocument> parsed = DocumentParser::parse(file(QString::fromLatin1(QTest::currentDataTag()) + ".md", bytes),
                                                              DocumentType::Markdown);
        QVERIFY2(parsed, qPrintable(parsed.ok() ? QString() : parsed.error().message));
        // QTEST compares with the named column of the current row, so "expected" needs no QFETCH.
        QTEST(sections(*parsed), "expected");
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Sections>("expected");
        // The longer run of line feeds still makes a single break; no empty section appears
        // between the two.
        QTest::newRow("four line feeds separate") << QByteArray("one\n\n\n\ntwo") << Sections{{"", "one"}, {"", "two"}};
        QTest::newRow("one line feed does not") << QByteArray("line1\nline2") << Sections{{"", "line1\nline2"}};
        // Here a \r stands between the two line feeds, so the text stays one section and keeps its
        // line ends as they were.
        QTest::newRow("CRLF blank line does not") << QByteArray("p1\r\n\r\np2") << Sections{{"", "p1\r\n\r\np2"}};
        QTest::newRow("English and Russian paragraphs")
            << QByteArray("  Meeting notes.\n\nЗаметки о встрече.  \n") << Sections{{"", "Meeting notes."}, {"", "Заметки о встрече."}};
    }
    void text()
    {
        QFETCH(QByteArray, bytes);
        Result<ParsedDocument> parsed = DocumentParser::parse(file(QString::fromLatin1(QTest::currentDataTag()) + ".txt", bytes),
                                                              DocumentType::Text);
        QVERIFY(parsed);
        QTEST(sections(*parsed), "expected");
    }

    void totalCharactersCountsWhatTheReaderSees()
    {
        // A letter with a combining mark, a space and one four-byte character. In a QString that
        // is 1 + 1 + 1 + 2 = 5 units, but the reader sees 3 characters.
        Result<ParsedDocument> parsed = DocumentParser::parse(file("chars.txt", "E\xcc\x81 \xf0\x9f\x98\x80"), DocumentType::Text);
        QVERIFY(parsed);
        QCOMPARE(parsed->totalCharacters(), 3);
    }

    void badInputFailsClearly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<DocumentType>("type");
        // The exact text expected, or empty when only the kind of error is checked.
        QTest::addColumn<QString>("message");
        QTest::newRow("encrypted PDF") << "encrypted.pdf" << DocumentType::Pdf << "Import failed: PDF is password-protected";
        QTest::newRow("not a PDF") << "fake.pdf" << DocumentType::Pdf << "Import failed: Could not open PDF";
        QTest::newRow("PDF without text") << "scan.pdf" << DocumentType::Pdf << "Import failed: PDF contains no extractable text";
        QTest::newRow("binary renamed .txt") << "image.txt" << DocumentType::Text << "Import failed: The file is not a text file";
        QTest::newRow("empty text") << "empty.txt" << DocumentType::Text << "Import failed: Text file is empty";
        QTest::newRow("white space only text") << "blank.txt" << DocumentType::Text << "Import failed: Text file is empty";
        QTest::newRow("headings only Markdown") << "headings.md" << DocumentType::Markdown << "Import failed: Markdown file is empty";
        QTest::newRow("invalid UTF-8 text") << "latin1.txt" << DocumentType::Text << "Import failed: The file is not valid UTF-8 text";
        QTest::newRow("invalid UTF-8 Markdown") << "latin1.md" << DocumentType::Markdown << "Import failed: The file is not valid UTF-8 text";
        QTest::newRow("huge text") << "huge.txt" << DocumentType::Text << "Import failed: The file is too large to index (over 32.0 MB)";
        // No branch below writes this file, so parse() meets a path that does not exist.
        QTest::newRow("missing file") << "missing.txt" << DocumentType::Text << "";
    }
    void badInputFailsClearly()
    {
        QFETCH(QString, name);
        QFETCH(DocumentType, type);
        QFETCH(QString, message);
        // The same path that file() builds from the name, so parse() reads whatever the matching
        // branch wrote. The image bytes are passed with their length, 16, because they contain
        // zeros at which a plain C string would end.
        const QString path = m_dir.filePath(name);
        if (name == "encrypted.pdf")
            QVERIFY(TestDocuments::writeEncryptedPdf(path));
        else if (name == "fake.pdf")
            file(name, "This is not a PDF at all.\n");
        else if (name == "scan.pdf")
            QVERIFY(TestDocuments::writePdf(path, {QString(), QString()}));
        else if (name == "image.txt")
            file(name, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        else if (name == "empty.txt")
            file(name, {});
        else if (name == "blank.txt")
            file(name, " \t\n\r\n \u00a0");
        else if (name == "headings.md")
            file(name, "# One\n## Two\n\n### Three\n");
        else if (name.startsWith("latin1"))
            file(name, "caf\xe9 cr\xe8me");
        else if (name == "huge.txt") {
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte over the limit is the smallest size that must be refused. resize() sets the
            // length without the test having to build the text, and the file is closed at the end
            // of this block, before parse() opens it.
            QVERIFY(huge.resize(DocumentParser::maxTextBytes + 1));
        }
        Result<ParsedDocument> parsed = DocumentParser::parse(path, type);
        QVERIFY(!parsed);
        if (message.isEmpty())
            QCOMPARE(parsed.error().kind, Error::Kind::Io);
        else
            QCOMPARE(parsed.error().message, message);
    }
};

// Supplies main() with an application object. The .moc include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TstDocumentParser)
#include "tst_documentparser.moc"
