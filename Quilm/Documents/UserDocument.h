#pragma once

#include "DocumentType.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <optional>

/** @brief The metadata of one imported document ("metadata.json" in its folder). */
struct UserDocument
{
    QString id;
    QString title;
    QString originalFilename;
    DocumentType fileType = DocumentType::Text;
    qint64 fileSizeBytes = 0;
    QDateTime createdAt;
    std::optional<QDateTime> indexedAt;
    int chunkCount = 0;
    std::optional<QString> language;
    /** SHA-256 of the imported bytes, 64 lower-case hex digits; the key of duplicate detection. */
    QString contentHash;
    /** The import queue's last failure; cleared by its next success. */
    std::optional<QString> lastError;
    std::optional<QDateTime> lastErrorAt;

    [[nodiscard]] bool isIndexed() const { return indexedAt.has_value(); }
    /** @brief Failed and not indexed: an indexed document never counts as failed. */
    [[nodiscard]] bool hasFailed() const { return lastError.has_value() && !indexedAt.has_value(); }
    /** @brief The size in kilobytes or megabytes, never bytes or gigabytes. */
    [[nodiscard]] QString formattedFileSize() const { return formatFileSize(fileSizeBytes); }

    /** @brief "doc_<seconds since 1970>_<8 lower-case hex digits>". */
    [[nodiscard]] static QString generateId(const QDateTime &now = QDateTime::currentDateTimeUtc());
    /**
     * @brief True only for the form generateId() makes. Ids pass this check before a path is built
     * from them, so a damaged or hostile file cannot point a folder operation elsewhere.
     */
    [[nodiscard]] static bool isValidId(const QString &id);
    /** @brief SHA-256 of @p data as 64 lower-case hex digits. */
    [[nodiscard]] static QString hash(const QByteArray &data);
    [[nodiscard]] static QString formatFileSize(qint64 bytes);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] QByteArray toJsonBytes() const;
    /** @brief Fails (none, @p error set) on a missing required field or a wrong type. */
    [[nodiscard]] static std::optional<UserDocument> fromJson(const QJsonObject &object, QString *error = nullptr);
    [[nodiscard]] static std::optional<UserDocument> fromJsonBytes(const QByteArray &bytes, QString *error = nullptr);

    /** @brief The fields QML's document row reads. */
    [[nodiscard]] QVariantMap toVariantMap() const;

    friend bool operator==(const UserDocument &, const UserDocument &) = default;
};
