#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

/**
 * @brief One AI analysis kept inside a saved record. The analysis type and status are kept as
 * their raw texts so that records keep every analysis whatever kinds the analysers know.
 */
struct AnalysisItem
{
    QString id;
    /** @brief Raw text of the analysis type. */
    QString type;
    QString content;
    QDateTime createdAt;
    /** @brief Raw text of the analysis status. */
    QString status;
    std::optional<QString> errorMessage;

    [[nodiscard]] QJsonObject toJson() const;
    /** @brief Every key but "errorMessage" is required; on failure @p error says why. */
    [[nodiscard]] static std::optional<AnalysisItem> fromJson(const QJsonValue &value, QString *error = nullptr);
};
