#include "DocumentError.h"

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

} // namespace DocumentError
