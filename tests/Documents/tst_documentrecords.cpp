/*
 * Checks the library's plain data without running an import: extensions and kinds, the form of
 * ids, hashes, the JSON of documents and of the index, and the wording of failures. Most tests
 * start from sample(), a valid record, or from a table, and change one thing at a time. The two
 * failure tables pass messages to DocumentError::failureText() and causeKey() and look the
 * returned keys up in the English and Russian string tables. Those functions know a failure by its
 * wording alone, so a message reworded where it is made must be reworded where it is recognised.
 * Where possible the rows take their messages from the code that makes them, including real failed
 * writes into a temporary folder.
 */
#include "AtomicFile.h"
#include "DocumentError.h"
#include "DocumentParser.h"
#include "StringTable.h"
#include "DocumentsIndex.h"
#include "UserDocument.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

// The library's value records: kinds, ids, hashes, derived state, errors and their JSON form.
class TstDocumentRecords : public QObject
{
    Q_OBJECT

    static UserDocument sample()
    {
        // A complete record of a document not yet indexed. The four optional fields, indexedAt,
        // language, lastError and lastErrorAt, stay empty.
        UserDocument d;
        d.id = QStringLiteral("doc_1767225600_0a1b2c3d");
        d.title = QStringLiteral("report.final");
        d.originalFilename = QStringLiteral("report.final.PDF");
        d.fileType = DocumentType::Pdf;
        d.fileSizeBytes = 123456;
        // The 750 milliseconds matter to the JSON test, which expects them to be cut off.
        d.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 750), Qt::UTC);
        d.chunkCount = 0;
        d.contentHash = UserDocument::hash("bytes");
        return d;
    }

private slots:
    void kindFromExtension_data()
    {
        QTest::addColumn<QString>("extension");
        // The raw name of the kind, or empty for an extension that is not supported.
        QTest::addColumn<QString>("kind");
        // Letter case does not count: "PDF" and "TXT" are taken just like "md".
        QTest::newRow("PDF") << "PDF" << "pdf";
        QTest::newRow("md") << "md" << "markdown";
        QTest::newRow("Markdown") << "Markdown" << "markdown";
        QTest::newRow("TXT") << "TXT" << "text";
        QTest::newRow("text") << "text" << "text";
        QTest::newRow("rtf") << "rtf" << "";
        QTest::newRow("docx") << "docx" << "";
        QTest::newRow("empty") << "" << "";
    }
    void kindFromExtension()
    {
        QFETCH(QString, extension);
        QFETCH(QString, kind);
        const std::optional<DocumentType> type = DocumentTypes::fromExtension(extension);
        // Turns "no kind" into an empty string, so that supported and unsupported extensions fit
        // one comparison.
        QCOMPARE(type ? DocumentTypes::rawValue(*type) : QString(), kind);
    }

    void canonicalExtensions()
    {
        // Several extensions may lead to one kind, but each kind leads back to a single extension:
        // "Markdown" is read as Markdown, whose own extension is "md".
        QCOMPARE(DocumentTypes::canonicalExtension(DocumentType::Pdf), QStringLiteral("pdf"));
        QCOMPARE(DocumentTypes::canonicalExtension(DocumentType::Markdown), QStringLiteral("md"));
        QCOMPARE(DocumentTypes::canonicalExtension(DocumentType::Text), QStringLiteral("txt"));
    }

    void idsShareTheSecondAndDifferInTheirLowerCaseTail()
    {
        // One moment is used for both ids, so their seconds cannot differ even if the clock moves
        // on between the two calls.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString a = UserDocument::generateId(now);
        const QString b = UserDocument::generateId(now);
        // The first group is the time in seconds since 1970, the second the tail of eight
        // lower-case hex digits.
        const QRegularExpression form(QStringLiteral("^doc_(\\d+)_([0-9a-f]{8})$"));
        QVERIFY(form.match(a).hasMatch());
        QCOMPARE(form.match(a).captured(1), QString::number(now.toSecsSinceEpoch()));
        // Without the last 8 characters only "doc_", the seconds and an underscore remain, and
        // these must be equal. The tail alone keeps documents of the same second apart.
        QCOMPARE(a.left(a.size() - 8), b.left(b.size() - 8));
        QVERIFY(a != b);
        QVERIFY(UserDocument::isValidId(a));
    }

    void idsThatCouldEscapeTheLibraryAreInvalid_data()
    {
        // A document's id is also the name of its folder in the library, so an id with a path in
        // it could lead outside.
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << "../documents.json";
        QTest::newRow("absolute") << "/etc/passwd";
        // Begins with a well-formed id, so a check of the beginning alone would let it through;
        // the whole string has to match.
        QTest::newRow("nested") << "doc_1_0a1b2c3d/../../x";
        // Only lower-case hex digits are valid, the form generateId() produces.
        QTest::newRow("upper case") << "doc_1767225600_0A1B2C3D";
        QTest::newRow("empty") << "";
        QTest::newRow("record id") << "rec_1767225600_0A1B2C3D";
    }
    void idsThatCouldEscapeTheLibraryAreInvalid()
    {
        QFETCH(QString, id);
        QVERIFY(!UserDocument::isValidId(id));
    }

    void hashIsLowerCaseSha256()
    {
        // The well-known SHA-256 test value for "abc", which also fixes the lower-case spelling.
        QCOMPARE(UserDocument::hash("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // Empty input has a hash too: 256 bits at 4 bits per hex digit make 64 characters.
        QCOMPARE(UserDocument::hash({}).size(), 64);
    }

    void failedAndIndexedState_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("isIndexed");
        QTest::addColumn<bool>("hasFailed");
        QTest::newRow("neither") << false << false << false << false;
        QTest::newRow("failed") << false << true << false << true;
        QTest::newRow("indexed") << true << false << true << false;
        // Being indexed wins: an error left over from another run does not make the document a
        // failed one.
        QTest::newRow("indexed with a stale error") << true << true << true << false;
    }
    void failedAndIndexedState()
    {
        QFETCH(bool, indexed);
        QFETCH(bool, error);
        UserDocument d = sample();
        // The date alone makes a document indexed. sample() has a chunkCount of 0, and isIndexed()
        // is still expected to be true.
        if (indexed)
            d.indexedAt = QDateTime::currentDateTimeUtc();
        if (error)
            d.lastError = QStringLiteral("Import failed: x");
        QTEST(d.isIndexed(), "isIndexed");
        QTEST(d.hasFailed(), "hasFailed");
    }

    void errorDescriptions()
    {
        // With no extension the sentence simply ends in the dot that would stand before it.
        QCOMPARE(DocumentError::unsupportedFormat(QString()).message, QStringLiteral("Unsupported file format: ."));
        // The extension is repeated as it was given, without a change of case.
        QCOMPARE(DocumentError::unsupportedFormat(QStringLiteral("RTF")).message, QStringLiteral("Unsupported file format: .RTF"));
        QCOMPARE(DocumentError::duplicateDocument(QStringLiteral("Notes")).message, QStringLiteral("Document already exists: Notes"));
        QCOMPARE(DocumentError::importFailed(QStringLiteral("Text file is empty")).message, QStringLiteral("Import failed: Text file is empty"));
    }

    // Each failure the library's window shows is known by its words: the window says it by the
    // string table's text, which in English gives the message back as it was made and stored.
    void failuresAreSaidByTheirStringTableText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("arguments");
        // Runs parallel to arguments. An empty entry means that the argument is shown as it is;
        // any other names the string-table text that is shown in its place.
        QTest::addColumn<QStringList>("argumentKeys");
        using namespace DocumentError;
        // When a row gives no argument keys, the list is filled with one empty string per
        // argument. Both lists then have the same length, which the test needs to walk them by one
        // index.
        const auto row = [](const char *name, const QString &message, const char *key, const QStringList &arguments = {},
                            const QStringList &argumentKeys = {}) {
            QTest::newRow(name) << message << QString::fromLatin1(key) << arguments
                                << (argumentKeys.isEmpty() ? QStringList(arguments.size(), QString()) : argumentKeys);
        };
        row("missing", importRefused(Refusal::FileMissing).message, "document_import_file_missing");
        row("too large", importRefused(Refusal::FileTooLarge, QStringLiteral("1.1 GB")).message, "document_import_file_too_large", {QStringLiteral("1.1 GB")});
        // The title contains a colon and a space itself, so the message must not be cut at that
        // point: the argument has to come back as the whole "Plan: Q3".
        row("duplicate", duplicateDocument(QStringLiteral("Plan: Q3")).message, "document_import_duplicate", {QStringLiteral("Plan: Q3")});
        // The extension is not passed on as an argument, because the window's text names the
        // supported kinds instead.
        row("unsupported", unsupportedFormat(QStringLiteral("RTF")).message, "document_unsupported_format");
        // A sentence within a sentence: the outer text has one key and the reason in it another,
        // so that both can be translated.
        row("copy unreadable", copyRefused(CopyFailure::SourceUnreadable).message, "document_import_copy_failed",
            {QStringLiteral("the file could not be read")}, {QStringLiteral("document_copy_unreadable")});
        row("copy disk full", copyRefused(CopyFailure::DiskFull).message, "document_import_copy_failed", {QStringLiteral("the disk is full")},
            {QStringLiteral("document_copy_disk_full")});
        row("copy not written", copyRefused(CopyFailure::NotWritten).message, "document_import_copy_failed",
            {QStringLiteral("the copy could not be written")}, {QStringLiteral("document_copy_not_written")});
        row("pdf locked", importFailed(QStringLiteral("PDF is password-protected")).message, "document_failed_pdf_locked");
        row("pdf no text", importFailed(QStringLiteral("PDF contains no extractable text")).message, "document_failed_pdf_no_text");
        row("not utf-8", importFailed(QStringLiteral("The file is not valid UTF-8 text")).message, "document_failed_not_utf8");
        row("markdown empty", importFailed(QStringLiteral("Markdown file is empty")).message, "document_failed_markdown_empty");
        // The size is worked out from the parser's own limit, so this row follows when the limit
        // changes.
        row("text too large", DocumentParser::textTooLarge().message, "document_failed_text_too_large",
            {UserDocument::formatFileSize(DocumentParser::maxTextBytes)});
        row("too complex", QStringLiteral("Import failed: The document is too complex to read: it needs more than 1024 MB of memory"),
            "document_failed_too_much_memory", {QStringLiteral("1024")});
        // Two values in one message; their order in the list decides which place each one fills.
        row("embedding", QStringLiteral("Embedding generation failed: expected 768 values, got 3"), "document_failed_embedding",
            {QStringLiteral("768"), QStringLiteral("3")});
        // the file-writing helper's own message: a folder in the way of the file
        static QTemporaryDir folder;
        // The folder above is static, so it stays until the program ends. A folder named
        // metadata.json blocks the write and makes AtomicFile give its real message.
        const QString path = folder.filePath(QStringLiteral("metadata.json"));
        QDir().mkpath(path + QStringLiteral("/in the way"));
        const Result<void> written = AtomicFile::write(path, "{}");
        // If the write succeeded after all, the message would be empty and the row would fail,
        // without error() being asked of a successful result. The expected reason comes from
        // strerror, so it follows the system's own wording.
        row("not saved", written ? QString() : written.error().message, "document_failed_not_saved",
            {QStringLiteral("metadata.json"), QString::fromLocal8Bit(std::strerror(EISDIR))}, {QString(), QStringLiteral("file_error_is_folder")});
        // EMLINK serves as a system reason that has no text of its own. It gets the general key,
        // while the argument keeps the system's words.
        row("not saved, another reason", QStringLiteral("Cannot write metadata.json: %1").arg(QString::fromLocal8Bit(std::strerror(EMLINK))),
            "document_failed_not_saved", {QStringLiteral("metadata.json"), QString::fromLocal8Bit(std::strerror(EMLINK))},
            {QString(), QStringLiteral("file_error_other")});
        // SQLite's words are said by the cause they name
        row("store", QStringLiteral("Vector database error: database is locked"), "document_failed_store", {QStringLiteral("database is locked")},
            {QStringLiteral("knowledge_store_locked")});
        row("reader missing", readerNotStarted(ReaderStartFailure::Missing).message, "document_failed_reader_not_started",
            {QStringLiteral("the program is missing")}, {QStringLiteral("document_reader_missing")});
        row("reader timed out", readerNotStarted(ReaderStartFailure::TimedOut).message, "document_failed_reader_not_started",
            {QStringLiteral("it did not start in time")}, {QStringLiteral("document_reader_timed_out")});
        // The reason contains a colon too and must come back whole. It matches none of the fixed
        // reasons above, so it gets the key for a refused start.
        row("reader, Qt's words stored earlier", QStringLiteral("Import failed: The document reader did not start: execve: Permission denied"),
            "document_failed_reader_not_started", {QStringLiteral("execve: Permission denied")}, {QStringLiteral("document_reader_refused")});
        // The fallback for a message that fits no known form. Its number is not passed on, so both
        // lists are empty.
        QTest::newRow("unknown") << QStringLiteral("Token id 250003 out of range") << QStringLiteral("document_failed_unexpected") << QStringList()
                                 << QStringList();
    }
    void failuresAreSaidByTheirStringTableText()
    {
        QFETCH(QString, message);
        QFETCH(QString, key);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, argumentKeys);
        const DocumentError::FailureText text = DocumentError::failureText(message);
        QCOMPARE(text.key, key);
        QCOMPARE(text.arguments, arguments);
        QCOMPARE(text.argumentKeys, argumentKeys);
        const StringTable english = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("en"));
        const StringTable russian = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("ru"));
        // The keys that must exist: the one of the sentence and those of its translated reasons.
        // Empty entries only mark arguments that are shown as they are.
        QStringList keys{key};
        for (const QString &argumentKey : argumentKeys)
            if (!argumentKey.isEmpty())
                keys << argumentKey;
        for (const QString &k : std::as_const(keys)) {
            // A key that is present in one language and not in the other would show up here, with
            // its name as the failure message.
            QVERIFY2(english.contains(k), qPrintable(k));
            QVERIFY2(russian.contains(k), qPrintable(k));
        }
        // in English the window shows the message as it was made (a kind the library cannot take
        // says which kinds it takes instead)
        QString said = english.text(key);
        // Each arg() call fills the lowest numbered place that is left, so the arguments go in by
        // their order: for the embedding failure first 768, then 3.
        for (qsizetype i = 0; i < arguments.size(); ++i)
            said = said.arg(argumentKeys.at(i).isEmpty() ? arguments.at(i) : english.text(argumentKeys.at(i)));
        // (a store's failure and a reason of the system the table does not know are said by their cause)
        if (key != QLatin1String("document_unsupported_format") && key != QLatin1String("document_failed_store")
            && key != QLatin1String("document_failed_unexpected") && !argumentKeys.contains(QStringLiteral("file_error_other"))
            && !argumentKeys.contains(QStringLiteral("document_reader_refused")))
            QCOMPARE(said, message);
    }

    // The cause a failure is said with inside another text's parentheses (a deletion that kept a
    // document, a knowledge base that could not be opened or saved): never the system's own words,
    // a string-table text in both languages for every message, one it does not know included.
    void causesAreSaidByTheirStringTableText_data()
    {
        QTest::addColumn<QString>("message");
        // A single key without arguments, since the cause is put inside another sentence.
        QTest::addColumn<QString>("key");
        const auto row = [](const char *name, const QString &message, const char *key) {
            QTest::newRow(name) << message << QString::fromLatin1(key);
        };
        // SQLite's words, as the vector store carries them
        row("store locked", QStringLiteral("Vector database error: database is locked"), "knowledge_store_locked");
        // The step that failed stands between the prefix and SQLite's words, and the cause must be
        // found in spite of it.
        row("store full", QStringLiteral("Vector database error: Insert metadata: database or disk is full"), "knowledge_store_disk_full");
        row("store read-only", QStringLiteral("Vector database error: attempt to write a readonly database"), "knowledge_store_read_only");
        row("store i/o", QStringLiteral("Vector database error: disk I/O error"), "knowledge_store_io");
        row("store damaged", QStringLiteral("Vector database error: database disk image is malformed"), "knowledge_store_damaged");
        // A table with another layout is said in the same way as a damaged file.
        row("store of another layout", QStringLiteral("Vector database error: the table \"chunks\" has another layout"), "knowledge_store_damaged");
        // Still a store failure because of its prefix, but with a cause that has no text of its
        // own, so it gets the store's general key.
        row("store, anything else", QStringLiteral("Vector database error: no such table: chunk_metadata"), "knowledge_store_failed");
        row("store closed", QStringLiteral("RAG system not initialized"), "knowledge_store_closed");
        row("folder kept", QStringLiteral("Could not remove the folder of document doc_1700000000_AAAAAAAA"), "document_folder_not_removed");
        // the file-writing helper's own messages: a folder in the way, a reason the table does not know
        static QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("index_status.json"));
        // Blocks the write as in the table above, but under another file name: the cause does not
        // depend on which file was being written.
        QDir().mkpath(path + QStringLiteral("/in the way"));
        const Result<void> written = AtomicFile::write(path, "[]");
        row("file in the way", written ? QString() : written.error().message, "file_error_is_folder");
        row("file, another reason", QStringLiteral("Cannot write documents.json: %1").arg(QString::fromLocal8Bit(std::strerror(EMLINK))),
            "file_error_other");
        // The message holds a full path, and the key returned for it carries none of it.
        row("model folder not made", QStringLiteral("Cannot create /home/someone/models"), "file_error_other");
        // The last resort for any message that fits no other case; a key comes back even then.
        row("anything else", QStringLiteral("Invalid document id \"..\""), "error_unexpected");
    }
    void causesAreSaidByTheirStringTableText()
    {
        QFETCH(QString, message);
        QFETCH(QString, key);
        QCOMPARE(DocumentError::causeKey(message), key);
        const StringTable english = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("en"));
        const StringTable russian = StringTable::load(QStringLiteral(":/quilm/strings"), QStringLiteral("ru"));
        // The test asks for both languages at once, and on failure the key is printed.
        QVERIFY2(english.contains(key) && russian.contains(key), qPrintable(key));
        // Two equal texts would mean that the English one had been copied and not translated.
        QVERIFY(english.text(key) != russian.text(key));
    }

    void emptyOptionalsAreLeftOutAndReadBack()
    {
        const UserDocument d = sample();
        const QJsonObject json = QJsonDocument::fromJson(d.toJsonBytes()).object();
        // QJsonObject gives its keys in sorted order, so this list must be sorted too. Empty
        // optional fields are left out entirely, not written as null.
        QCOMPARE(json.keys(), (QStringList{"chunkCount", "contentHash", "createdAt", "fileSizeBytes", "fileType", "id",
                                            "originalFilename", "title"}));
        // The time is written in whole seconds: 00:00:00.750 is cut to 00:00:00 and not rounded up
        // to 00:00:01.
        QCOMPARE(json.value("createdAt").toString(), QStringLiteral("2026-01-01T00:00:00Z"));
        std::optional<UserDocument> back = UserDocument::fromJsonBytes(d.toJsonBytes());
        QVERIFY(back);
        // What comes back equals the sample except for the lost milliseconds, so the expected
        // record is given a whole second.
        UserDocument expected = d;
        expected.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(*back, expected);

        // The same round trip with every optional field filled. The added times are whole seconds
        // and so survive the writing.
        UserDocument full = expected;
        full.indexedAt = expected.createdAt.addSecs(60);
        full.language = QStringLiteral("ru");
        full.lastError = QStringLiteral("Import failed: PDF contains no extractable text");
        full.lastErrorAt = expected.createdAt.addSecs(30);
        full.chunkCount = 7;
        QCOMPARE(*UserDocument::fromJsonBytes(full.toJsonBytes()), full);
    }

    void malformedDocumentsAreUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // An undefined value stands for "take this key out"; the other rows replace the value.
        QTest::newRow("no chunkCount") << "chunkCount" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no contentHash") << "contentHash" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("unknown kind") << "fileType" << QJsonValue("docx");
        // Digits in a string are not converted to a number; the type itself has to be right.
        QTest::newRow("size as text") << "fileSizeBytes" << QJsonValue("12");
        QTest::newRow("bad date") << "createdAt" << QJsonValue("yesterday");
        // An optional field may be missing, but when it is there it must have the right type.
        QTest::newRow("optional of the wrong type") << "lastError" << QJsonValue(3);
    }
    void malformedDocumentsAreUnreadable()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        // Starts from a valid record, so the one field that is changed is the only possible reason
        // for the refusal.
        QJsonObject json = sample().toJson();
        if (value.isUndefined())
            json.remove(key);
        else
            json.insert(key, value);
        QString error;
        QVERIFY(!UserDocument::fromJson(json, &error));
        // The error has to name the field, so that an unreadable record can be traced to its
        // cause.
        QVERIFY(error.contains(key));
    }

    void indexRoundTripAndStrictRows()
    {
        // The sample with a date of indexing and 4 chunks, so that its row in the index counts as
        // indexed. Its time is a whole second, because the milliseconds would not survive the
        // round trip.
        UserDocument indexed = sample();
        indexed.createdAt = QDateTime(QDate(2026, 1, 1), QTime(8, 30), Qt::UTC);
        indexed.indexedAt = QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC);
        indexed.chunkCount = 4;
        DocumentsIndex index;
        index.documents = {DocumentIndexItem::fromDocument(indexed)};
        // Set by hand here: filling the list of documents does not add up their sizes by itself.
        index.totalSizeBytes = indexed.fileSizeBytes;
        const QJsonObject root = QJsonDocument::fromJson(index.toJsonBytes()).object();
        // The version is written although the test never set one.
        QCOMPARE(root.value("version").toInt(), 1);
        // The row stores the state itself as a boolean, whereas the document works it out from its
        // date.
        QCOMPARE(root.value("documents").toArray().at(0).toObject().value("isIndexed"), QJsonValue(true));
        const std::optional<DocumentsIndex> back = DocumentsIndex::fromJsonBytes(index.toJsonBytes());
        QVERIFY(back);
        QCOMPARE(back->documents, index.documents);
        QCOMPARE(back->totalSizeBytes, 123456);

        // The JSON classes hand out copies, so the changed row has to be put back into the array
        // and the array back into the object. Without these two steps the index would still be
        // intact.
        QJsonObject broken = root;
        QJsonArray rows = broken.value("documents").toArray();
        QJsonObject row = rows.at(0).toObject();
        row.remove("isIndexed");
        rows.replace(0, row);
        broken.insert("documents", rows);
        // One row without a required field makes the whole index unreadable; the row is not
        // skipped.
        QVERIFY(!DocumentsIndex::fromJsonBytes(QJsonDocument(broken).toJson()));
        // Text cut off in the middle, as after an interrupted write, gives no index at all instead
        // of an empty one.
        QVERIFY(!DocumentsIndex::fromJsonBytes("{\"version\": 1"));
    }
};

// Runs with a plain core application, so no display is needed. The string tables are read from Qt
// resources, so those have to be built into this program.
QTEST_GUILESS_MAIN(TstDocumentRecords)
#include "tst_documentrecords.moc"
