#include "DocumentError.h"
#include "DocumentExtraction.h"
#include "TestDocuments.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(DocumentType)

// Documents read in the real reader (the application started with its reader argument): text that
// a small PDF multiplies is bounded like a text file's, and a document that runs into a limit is
// refused with the limit it met (memory, processor time, the time of one part or of the whole).
class TstDocumentExtraction : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    const std::atomic_bool m_notCancelled{false};

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!TestDocuments::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    Result<ParsedDocument> extract(const QString &path, DocumentType type)
    {
        return DocumentExtraction::extract(path, type, m_notCancelled, Error{Error::Kind::Cancelled, {}, QStringLiteral("cancelled")});
    }

    /** Markdown whose sections each cost the renderer about the same time (pairs of delimiter runs). */
    QString slowMarkdown(const QString &name, int sections, int underscores)
    {
        QByteArray text;
        for (int i = 0; i < sections; ++i)
            text += "# Part " + QByteArray::number(i) + "\n\n" + QByteArray(underscores, '_') + 'a' + QByteArray(underscores, '_') + "\n\n";
        return file(name, text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(QUILM_EXECUTABLE_PATH)));
        DocumentExtraction::setReaderProgram(QStringLiteral(QUILM_EXECUTABLE_PATH));
    }
    void cleanup()
    {
        DocumentExtraction::setLimits({});
        DocumentExtraction::setReaderProgram(QStringLiteral(QUILM_EXECUTABLE_PATH));
    }

    // A reader that does not start says why in words of its own, which the window says in the
    // interface language; the system's words (Qt's, execve's) go to the log only.
    void aReaderThatDoesNotStartSaysWhy_data()
    {
        QTest::addColumn<QString>("program");  // "missing", "folder" or "not executable"
        QTest::addColumn<QString>("reasonKey");
        QTest::newRow("missing") << "missing" << "document_reader_missing";
        QTest::newRow("a folder") << "folder" << "document_reader_not_executable";
        QTest::newRow("not executable") << "not executable" << "document_reader_not_executable";
    }
    void aReaderThatDoesNotStartSaysWhy()
    {
        QFETCH(QString, program);
        QFETCH(QString, reasonKey);
        QString path = m_dir.filePath(QStringLiteral("reader-") + program);
        if (program == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (program == QLatin1String("not executable"))
            path = file(QStringLiteral("reader-not-executable"), "#!/bin/sh\nexit 0\n");
        DocumentExtraction::setReaderProgram(path);
        const Result<ParsedDocument> parsed = extract(file(QStringLiteral("notes.txt"), "Some notes."), DocumentType::Text);
        QVERIFY(!parsed);
        QCOMPARE(parsed.error().code, QStringLiteral("reader_start"));
        const DocumentError::FailureText text = DocumentError::failureText(parsed.error().message);
        QCOMPARE(text.key, QStringLiteral("document_failed_reader_not_started"));
        QCOMPARE(text.argumentKeys, QStringList{reasonKey});
    }

    // A 200 KB PDF whose pages share one content stream drawing a form many times holds far more
    // text than a text file may: it is refused as soon as its text passes the same bound.
    void textMultipliedByAPdfIsBounded()
    {
        const QString path = m_dir.filePath(QStringLiteral("repeated.pdf"));
        QVERIFY(TestDocuments::writeRepeatedTextPdf(path, 1500, 40, 20));
        QVERIFY(QFileInfo(path).size() < 250'000);
        QElapsedTimer clock;
        clock.start();
        const Result<ParsedDocument> parsed = extract(path, DocumentType::Pdf);
        qInfo("refused after %.1f s", double(clock.elapsed()) / 1000);
        QVERIFY(!parsed);
        QCOMPARE(parsed.error().message, QStringLiteral("Import failed: The document's text is larger than 32.0 MB"));

        // the same form on a few pages is read whole
        const QString few = m_dir.filePath(QStringLiteral("few.pdf"));
        QVERIFY(TestDocuments::writeRepeatedTextPdf(few, 3, 40, 20));
        const Result<ParsedDocument> read = extract(few, DocumentType::Pdf);
        QVERIFY2(read, qPrintable(read ? QString() : read.error().message));
        QCOMPARE(read->sections.size(), 3);
        QVERIFY(read->sections.at(2).content.count(QStringLiteral("again and again")) >= 20);
    }

    void refusalsNameTheLimitMet_data()
    {
        QTest::addColumn<int>("sections");
        QTest::addColumn<int>("underscores");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("documentMs");
        QTest::addColumn<int>("processorSeconds");
        QTest::addColumn<QString>("reason");
        // one section of minutes of processor time
        QTest::newRow("processor time") << 1 << 150'000 << 60'000 << 60'000 << 1 << "it needs more than 1 s of processor time";
        QTest::newRow("one part's time") << 1 << 150'000 << 1500 << 60'000 << 300 << "a part of it took longer than 1 s";
        // many sections, each far under the bound of one part: the whole document's time is met
        QTest::newRow("the whole document's time") << 400 << 12'000 << 20'000 << 2000 << 300 << "reading it took longer than 2 s";
    }
    void refusalsNameTheLimitMet()
    {
        QFETCH(int, sections);
        QFETCH(int, underscores);
        QFETCH(int, stepMs);
        QFETCH(int, documentMs);
        QFETCH(int, processorSeconds);
        QFETCH(QString, reason);
        const QString path = slowMarkdown(QStringLiteral("slow.md"), sections, underscores);
        DocumentExtraction::setLimits({stepMs, documentMs, processorSeconds});
        QElapsedTimer clock;
        clock.start();
        const Result<ParsedDocument> parsed = extract(path, DocumentType::Markdown);
        qInfo("refused after %.1f s", double(clock.elapsed()) / 1000);
        QVERIFY(!parsed);
        QCOMPARE(parsed.error().message, QStringLiteral("Import failed: The document is too complex to read: ") + reason);
    }

};

QTEST_MAIN(TstDocumentExtraction)
#include "tst_documentextraction.moc"
