/*
 * Checks plain calendar values without a window or a calendar service: event durations and time
 * tests, attendee names, identifiers and statuses, the month grid and the order of a day's events.
 * Events and attendees come from two small builders that fill in fixed values, so a test states
 * just what matters to it. Most time tests count from one fixed moment and pass the time to ask
 * about as an argument, so the clock plays no part. Where a slot has a partner ending in _data, Qt
 * Test runs it once for each row, and the column names and types have to match on both sides.
 */
#include "CalendarEvent.h"
#include "CalendarMonthModel.h"
#include "CalendarScreenModel.h"

#include <QTest>


/** The value of a data column inside an expression (QFETCH only declares a variable). */
#define FETCHED(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

namespace {

const QDateTime base(QDate(2025, 3, 3), QTime(9, 0));

// The end is the start plus the seconds given, so a negative count makes an event that ends before
// it begins; the "reversed" row of the duration test relies on this. The title repeats the id, and
// the attendee list stays empty until a test fills it.
CalendarEvent timed(const QString &id, const QDateTime &start, qint64 seconds)
{
    CalendarEvent event;
    event.id = id;
    event.title = id;
    event.startDate = start;
    event.endDate = start.addSecs(seconds);
    event.providerId = QStringLiteral("apple");
    return event;
}

// The third field is always false and the status always Unknown; a test that needs another status
// builds the Attendee itself.
Attendee attendee(std::optional<QString> name, std::optional<QString> email, bool isCurrentUser = false)
{
    return Attendee {std::move(name), std::move(email), false, isCurrentUser, AttendeeStatus::Unknown};
}

} // namespace

/** The calendar values: durations, time tests, attendee names and initials, the month grid. */
class TestCalendarModel : public QObject
{
    Q_OBJECT

private slots:
    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("formatted");
        QTest::newRow("hour") << qint64(3600) << qint64(60) << "1h";
        QTest::newRow("two hours") << qint64(7200) << qint64(120) << "2h";
        QTest::newRow("59 minutes") << qint64(59 * 60) << qint64(59) << "59m";
        // Seconds left over are dropped, not rounded: 5399 s is 89 whole minutes, which splits
        // into 1 h and 29 min.
        QTest::newRow("89:59 truncates") << qint64(89 * 60 + 59) << qint64(89) << "1h 29m";
        QTest::newRow("zero") << qint64(0) << qint64(0) << "0m";
        // A reversed event keeps its minus sign in both the number and the text instead of being
        // clamped to zero.
        QTest::newRow("reversed") << qint64(-30 * 60) << qint64(-30) << "-30m";
        QTest::newRow("ninety") << qint64(90 * 60) << qint64(90) << "1h 30m";
    }

    void duration()
    {
        QFETCH(qint64, seconds);
        const CalendarEvent event = timed(QStringLiteral("e"), base, seconds);
        QCOMPARE(event.durationMinutes(), FETCHED(qint64, minutes));
        QCOMPARE(event.formattedDuration(), FETCHED(QString, formatted));
    }

    // Both ends belong to the event: it is active at 9:00:00 and still at 10:00:00, but not one
    // second outside either. The remaining minutes are cut towards zero, so anything under a
    // minute before or after the end gives 0, and 125 s past it gives -2, not -3.
    void activeAndRemaining()
    {
        const CalendarEvent event = timed(QStringLiteral("e"), base, 3600);
        QVERIFY(event.isCurrentlyActive(base));
        QVERIFY(event.isCurrentlyActive(base.addSecs(3600)));
        QVERIFY(!event.isCurrentlyActive(base.addSecs(3601)));
        QVERIFY(!event.isCurrentlyActive(base.addSecs(-1)));
        QCOMPARE(event.minutesRemaining(base.addSecs(3600 - 59)), 0);
        QCOMPARE(event.minutesRemaining(base.addSecs(3600 + 59)), 0);
        QCOMPARE(event.minutesRemaining(base.addSecs(3600 + 60)), -1);
        QCOMPARE(event.minutesRemaining(base.addSecs(3600 + 125)), -2);
    }

    void attendeeNames_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("displayName");
        using O = std::optional<QString>;
        // Initials take the first letter of each of the first two words; a single word gives its
        // first two letters, or one if it has no more.
        QTest::newRow("two words") << O("north star") << O() << "NS" << "north star";
        QTest::newRow("three words") << O("anna maria lopez") << O() << "AM" << "anna maria lopez";
        QTest::newRow("one word") << O("oleg") << O() << "OL" << "oleg";
        QTest::newRow("one letter") << O("x") << O() << "X" << "x";
        // Surplus spaces are skipped for the initials, yet the display name keeps them untouched.
        QTest::newRow("extra spaces") << O("  ann   lee ") << O() << "AL" << "  ann   lee ";
        // A name that is present but empty differs from a missing one: the initials turn to the
        // e-mail address, while the display name stays empty. In the next row, with no name at
        // all, the display name is the address too.
        QTest::newRow("empty name falls to e-mail") << O("") << O("zoe@example.com") << "Z" << "";
        QTest::newRow("e-mail only") << O() << O("bob@example.com") << "B" << "bob@example.com";
        QTest::newRow("cyrillic") << O("иван петров") << O() << "ИП" << "иван петров";
        // The letter e and its combining accent are two code units but one visible character, so
        // cutting by code unit would lose the accent.
        QTest::newRow("combining marks stay whole") << O(QStringLiteral("e\u0301mile zola")) << O() << QStringLiteral("E\u0301Z")
                                                    << QStringLiteral("e\u0301mile zola");
        // Upper-casing can lengthen text: the two characters taken, "ßa", become the three of
        // "SSA".
        QTest::newRow("sharp s upper-cases fully") << O(QStringLiteral("ßa")) << O() << "SSA" << QStringLiteral("ßa");
    }

    void attendeeNames()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<QString>, email);
        const Attendee person = attendee(name, email);
        QCOMPARE(person.initials(), FETCHED(QString, initials));
        QCOMPARE(person.displayName(), FETCHED(QString, displayName));
    }

    void anonymousAttendeeHasNoStableId()
    {
        const Attendee nobody = attendee(std::nullopt, std::nullopt);
        QCOMPARE(nobody.initials(), QStringLiteral("?"));
        QCOMPARE(nobody.displayName(), QStringLiteral("Unknown"));
        // With neither name nor address, each call gives a new id, so it cannot serve as a lasting
        // key for such an attendee.
        QVERIFY(nobody.id() != nobody.id());
        QCOMPARE(attendee(QStringLiteral("Ann"), QStringLiteral("ann@x.org")).id(), QStringLiteral("ann@x.org"));
    }

    void externalAttendees()
    {
        CalendarEvent event = timed(QStringLiteral("e"), base, 60);
        QVERIFY(!event.hasExternalAttendees());
        // Neither the user's own entry nor one without an address counts as external; the guest
        // added below has an address and is not the user.
        event.attendees = {attendee(QStringLiteral("Me"), QStringLiteral("me@x.org"), true), attendee(QStringLiteral("No mail"), std::nullopt)};
        QVERIFY(!event.hasExternalAttendees());
        event.attendees.append(attendee(std::nullopt, QStringLiteral("guest@y.org")));
        QVERIFY(event.hasExternalAttendees());
    }

    void equalityTakesEveryField()
    {
        CalendarEvent a = timed(QStringLiteral("same"), base, 60);
        CalendarEvent b = a;
        QCOMPARE(a, b);
        b.title = QStringLiteral("other");
        QVERIFY(a != b);
        // Starting again from equal values removes the title difference, so the next check rests
        // on the attendees alone, which differ just in status.
        b = a;
        a.attendees = {attendee(QStringLiteral("A"), std::nullopt)};
        b.attendees = {Attendee {QStringLiteral("A"), std::nullopt, false, false, AttendeeStatus::Accepted}};
        QVERIFY(a != b);
    }

    void attendeeStatusText()
    {
        QCOMPARE(AttendeeStatuses::fromRawValue(QStringLiteral("tentative")), AttendeeStatus::Tentative);
        // An unknown word gives no value rather than a default, and the match is case-sensitive.
        QVERIFY(!AttendeeStatuses::fromRawValue(QStringLiteral("needsAction")));
        QVERIFY(!AttendeeStatuses::fromRawValue(QStringLiteral("Accepted")));
        QCOMPARE(CalendarPermission::description(CalendarPermissionStatus::NotDetermined), QStringLiteral("Not Determined"));
    }

    void timeOnlyIgnoresLocale()
    {
        // US English normally writes 2:05 PM, so a result that followed the locale would fail
        // here. The default stays set for the tests that run after this one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(timeOnly(QDateTime(QDate(2025, 3, 3), QTime(14, 5))), QStringLiteral("14:05"));
        QCOMPARE(timeOnly(QDateTime(QDate(2025, 3, 3), QTime(0, 30))), QStringLiteral("00:30"));
    }

    void monthGrid_data()
    {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<int>("firstDay");
        QTest::addColumn<int>("leadingBlanks");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("filledRows");
        // June 2025 begins on a Sunday.
        QTest::newRow("Monday weeks, 1st on Sunday") << QDate(2025, 6, 10) << int(Qt::Monday) << 6 << 30 << 6;
        // February 2026 begins on a Sunday and has 28 days.
        QTest::newRow("Sunday weeks, four-row February") << QDate(2026, 2, 1) << int(Qt::Sunday) << 0 << 28 << 4;
        // March 2025 begins on a Saturday: the last weekday of a Sunday week.
        QTest::newRow("31 days from the last weekday") << QDate(2025, 3, 31) << int(Qt::Sunday) << 6 << 31 << 6;
        // 1 February 2024 is a Thursday, so Monday to Wednesday are blank: 3 + 29 = 32 cells,
        // which reach into a fifth row.
        QTest::newRow("leap February") << QDate(2024, 2, 29) << int(Qt::Monday) << 3 << 29 << 5;
    }

    void monthGrid()
    {
        QFETCH(QDate, month);
        QFETCH(int, leadingBlanks);
        // Any day of the month may be passed, as the rows do with the 10th and the 31st; the grid
        // still begins at the 1st.
        const QList<std::optional<QDate>> cells = CalendarMonthModel::daysInMonth(month, Qt::DayOfWeek(FETCHED(int, firstDay)));
        // The grid is always six rows of seven, even when four would do, with empty cells around
        // the month.
        QCOMPARE(cells.size(), 42);
        for (int i = 0; i < leadingBlanks; ++i)
            QVERIFY(!cells.at(i));
        QCOMPARE(cells.at(leadingBlanks), QDate(month.year(), month.month(), 1));
        // This counts over the whole grid. Together with the run of consecutive days checked at
        // the end, it shows that the cells after the last day are empty.
        const auto days = std::count_if(cells.cbegin(), cells.cend(), [](const auto &cell) { return cell.has_value(); });
        QCOMPARE(int(days), FETCHED(int, days));
        int filledRows = 0;
        for (int row = 0; row < 6; ++row)
            filledRows += std::any_of(cells.cbegin() + row * 7, cells.cbegin() + row * 7 + 7, [](const auto &c) { return c.has_value(); });
        QCOMPARE(filledRows, FETCHED(int, filledRows));
        // Consecutive days, without gaps.
        for (int i = leadingBlanks + 1; i < leadingBlanks + days; ++i)
            QCOMPARE(cells.at(i)->addDays(-1), *cells.at(i - 1));
    }

    // Stepping back from January crosses into the previous year and keeps the day, here the 15th.
    // Two steps forward from December then reach February.
    void monthStepping()
    {
        CalendarMonthModel model;
        model.setDisplayedMonth(QDate(2025, 1, 15));
        model.previousMonth();
        QCOMPARE(model.displayedMonth(), QDate(2024, 12, 15));
        model.nextMonth();
        model.nextMonth();
        QCOMPARE(model.displayedMonth().month(), 2);
        QCOMPARE(model.cells().size(), 42);
        QCOMPARE(model.weekdayNames().size(), 7);
    }

    // Events with the same start must keep the order they were given in, so the sort has to be
    // stable: both 9:30 events move ahead of the 14:00 one without swapping places.
    void dayListOrder()
    {
        const QDateTime day(QDate(2025, 3, 3), QTime(0, 0));
        const QList<CalendarEvent> given {timed(QStringLiteral("late"), day.addSecs(14 * 3600), 60),
                                          timed(QStringLiteral("first930"), day.addSecs(9 * 3600 + 1800), 60),
                                          timed(QStringLiteral("second930"), day.addSecs(9 * 3600 + 1800), 60)};
        const QList<CalendarEvent> sorted = CalendarScreenModel::sortedByStart(given);
        QCOMPARE(sorted.at(0).id, QStringLiteral("first930"));
        QCOMPARE(sorted.at(1).id, QStringLiteral("second930"));
        QCOMPARE(sorted.at(2).id, QStringLiteral("late"));
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestCalendarModel)
#include "tst_calendarmodel.moc"
