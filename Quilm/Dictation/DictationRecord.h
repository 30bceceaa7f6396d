#pragma once

#include "Result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

/** @brief One finished dictation as the history keeps it. */
struct DictationRecord
{
    QString id;
    QString text;
    QDateTime createdAt;

    /** @brief A new record of @p text: id "dict_<seconds>_<4 hex digits>", created now. */
    explicit DictationRecord(const QString &text);
    DictationRecord(QString id, QString text, QDateTime createdAt);

    /** @brief The text on one line, cut to 80 characters (77 and "...") when longer. */
    [[nodiscard]] QString preview() const;

    [[nodiscard]] QJsonObject toJson() const;
    /** @brief The record of @p object; an Error when a key is missing or the date is not "yyyy-MM-ddThh:mm:ssZ". */
    [[nodiscard]] static Result<DictationRecord> fromJson(const QJsonObject &object);

    friend bool operator==(const DictationRecord &, const DictationRecord &) = default;
};

/** @brief The root of "dictations.json": its version and the records, newest first. */
struct DictationsIndex
{
    int version = 1;
    QList<DictationRecord> dictations;

    /** @brief Pretty-printed JSON with sorted keys. */
    [[nodiscard]] QByteArray toJson() const;
    [[nodiscard]] static Result<DictationsIndex> fromJson(const QByteArray &bytes);
};
