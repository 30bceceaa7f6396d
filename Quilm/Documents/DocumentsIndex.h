#pragma once

#include "UserDocument.h"

#include <QList>

/** @brief One row of "documents.json", always made from a UserDocument. */
struct DocumentIndexItem
{
    QString id;
    QString title;
    QString originalFilename;
    DocumentType fileType = DocumentType::Text;
    qint64 fileSizeBytes = 0;
    QDateTime createdAt;
    bool isIndexed = false;
    int chunkCount = 0;

    [[nodiscard]] static DocumentIndexItem fromDocument(const UserDocument &document);
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static std::optional<DocumentIndexItem> fromJson(const QJsonObject &object, QString *error = nullptr);

    friend bool operator==(const DocumentIndexItem &, const DocumentIndexItem &) = default;
};

/** @brief The root of "documents.json". */
struct DocumentsIndex
{
    int version = 1;
    QList<DocumentIndexItem> documents;
    qint64 totalSizeBytes = 0;

    [[nodiscard]] QByteArray toJsonBytes() const;
    /** @brief The whole file fails when the root or any row is malformed. */
    [[nodiscard]] static std::optional<DocumentsIndex> fromJsonBytes(const QByteArray &bytes, QString *error = nullptr);
};
