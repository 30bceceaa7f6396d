#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QLocale;
class QQmlEngine;
class QJSEngine;

/**
 * @brief Every number the window shows (sizes, percentages, counts, decimals) and its dates and
 * times, written as the interface language writes them: "8,1 МБ" and "45 %" in Russian, "8.1 MB"
 * and "45%" in English. The default locale is the interface language's (LanguageManager makes it
 * so on every switch), and the units come from its string table. C++ calls the static functions;
 * QML calls them through the Format singleton, whose bindings are evaluated again on a switch.
 * Any thread.
 */
class LocalFormat : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    /** @brief The one instance QML uses; it only calls the static functions. */
    static LocalFormat *create(QQmlEngine *, QJSEngine *);

    /** @brief @p value with @p decimals decimals ("8,1"), digits grouped as the language groups them. */
    [[nodiscard]] Q_INVOKABLE static QString number(double value, int decimals = 0);
    /** @brief A percentage: @p percent (0 to 100) with @p decimals decimals ("45%", "45 %"). */
    [[nodiscard]] Q_INVOKABLE static QString percent(double percent, int decimals = 0);
    /**
     * @brief A file's size in decimal units, as file managers count them: whole kilobytes below a
     * megabyte (a non-empty file is at least 1 KB), megabytes and then gigabytes with one decimal.
     */
    [[nodiscard]] Q_INVOKABLE static QString dataSize(qint64 bytes);
    /** @brief A download's size before it is fetched: "~488 MB", "~1.6 GB", "~3 GB". */
    [[nodiscard]] Q_INVOKABLE static QString approximateSize(qint64 bytes);
    /** @brief A range of whole gigabytes: "4-5 GB". */
    [[nodiscard]] Q_INVOKABLE static QString gigabyteRange(int low, int high);
    /** @brief A time of day, hours and minutes only ("2:05 PM", "14:05"). */
    [[nodiscard]] Q_INVOKABLE static QString time(const QDateTime &moment);
    /** @brief The day, the short month and the time of a list entry ("Dec 14 2:05 PM", "14 дек. 14:05"). */
    [[nodiscard]] Q_INVOKABLE static QString dayMonthTime(const QDateTime &moment);
    /** @brief The abbreviated date and the time ("Dec 14, 2026 2:05 PM", "14 дек. 2026 14:05"). */
    [[nodiscard]] Q_INVOKABLE static QString abbreviatedDateTime(const QDateTime &moment);
    /** @brief The day, the full month and the year ("December 14, 2026", "14 декабря 2026"). */
    [[nodiscard]] Q_INVOKABLE static QString dayMonthYear(QDate date);
    /** @brief The weekday before the day, month and year ("Monday, December 14, 2026", "понедельник, 14 декабря 2026"). */
    [[nodiscard]] Q_INVOKABLE static QString weekdayDayMonthYear(QDate date);
    /** @brief The long date and the time ("Monday, December 14, 2026 2:05 PM"). */
    [[nodiscard]] Q_INVOKABLE static QString longDateTime(const QDateTime &moment);
    /** @brief The short date and the time ("12/14/26 2:05 PM", "14.12.2026 14:05"). */
    [[nodiscard]] Q_INVOKABLE static QString shortDateTime(const QDateTime &moment);
    /** @brief The name of the spoken language @p code ("th") in the interface language ("Thai", "Тайский"); the code in capitals when none is known. */
    [[nodiscard]] Q_INVOKABLE static QString languageName(const QString &code);

private:
    // Not constructible by QML: Qt 6.4 would build its own copy instead of calling create().
    LocalFormat() = default;
    [[nodiscard]] static QString withUnit(const QString &value, const char *unitKey);
    /**
     * The one place where a date's day and month are put in order: the language's own order, as
     * its long date writes it (month first in English, day first in Russian). @p month is the
     * month's pattern ("MMM", "MMMM"); with @p withYear the four-digit year follows.
     */
    [[nodiscard]] static QString datePattern(const QLocale &locale, const QString &month, bool withYear);
};
