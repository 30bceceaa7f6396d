/*
 * Supplies a month view with its title, weekday headings and a fixed grid of 42 day cells. The
 * displayed month and the first day of the week are the only state; everything else is computed
 * from them and the default locale on each read. Navigation goes through setDisplayedMonth(),
 * whose signal tells the view to read again.
 */
#include "CalendarMonthModel.h"

#include "LanguageManager.h"

#include <QLocale>
#include <QVariantMap>

CalendarMonthModel::CalendarMonthModel(QObject *parent)
    : QObject(parent)
    , m_displayedMonth(QDate::currentDate())
    , m_firstDay(QLocale().firstDayOfWeek())
{
    // The first weekday is read again before the signals go out, so headings and cells shift
    // together.
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, [this] {
        m_firstDay = QLocale().firstDayOfWeek();
        emit weekdayNamesChanged();
        emit displayedMonthChanged();
    });
}

void CalendarMonthModel::setDisplayedMonth(const QDate &month)
{
    // Compares whole dates, so another day of the same month is stored and announced too.
    if (!month.isValid() || month == m_displayedMonth)
        return;
    m_displayedMonth = month;
    emit displayedMonthChanged();
}

QString CalendarMonthModel::monthTitle() const
{
    const QLocale locale = QLocale();
    return locale.standaloneMonthName(m_displayedMonth.month(), QLocale::LongFormat) + QLatin1Char(' ')
        + QString::number(m_displayedMonth.year());
}

QStringList CalendarMonthModel::weekdayNames() const
{
    const QLocale locale = QLocale();
    QStringList names;
    for (int i = 0; i < 7; ++i) {
        // Qt numbers days from 1 (Monday) to 7 (Sunday). With Sunday first, i = 0 gives 6 % 7 + 1
        // = 7 and i = 1 gives 7 % 7 + 1 = 1, Monday.
        const int day = (int(m_firstDay) - 1 + i) % 7 + 1;
        names.append(locale.dayName(day, QLocale::ShortFormat).left(2));
    }
    return names;
}

QList<std::optional<QDate>> CalendarMonthModel::daysInMonth(const QDate &month, Qt::DayOfWeek firstDay)
{
    QList<std::optional<QDate>> cells;
    if (!month.isValid())
        return cells;
    const QDate first(month.year(), month.month(), 1);
    // Counts the blank cells before the first; adding 7 keeps the remainder from going negative. A
    // month starting on Wednesday (3) in a week starting on Sunday (7) gives 3 blanks.
    const int offset = (first.dayOfWeek() - int(firstDay) + 7) % 7;
    QDate day = first.addDays(-offset);
    // Six weeks always suffice: at most 6 blanks and 31 days make 37 cells, more than five weeks
    // hold. The constant count also keeps the grid's height steady.
    for (int i = 0; i < 42; ++i) {
        if (day.month() == month.month() && day.year() == month.year())
            cells.append(day);
        else
            cells.append(std::nullopt);
        day = day.addDays(1);
    }
    return cells;
}

QVariantList CalendarMonthModel::cells() const
{
    QVariantList list;
    // A blank cell keeps its place in the grid with an empty "iso" and day 0.
    for (const std::optional<QDate> &day : daysInMonth(m_displayedMonth, m_firstDay))
        list.append(QVariantMap {{QStringLiteral("iso"), day ? day->toString(Qt::ISODate) : QString()},
                                 {QStringLiteral("day"), day ? day->day() : 0},
                                 {QStringLiteral("isToday"), day && *day == QDate::currentDate()}});
    return list;
}

void CalendarMonthModel::previousMonth()
{
    // QDate::addMonths() shortens the day where needed, so 31 March goes to the last day of
    // February and no month is skipped.
    setDisplayedMonth(m_displayedMonth.addMonths(-1));
}

void CalendarMonthModel::nextMonth()
{
    setDisplayedMonth(m_displayedMonth.addMonths(1));
}
