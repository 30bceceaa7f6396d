#pragma once

#include "VoiceRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

/** @brief One row of "records.json". */
struct RecordIndexItem
{
    QString id;
    QString title;
    QDateTime createdAt;
    qint64 durationMs = 0;
    qint64 fileSizeBytes = 0;
    RecordStatus status = RecordStatus::Completed;
    QString previewText;

    /** @brief The row for @p record, its preview computed now. */
    [[nodiscard]] static RecordIndexItem fromRecord(const VoiceRecord &record);

    [[nodiscard]] QJsonObject toJson() const;
    /** @brief Every member is required. */
    [[nodiscard]] static std::optional<RecordIndexItem> fromJson(const QJsonValue &value, QString *error = nullptr);
};

/** @brief The root object of "records.json". */
struct RecordsIndex
{
    /** @brief Always 1 when written; any number is accepted when read. */
    qint64 version = 1;
    QList<RecordIndexItem> records;
    qint64 totalSizeBytes = 0;

    [[nodiscard]] QJsonObject toJson() const;
    /** @brief Pretty-printed JSON with sorted keys, the form of "records.json". */
    [[nodiscard]] QByteArray toJsonBytes() const;
    [[nodiscard]] static std::optional<RecordsIndex> fromJsonBytes(const QByteArray &bytes, QString *error = nullptr);
};
