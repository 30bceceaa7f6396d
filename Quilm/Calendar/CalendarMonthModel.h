#pragma once

#include <QDate>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

/**
 * @brief The month grid: six weeks of seven days starting on the locale's first weekday, the
 * month title and the weekday names in the interface language (all three follow a switch of it), and
 * stepping from month to month.
 */
class CalendarMonthModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief Any day of the month shown. */
    Q_PROPERTY(QDate displayedMonth READ displayedMonth WRITE setDisplayedMonth NOTIFY displayedMonthChanged)
    Q_PROPERTY(QString monthTitle READ monthTitle NOTIFY displayedMonthChanged)
    /** @brief Short weekday names (two characters), starting with the first weekday. */
    Q_PROPERTY(QStringList weekdayNames READ weekdayNames NOTIFY weekdayNamesChanged)
    /** @brief 42 cells {iso, day, isToday}: iso is "yyyy-MM-dd" for days of the month, empty for blank cells. */
    Q_PROPERTY(QVariantList cells READ cells NOTIFY displayedMonthChanged)

public:
    explicit CalendarMonthModel(QObject *parent = nullptr);

    [[nodiscard]] QDate displayedMonth() const { return m_displayedMonth; }
    void setDisplayedMonth(const QDate &month);
    [[nodiscard]] QString monthTitle() const;
    [[nodiscard]] QStringList weekdayNames() const;
    [[nodiscard]] QVariantList cells() const;

    Q_INVOKABLE void previousMonth();
    Q_INVOKABLE void nextMonth();
    /** @brief Shows the month of the day @p iso ("yyyy-MM-dd"). */
    Q_INVOKABLE void showMonthOf(const QString &iso) { setDisplayedMonth(QDate::fromString(iso, Qt::ISODate)); }

    /** @brief The 42 cells of the month of @p month for weeks that begin on @p firstDay. */
    [[nodiscard]] static QList<std::optional<QDate>> daysInMonth(const QDate &month, Qt::DayOfWeek firstDay);

signals:
    void displayedMonthChanged();
    void weekdayNamesChanged();

private:
    QDate m_displayedMonth;
    Qt::DayOfWeek m_firstDay;
};
