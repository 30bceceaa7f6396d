#pragma once

#include "Result.h"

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

/**
 * @brief How a window says an import failed: the string-table key of the reason's text and the
 * text that takes its "%1" (unsupportedFormat, duplicateDocument and every Refusal). An empty
 * key for any other error: its message is shown as it is.
 */
struct ImportFailureText
{
    QString key;
    QString argument;
};
[[nodiscard]] ImportFailureText importFailureText(const Error &error);

inline const QString unsupportedFormatCode = QStringLiteral("unsupported_format");
inline const QString duplicateDocumentCode = QStringLiteral("duplicate_document");
inline const QString importFailedCode = QStringLiteral("import_failed");

} // namespace DocumentError
