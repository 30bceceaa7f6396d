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
const QString duplicatePrefix = QStringLiteral("Document already exists: ");

/** The text in @p message that took the place of "%1" in @p pattern. */
QString argumentOf(const QString &message, const QString &pattern)
{
    const qsizetype at = pattern.indexOf(QLatin1String("%1"));
    if (at < 0)
        return {};
    const qsizetype after = pattern.size() - at - 2;
    return message.mid(at, message.size() - at - after);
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

ImportFailureText importFailureText(const Error &error)
{
    if (error.code == unsupportedFormatCode)
        return {QStringLiteral("document_unsupported_format"), {}};
    if (error.code == duplicateDocumentCode)
        return {QStringLiteral("document_import_duplicate"), error.message.mid(duplicatePrefix.size())};
    for (const RefusalText &r : refusals) {
        if (error.code == QLatin1String(r.code))
            return {QString::fromLatin1(r.key), argumentOf(error.message, importFailedPrefix + QString::fromLatin1(r.text))};
    }
    return {};
}

} // namespace DocumentError
