#pragma once

#include "Result.h"

#include <QStringList>

/**
 * @brief The document library's errors. Each message is a fixed English prefix directly followed
 * by the carried text; the message is what rows and logs show.
 */
namespace DocumentError {

/** @brief "Unsupported file format: ." + the extension as the file had it. */
[[nodiscard]] Error unsupportedFormat(const QString &extension);
/** @brief "Document already exists: " + the title of the document already in the library. */
[[nodiscard]] Error duplicateDocument(const QString &existingTitle);
/** @brief "Import failed: " + @p message. */
[[nodiscard]] Error importFailed(const QString &message, Error::Kind kind = Error::Kind::InvalidInput);

/** @brief Why a file was not taken into the library, besides its kind and a duplicate. */
enum class Refusal {
    FileMissing,    ///< "The file does not exist"
    NotAFile,       ///< "Not a file"
    FileUnreadable, ///< "The file cannot be read"
    FileTooLarge,   ///< "The file is larger than %1" (the limit)
    TextTooLarge,   ///< "The text file is larger than %1" (the indexer's limit)
    FolderNotMade,  ///< "Could not create the folder of document %1" (its id)
    CopyFailed,     ///< "The file could not be copied into the library: %1" (the system's reason)
};
/** @brief importFailed() with the refusal's text, @p argument in place of its "%1", and a code of its own. */
[[nodiscard]] Error importRefused(Refusal refusal, const QString &argument = {});

/** @brief Why a file could not be copied into the library: the argument of Refusal::CopyFailed. */
enum class CopyFailure {
    SourceUnreadable, ///< "the file could not be read"
    NotWritten,       ///< "the copy could not be written"
    DiskFull,         ///< "the disk is full"
};
/** @brief importRefused(CopyFailed) with the words of @p failure (the system's own go to the log). */
[[nodiscard]] Error copyRefused(CopyFailure failure);

/**
 * @brief How a window says a failure of the library (an import refused, a document that could not
 * be read or indexed): the string-table key of its text and the texts that take its "%1" and "%2",
 * each given by its own key when it is itself a reason of the table (the reason of a failed copy,
 * the system's reason a file could not be written). The message stays in English where it is
 * stored and logged; the window shows it in the interface language. A message the table does
 * not know is said as an unexpected failure ("document_failed_unexpected"), without its words.
 */
struct FailureText
{
    QString key;
    QStringList arguments;
    /** @brief One per argument: the key of its text, or empty when the argument is shown as it is. */
    QStringList argumentKeys;
};
/** @brief Known by the message's words alone: a document's stored lastError has no code. */
[[nodiscard]] FailureText failureText(const QString &message);

/**
 * @brief The string-table key of a short phrase that says why @p message failed, to stand in the
 * parentheses of another text ("The document could not be deleted (%1)"): a failure of the
 * knowledge base's database by SQLite's words, a file the system would not write or read by the
 * system's reason, a document folder that could not be removed. Never empty: a message it does not
 * know is said as an unexpected error (its own words are for the log).
 */
[[nodiscard]] QString causeKey(const QString &message);

/** @brief Why the document reader did not start: the argument of its failure. */
enum class ReaderStartFailure {
    Missing,       ///< "the program is missing"
    NotExecutable, ///< "the program may not be run"
    TimedOut,      ///< "it did not start in time"
    Refused,       ///< "the system did not start it"
};
/** @brief "Import failed: The document reader did not start: " + the words of @p failure. */
[[nodiscard]] Error readerNotStarted(ReaderStartFailure failure);

inline const QString unsupportedFormatCode = QStringLiteral("unsupported_format");
inline const QString duplicateDocumentCode = QStringLiteral("duplicate_document");
inline const QString importFailedCode = QStringLiteral("import_failed");

} // namespace DocumentError
