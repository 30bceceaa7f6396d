#include "DocumentError.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace DocumentError {

Error unsupportedFormat(const QString &extension)
{
    return Error{Error::Kind::InvalidInput, unsupportedFormatCode, QStringLiteral("Unsupported file format: .") + extension};
}

Error duplicateDocument(const QString &existingTitle)
{
    return Error{Error::Kind::InvalidInput, duplicateDocumentCode, QStringLiteral("Document already exists: ") + existingTitle};
}

Error importFailed(const QString &message, Error::Kind kind)
{
    return Error{kind, importFailedCode, QStringLiteral("Import failed: ") + message};
}

namespace {

struct RefusalText
{
    Refusal refusal;
    Error::Kind kind;
    const char *code;
    /** The string table's key: its English text is "Import failed: " + text. */
    const char *key;
    const char *text;
};

constexpr RefusalText refusals[] = {
    {Refusal::FileMissing, Error::Kind::Io, "import_file_missing", "document_import_file_missing", "The file does not exist"},
    {Refusal::NotAFile, Error::Kind::InvalidInput, "import_not_a_file", "document_import_not_a_file", "Not a file"},
    {Refusal::FileUnreadable, Error::Kind::Io, "import_file_unreadable", "document_import_file_unreadable", "The file cannot be read"},
    {Refusal::FileTooLarge, Error::Kind::InvalidInput, "import_file_too_large", "document_import_file_too_large", "The file is larger than %1"},
    {Refusal::TextTooLarge, Error::Kind::InvalidInput, "import_text_too_large", "document_import_text_too_large",
     "The text file is larger than %1"},
    {Refusal::FolderNotMade, Error::Kind::Io, "import_folder_not_made", "document_import_folder_not_made",
     "Could not create the folder of document %1"},
    {Refusal::CopyFailed, Error::Kind::Io, "import_copy_failed", "document_import_copy_failed",
     "The file could not be copied into the library: %1"},
};

const QString importFailedPrefix = QStringLiteral("Import failed: ");

/** A message the window says in the interface language: the string table's key and the English text. */
struct Reason
{
    const char *key;
    /** The message as it is made (and stored and logged), its values as "%1" and "%2". */
    const char *message;
    /** How many of its values the string table's text shows. */
    int shown = -1;
};

constexpr Reason reasons[] = {
    {"document_unsupported_format", "Unsupported file format: .%1", 0},
    {"document_import_duplicate", "Document already exists: %1"},
    {"document_import_stopped", "The import was stopped"},
    // the parser
    {"document_failed_pdf_unreadable", "Import failed: Could not open PDF"},
    {"document_failed_pdf_locked", "Import failed: PDF is password-protected"},
    {"document_failed_pdf_no_text", "Import failed: PDF contains no extractable text"},
    {"document_failed_too_large_to_index", "Import failed: The file is too large to index (over %1)"},
    {"document_failed_not_text", "Import failed: The file is not a text file"},
    {"document_failed_not_utf8", "Import failed: The file is not valid UTF-8 text"},
    {"document_failed_markdown_empty", "Import failed: Markdown file is empty"},
    {"document_failed_text_empty", "Import failed: Text file is empty"},
    {"document_failed_text_too_large", "Import failed: The document's text is larger than %1"},
    {"document_failed_unknown_type", "Import failed: Unknown document type"},
    // the reader the parser runs in
    {"document_failed_too_much_memory", "Import failed: The document is too complex to read: it needs more than %1 MB of memory"},
    {"document_failed_too_much_processor", "Import failed: The document is too complex to read: it needs more than %1 s of processor time"},
    {"document_failed_part_too_long", "Import failed: The document is too complex to read: a part of it took longer than %1 s"},
    {"document_failed_too_long", "Import failed: The document is too complex to read: reading it took longer than %1 s"},
    {"document_failed_reader_not_started", "Import failed: The document reader did not start: %1"},
    {"document_failed_reader_signal", "Import failed: The document reader ended unexpectedly (signal %1)"},
    {"document_failed_reader_status", "Import failed: The document reader ended with status %1"},
    // the indexer and the queue
    {"document_failed_not_found", "Import failed: Document not found in repository"},
    {"document_failed_invalid_id", "Import failed: Invalid document id"},
    {"document_failed_no_content", "Import failed: No content to index"},
    {"document_failed_cancelled", "Import failed: Indexing was cancelled"},
    {"document_failed_embedding", "Embedding generation failed: expected %1 values, got %2"},
    {"document_failed_store_closed", "RAG system not initialized"},
    {"document_failed_store", "Vector database error: %1"},
    // the file-writing helper (AtomicFile): the file's name and the system's reason
    {"document_failed_not_saved", "Cannot write %1: %2"},
};

/** The words of one failure (a copy's, the reader's start), as its error carries them. */
template<typename Failure>
struct FailureWords
{
    Failure failure;
    const char *key;
    const char *text;
};

constexpr FailureWords<CopyFailure> copyReasons[] = {
    {CopyFailure::SourceUnreadable, "document_copy_unreadable", "the file could not be read"},
    {CopyFailure::NotWritten, "document_copy_not_written", "the copy could not be written"},
    {CopyFailure::DiskFull, "document_copy_disk_full", "the disk is full"},
};

constexpr FailureWords<ReaderStartFailure> readerReasons[] = {
    {ReaderStartFailure::Missing, "document_reader_missing", "the program is missing"},
    {ReaderStartFailure::NotExecutable, "document_reader_not_executable", "the program may not be run"},
    {ReaderStartFailure::TimedOut, "document_reader_timed_out", "it did not start in time"},
    {ReaderStartFailure::Refused, "document_reader_refused", "the system did not start it"},
};

/**
 * The knowledge base's database failures by SQLite's own words (sqlite3_errstr() of its result
 * codes) and the store's words for a file that is not its own.
 */
struct StoreReason
{
    const char *words;
    const char *key;
};
constexpr StoreReason storeReasons[] = {
    {"database is locked", "knowledge_store_locked"},
    {"database table is locked", "knowledge_store_locked"},
    {"unable to open database file", "knowledge_store_cannot_open"},
    {"attempt to write a readonly database", "knowledge_store_read_only"},
    {"access permission denied", "knowledge_store_read_only"},
    {"database or disk is full", "knowledge_store_disk_full"},
    {"disk I/O error", "knowledge_store_io"},
    {"file is not a database", "knowledge_store_damaged"},
    {"database disk image is malformed", "knowledge_store_damaged"},
    {"integrity check: ", "knowledge_store_damaged"},
    {"has another layout", "knowledge_store_damaged"},
    {"the database holds no knowledge base", "knowledge_store_damaged"},
    {"cannot load ", "knowledge_store_extension"},
};
const QString storeErrorPrefix = QStringLiteral("Vector database error: ");
const QString storeClosedMessage = QStringLiteral("RAG system not initialized");
const QString folderNotRemovedPrefix = QStringLiteral("Could not remove the folder of document ");

/** The system's reasons a file could not be written that the window says in its own words. */
struct SystemReason
{
    int errorNumber;
    const char *key;
};
constexpr SystemReason systemReasons[] = {
    {ENOSPC, "file_error_disk_full"},  {EDQUOT, "file_error_quota"},   {EACCES, "file_error_permission"},
    {EPERM, "file_error_not_permitted"}, {EROFS, "file_error_read_only"}, {EIO, "file_error_io"},
    {EISDIR, "file_error_is_folder"},  {ENOTDIR, "file_error_not_folder"}, {ENOENT, "file_error_missing"},
};

struct Pattern
{
    QString key;
    QRegularExpression expression;
    int shown;
};

/** Every reason as an expression that takes its values; made once, read from any thread. */
const QList<Pattern> &patterns()
{
    static const QList<Pattern> all = [] {
        QList<Pattern> made;
        const auto add = [&](const char *key, const QString &message, int shown) {
            // the words as they are, each value any text ("%2" is the last wherever it stands, so
            // "%1" takes the shortest text)
            static const QRegularExpression placeholder(QStringLiteral("%[12]"));
            const bool two = message.contains(QLatin1String("%2"));
            QString expression;
            qsizetype from = 0;
            for (QRegularExpressionMatchIterator it = placeholder.globalMatch(message); it.hasNext();) {
                const QRegularExpressionMatch value = it.next();
                expression += QRegularExpression::escape(message.mid(from, value.capturedStart() - from));
                expression += value.captured() == QLatin1String("%1") && two ? QStringLiteral("(.*?)") : QStringLiteral("(.*)");
                from = value.capturedEnd();
            }
            expression += QRegularExpression::escape(message.mid(from));
            made.append({QString::fromLatin1(key), QRegularExpression(QLatin1Char('^') + expression + QLatin1Char('$'),
                                                                      QRegularExpression::DotMatchesEverythingOption),
                         shown});
        };
        for (const Reason &r : reasons)
            add(r.key, QString::fromLatin1(r.message), r.shown);
        for (const RefusalText &r : refusals)
            add(r.key, importFailedPrefix + QString::fromLatin1(r.text), -1);
        return made;
    }();
    return all;
}

/** The key of @p argument when it is itself a reason the table says: a copy's or the system's. */
QString argumentKey(const QString &argument)
{
    for (const auto &r : copyReasons) {
        if (argument == QLatin1String(r.text))
            return QString::fromLatin1(r.key);
    }
    for (const auto &r : readerReasons) {
        if (argument == QLatin1String(r.text))
            return QString::fromLatin1(r.key);
    }
    for (const SystemReason &r : systemReasons) {
        if (argument == QString::fromLocal8Bit(std::strerror(r.errorNumber)))
            return QString::fromLatin1(r.key);
    }
    return {};
}

/** The key of the system's reason that ends @p message (": No space left on device"); empty when none. */
QString systemReasonKey(const QString &message)
{
    for (const SystemReason &r : systemReasons) {
        if (message.endsWith(QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(r.errorNumber))))
            return QString::fromLatin1(r.key);
    }
    return {};
}

/** The key of a failure of the knowledge base's database, said by @p detail (SQLite's words). */
QString storeReasonKey(const QString &detail)
{
    for (const StoreReason &r : storeReasons) {
        if (detail.contains(QLatin1String(r.words)))
            return QString::fromLatin1(r.key);
    }
    return QStringLiteral("knowledge_store_failed");
}

} // namespace

Error importRefused(Refusal refusal, const QString &argument)
{
    for (const RefusalText &r : refusals) {
        if (r.refusal != refusal)
            continue;
        const QString text = QString::fromLatin1(r.text);
        return Error{r.kind, QString::fromLatin1(r.code), importFailedPrefix + (text.contains(QLatin1String("%1")) ? text.arg(argument) : text)};
    }
    return importFailed(argument);
}

Error copyRefused(CopyFailure failure)
{
    for (const auto &r : copyReasons) {
        if (r.failure == failure)
            return importRefused(Refusal::CopyFailed, QString::fromLatin1(r.text));
    }
    return importRefused(Refusal::CopyFailed);
}

FailureText failureText(const QString &message)
{
    if (message.isEmpty())
        return {};
    for (const Pattern &pattern : patterns()) {
        const QRegularExpressionMatch match = pattern.expression.match(message);
        if (!match.hasMatch())
            continue;
        FailureText text{pattern.key, {}, {}};
        const int shown = pattern.shown < 0 ? match.lastCapturedIndex() : pattern.shown;
        for (int i = 1; i <= shown; ++i) {
            text.arguments.append(match.captured(i));
            text.argumentKeys.append(argumentKey(match.captured(i)));
        }
        // SQLite's own words are never shown: the window says the cause they name
        if (pattern.key == QLatin1String("document_failed_store"))
            text.argumentKeys = QStringList{storeReasonKey(text.arguments.value(0))};
        // a system reason the table does not know is said as an error of the file system
        if (pattern.key == QLatin1String("document_failed_not_saved") && text.argumentKeys.value(1).isEmpty())
            text.argumentKeys[1] = QStringLiteral("file_error_other");
        // (a failure stored before the reader said its cause in words of its own)
        if (pattern.key == QLatin1String("document_failed_reader_not_started") && text.argumentKeys.value(0).isEmpty())
            text.argumentKeys[0] = QStringLiteral("document_reader_refused");
        return text;
    }
    // a message the table does not know: its own words are for the log and what is stored
    return {QStringLiteral("document_failed_unexpected"), {}, {}};
}

QString causeKey(const QString &message)
{
    if (message == storeClosedMessage)
        return QStringLiteral("knowledge_store_closed");
    if (message.startsWith(storeErrorPrefix))
        return storeReasonKey(message.mid(storeErrorPrefix.size()));
    if (message.startsWith(folderNotRemovedPrefix))
        return QStringLiteral("document_folder_not_removed");
    // a file the system would not write (the file-writing helper's "Cannot write name: reason") or read
    if (const QString key = systemReasonKey(message); !key.isEmpty())
        return key;
    if (message.startsWith(QLatin1String("Cannot ")))
        return QStringLiteral("file_error_other");
    return QStringLiteral("error_unexpected");
}

Error readerNotStarted(ReaderStartFailure failure)
{
    for (const auto &r : readerReasons) {
        if (r.failure == failure)
            return Error{Error::Kind::Process, QStringLiteral("reader_start"),
                         QStringLiteral("Import failed: The document reader did not start: %1").arg(QLatin1String(r.text))};
    }
    return Error{Error::Kind::Process, QStringLiteral("reader_start"), QStringLiteral("Import failed: The document reader did not start")};
}

} // namespace DocumentError
