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

inline const QString unsupportedFormatCode = QStringLiteral("unsupported_format");
inline const QString duplicateDocumentCode = QStringLiteral("duplicate_document");
inline const QString importFailedCode = QStringLiteral("import_failed");

} // namespace DocumentError
