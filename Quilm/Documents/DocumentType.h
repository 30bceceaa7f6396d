#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

/** @brief The kinds of file the document library imports, stored as their raw text. */
enum class DocumentType { Pdf, Markdown, Text };

namespace DocumentTypes {

inline constexpr std::array<DocumentType, 3> allCases{DocumentType::Pdf, DocumentType::Markdown, DocumentType::Text};

/** @brief "pdf", "markdown" or "text". */
[[nodiscard]] QString rawValue(DocumentType type);
[[nodiscard]] std::optional<DocumentType> fromRawValue(const QString &raw);
/** @brief Extensions without the dot, lower case; the first one names the stored content file. */
[[nodiscard]] QStringList extensions(DocumentType type);
[[nodiscard]] QString canonicalExtension(DocumentType type);
/** @brief The row's symbol for the kind. */
[[nodiscard]] QString icon(DocumentType type);
/** @brief The kind for a file-name extension (any letter case); none for unknown or empty ones. */
[[nodiscard]] std::optional<DocumentType> fromExtension(const QString &extension);

} // namespace DocumentTypes
