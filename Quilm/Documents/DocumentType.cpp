/*
 * Maps a document kind to its stored text, extensions and symbol, and finds the kind again by
 * running those same mappings over allCases. A new kind therefore needs a case in each switch and
 * a place in allCases, or neither lookup finds it.
 */
#include "DocumentType.h"

namespace DocumentTypes {

QString rawValue(DocumentType type)
{
    switch (type) {
    case DocumentType::Pdf: return QStringLiteral("pdf");
    case DocumentType::Markdown: return QStringLiteral("markdown");
    case DocumentType::Text: return QStringLiteral("text");
    }
    return {};
}

// The match is exact: "pdf" gives Pdf, while "PDF" gives none.
std::optional<DocumentType> fromRawValue(const QString &raw)
{
    for (DocumentType type : allCases) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

QStringList extensions(DocumentType type)
{
    switch (type) {
    case DocumentType::Pdf: return {QStringLiteral("pdf")};
    case DocumentType::Markdown: return {QStringLiteral("md"), QStringLiteral("markdown")};
    case DocumentType::Text: return {QStringLiteral("txt"), QStringLiteral("text")};
    }
    return {};
}

// Markdown gives "md", the first of its two; "txt" is left for a value outside the enum, whose
// list is empty.
QString canonicalExtension(DocumentType type)
{
    const QStringList all = extensions(type);
    return all.isEmpty() ? QStringLiteral("txt") : all.first();
}

QString icon(DocumentType type)
{
    switch (type) {
    case DocumentType::Pdf: return QStringLiteral("doc.richtext");
    case DocumentType::Markdown: return QStringLiteral("doc.text");
    case DocumentType::Text: return QStringLiteral("doc.plaintext");
    }
    return {};
}

// "MD" is lowered to "md" and matches Markdown; ".md" with its dot matches nothing.
std::optional<DocumentType> fromExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    if (lower.isEmpty())
        return std::nullopt;
    for (DocumentType type : allCases) {
        if (extensions(type).contains(lower))
            return type;
    }
    return std::nullopt;
}

} // namespace DocumentTypes
