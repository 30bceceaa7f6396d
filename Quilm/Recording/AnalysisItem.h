#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <optional>

/** @brief The kinds of AI analysis a saved record can carry, one item of each at most. */
enum class AnalysisType {
    summary,
    actionItems,
    decisions,
    metrics,
    coaching,
};

/** @brief Progress of one analysis item. */
enum class AnalysisStatus {
    loading,
    success,
    error,
};

namespace AnalysisTypes {

/** @brief The five types in the order they are offered and listed. */
inline constexpr std::array<AnalysisType, 5> allCases{
    AnalysisType::summary, AnalysisType::actionItems, AnalysisType::decisions,
    AnalysisType::metrics, AnalysisType::coaching,
};

/** @brief "summary", "actionItems", "decisions", "metrics" or "coaching". */
[[nodiscard]] QString rawValue(AnalysisType type);
/** @brief Exactly one of the five raw values; any other text gives none. */
[[nodiscard]] std::optional<AnalysisType> fromRawValue(const QString &raw);
/**
 * @brief The type of a stored name, never failing: the five raw values, "speakerMetrics" for
 * metrics, and summary for every other text (the names of analyses that no longer exist).
 */
[[nodiscard]] AnalysisType fromStoredName(const QString &name);
/** @brief The string-table key of the type's display name ("analysis_summary", ...). */
[[nodiscard]] QString displayNameKey(AnalysisType type);
/** @brief The bundled symbol shown beside the type ("doc.text", "checklist", ...). */
[[nodiscard]] QString icon(AnalysisType type);
/** @brief Longest answer asked of the model, in user-perceived characters. */
[[nodiscard]] int maxChars(AnalysisType type);

} // namespace AnalysisTypes

namespace AnalysisStatuses {
/** @brief "loading", "success" or "error". */
[[nodiscard]] QString rawValue(AnalysisStatus status);
/** @brief Exactly one of the three raw values; any other text gives none. */
[[nodiscard]] std::optional<AnalysisStatus> fromRawValue(const QString &raw);
} // namespace AnalysisStatuses

/**
 * @brief One AI analysis kept inside a saved record: its Markdown text with its type, creation
 * time and progress.
 */
struct AnalysisItem
{
    QString id;
    AnalysisType type = AnalysisType::summary;
    /** @brief The analysis in Markdown; empty while loading and after a failure. */
    QString content;
    QDateTime createdAt;
    AnalysisStatus status = AnalysisStatus::loading;
    /** @brief Why the last generation failed; only with status error. */
    std::optional<QString> errorMessage;

    /** @brief The message of an item found still loading when its record is read back. */
    static constexpr const char *interruptedMessage = "The analysis was interrupted before it finished.";

    /** @brief A new item of @p type waiting for its text: a new upper-case UUID, created now. */
    [[nodiscard]] static AnalysisItem pending(AnalysisType type);

    [[nodiscard]] QJsonObject toJson() const;
    /**
     * @brief Reads one stored item. "id", "type" (any text, see AnalysisTypes::fromStoredName),
     * "content", "createdAt" and "status" are required; the status must be one of the three raw
     * values. On failure @p error says why.
     */
    [[nodiscard]] static std::optional<AnalysisItem> fromJson(const QJsonValue &value, QString *error = nullptr);
    /**
     * @brief Reads an item of a record read back from disk, so that one odd item does not hide
     * the others or the record: an item still loading (the application ended during generation)
     * or with a status this build does not know comes back failed, with a message, ready for a
     * retry; @p repair then says what was changed. Fails like fromJson otherwise.
     */
    [[nodiscard]] static std::optional<AnalysisItem> fromStoredJson(const QJsonValue &value, QString *error = nullptr,
                                                                    QString *repair = nullptr);

    /**
     * @brief The item as QML sees it: "id", "type" and "status" (raw values), "content",
     * "createdAt" (date) and "errorMessage" (text, empty when none).
     */
    [[nodiscard]] QVariantMap toVariantMap() const;
    [[nodiscard]] static QVariantList toVariantList(const QList<AnalysisItem> &items);

    friend bool operator==(const AnalysisItem &, const AnalysisItem &) = default;
};
