#pragma once

#include "RecordSearch.h"
#include "VoiceRecord.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

/** @brief The five orders of the recordings list, and the function that filters and sorts it. */
namespace SortOption {
Q_NAMESPACE
QML_ELEMENT

enum Option {
    DateNewest,
    DateOldest,
    DurationLongest,
    DurationShortest,
    TitleAZ,
};
Q_ENUM_NS(Option)

/** @brief Every order, in menu order. */
[[nodiscard]] QList<Option> allCases();
/** @brief "dateNewest", "dateOldest", "durationLongest", "durationShortest", "titleAZ". */
[[nodiscard]] QString rawValue(Option option);
[[nodiscard]] std::optional<Option> fromRawValue(const QString &raw);
/** @brief The order's name in the interface language. */
[[nodiscard]] QString localizedName(Option option);

/**
 * @brief The records to show: those matching @p search (title, else any bubble's text), spoken
 * in @p language (when given) and with system audio (when @p dualAudioOnly), in @p sort order;
 * ties keep their order in @p records.
 */
[[nodiscard]] QList<VoiceRecord> filter(const QList<VoiceRecord> &records, const QString &search,
                                    const std::optional<QString> &language, bool dualAudioOnly, Option sort);

/** @brief filter() with the folded texts of @p index (brought up to date with @p records first). */
[[nodiscard]] QList<VoiceRecord> filter(const QList<VoiceRecord> &records, const RecordSearch::Index &index,
                                        const QString &search, const std::optional<QString> &language, bool dualAudioOnly,
                                        Option sort);

/**
 * @brief True when @p a goes before @p b in title order: lower-cased, canonically composed,
 * compared code point by code point (no locale collation).
 */
[[nodiscard]] bool titleLess(const QString &a, const QString &b);

} // namespace SortOption
