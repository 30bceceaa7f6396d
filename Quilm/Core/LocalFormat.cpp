/*
 * Writes numbers, sizes, dates and language names as the interface language does. Digits and date
 * fields follow the default QLocale, and unit words come from LanguageManager::interfaceText(),
 * which picks its table by that same locale, so both change together on a switch. Dates take their
 * field order from datePattern(), except where the locale's ready long or short format is used,
 * and the clock part comes from time().
 */
#include "LocalFormat.h"

#include "LanguageManager.h"

#include <QJSEngine>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

#include <unicode/uloc.h>

LocalFormat *LocalFormat::create(QQmlEngine *, QJSEngine *)
{
    static LocalFormat *const instance = new LocalFormat;
    // Without this the QML engine could delete the object, although the static pointer is handed
    // out again to the next engine.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString LocalFormat::withUnit(const QString &value, const char *unitKey)
{
    return value + QLatin1Char(' ') + LanguageManager::interfaceText(QLatin1String(unitKey));
}

QString LocalFormat::number(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

QString LocalFormat::percent(double percent, int decimals)
{
    return LanguageManager::interfaceText(QStringLiteral("percent_value")).arg(number(percent, decimals));
}

QString LocalFormat::dataSize(qint64 bytes)
{
    if (bytes < 1'000'000) {
        // Zero or a negative size gives 0, while 300 bytes would round to 0 and is raised to 1.
        const qint64 kilobytes = bytes <= 0 ? 0 : std::max<qint64>(1, qRound64(double(bytes) / 1e3));
        return withUnit(QLocale().toString(kilobytes), "unit_kb");
    }
    // The limit lies where one decimal would round up to 1000.0: 999,949,999 bytes still give
    // 999.9 MB, and 999,950,000 give 1.0 GB.
    if (bytes < 999'950'000)
        return withUnit(number(double(bytes) / 1e6, 1), "unit_mb");
    return withUnit(number(double(bytes) / 1e9, 1), "unit_gb");
}

QString LocalFormat::approximateSize(qint64 bytes)
{
    // From 999,500,000 bytes the rounded megabytes would read 1000, so the size moves on to 1 GB.
    if (bytes < 999'500'000)
        return LanguageManager::interfaceText(QStringLiteral("size_approx_mb")).arg(QLocale().toString(qRound64(double(bytes) / 1e6)));
    // to a tenth, without a trailing zero: "~3 GB", "~1.6 GB"
    const double tenths = std::round(double(bytes) / 1e8) / 10.0;
    // 1,624,000,000 bytes round to 16 tenths and print as 1.6; 3,040,000,000 round to 30 tenths,
    // exactly 3.0, and print without decimals.
    return LanguageManager::interfaceText(QStringLiteral("size_approx_gb"))
        .arg(QLocale().toString(tenths, 'f', std::fmod(tenths, 1.0) == 0.0 ? 0 : 1));
}

QString LocalFormat::gigabyteRange(int low, int high)
{
    const QLocale locale;
    return withUnit(locale.toString(low) + QLatin1Char('-') + locale.toString(high), "unit_gb");
}

QString LocalFormat::time(const QDateTime &moment)
{
    const QLocale locale;
    // hour and minute only: some locales' short format carries seconds
    static const QRegularExpression seconds(QStringLiteral("[.:]ss?"));
    // The separator goes together with the seconds: "h:mm:ss AP" becomes "h:mm AP".
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return locale.toString(moment.toLocalTime().time(), format);
}

QString LocalFormat::datePattern(const QLocale &locale, const QString &month, bool withYear)
{
    // The day's field in the long date ("d" or "dd", not the weekday's "dddd") against the month's.
    static const QRegularExpression day(QStringLiteral("(?<!d)dd?(?!d)"));
    // "dddd, MMMM d, yyyy" has its month at 6 and its day at 11, so the month comes first; "dddd,
    // d MMMM yyyy" has its day at 6 and its month at 8. If either field is missing, the day comes
    // first.
    const QString longDate = locale.dateFormat(QLocale::LongFormat);
    const qsizetype dayAt = longDate.indexOf(day);
    const qsizetype monthAt = longDate.indexOf(QLatin1Char('M'));
    const bool monthFirst = dayAt >= 0 && monthAt >= 0 && monthAt < dayAt;
    if (monthFirst)
        return month + QStringLiteral(" d") + (withYear ? QStringLiteral(", yyyy") : QString());
    return QStringLiteral("d ") + month + (withYear ? QStringLiteral(" yyyy") : QString());
}

QString LocalFormat::dayMonthTime(const QDateTime &moment)
{
    const QLocale locale;
    // Converted before the date is taken, so date and time belong to the same local day: 23:30 UTC
    // is 02:30 on the next day at UTC+3.
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), datePattern(locale, QStringLiteral("MMM"), false)) + QLatin1Char(' ') + time(local);
}

QString LocalFormat::abbreviatedDateTime(const QDateTime &moment)
{
    const QLocale locale;
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), datePattern(locale, QStringLiteral("MMM"), true)) + QLatin1Char(' ') + time(local);
}

QString LocalFormat::dayMonthYear(QDate date)
{
    const QLocale locale;
    // A plain QDate carries no time zone, so no conversion is needed.
    return locale.toString(date, datePattern(locale, QStringLiteral("MMMM"), true));
}

QString LocalFormat::weekdayDayMonthYear(QDate date)
{
    const QLocale locale;
    // The weekday leads in both field orders, so it stays outside datePattern().
    return locale.toString(date, QStringLiteral("dddd, ") + datePattern(locale, QStringLiteral("MMMM"), true));
}

QString LocalFormat::longDateTime(const QDateTime &moment)
{
    const QDateTime local = moment.toLocalTime();
    // The locale's long format is used whole here, so whether a weekday appears depends on the
    // locale.
    return QLocale().toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') + time(local);
}

QString LocalFormat::shortDateTime(const QDateTime &moment)
{
    const QDateTime local = moment.toLocalTime();
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + time(local);
}

QString LocalFormat::languageName(const QString &code)
{
    if (code.isEmpty())
        return {};
    const QByteArray id = code.toUtf8();
    const QByteArray display = QLocale().name().toUtf8();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(id.constData(), display.constData(), name, 128, &status);
    // A name too long for the 128 units makes the call fail, which leads to the code in capitals
    // below. The explicit length means no terminator is needed.
    QString found = U_SUCCESS(status) && length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(name), length) : QString();
    // ICU echoes a code it has no name for.
    if (found.isEmpty() || found.compare(code, Qt::CaseInsensitive) == 0 || found == QLatin1String("und"))
        return code.toUpper();
    // Russian names come in lower case ("тайский"): a name on its own starts with a capital.
    found[0] = found.at(0).toUpper();
    return found;
}
