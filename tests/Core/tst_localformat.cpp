/*
 * Runs LocalFormat's functions over one table of inputs and compares the text with what English
 * and Russian should show. An entry's first word picks the function and the words after it are the
 * arguments; the entry becomes two data rows, one per language. The functions are given no
 * language: the test switches a LanguageManager to the other language, then to the wanted one, and
 * they have to follow it.
 */
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "SettingsManager.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The numbers, sizes, percentages and times the window shows, in each interface language: a
// decimal comma and Russian units in Russian, and the same after a switch back and forth.
class TstLocalFormat : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void writtenAsTheLanguageWritesThem_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("shown");
        // Russian puts a no-break space between digit groups and before the percent sign; an
        // ordinary one would fail the comparison.
        const QString nbsp(QChar(0x00a0));
        // Sizes count in thousands: 123456 bytes are 123 KB. 12 bytes show as 1 KB, not 0, and
        // 999960000 as 1.0 GB, because 999.96 MB would round to 1000.0 MB. An approximate size
        // drops a zero decimal where dataSize() keeps it: 3000000000 is ~3 GB against 3.0 GB,
        // while 1620000000 is still ~1.6 GB.
        const struct
        {
            const char *what;
            const char *english;
            QString russian;
        } rows[] = {
            {"size 0", "0 KB", QStringLiteral("0 КБ")},
            {"size 12", "1 KB", QStringLiteral("1 КБ")},
            {"size 123456", "123 KB", QStringLiteral("123 КБ")},
            {"size 8100000", "8.1 MB", QStringLiteral("8,1 МБ")},
            {"size 999960000", "1.0 GB", QStringLiteral("1,0 ГБ")},
            {"size 3000000000", "3.0 GB", QStringLiteral("3,0 ГБ")},
            {"approximate 487600000", "~488 MB", QStringLiteral("~488 МБ")},
            {"approximate 1620000000", "~1.6 GB", QStringLiteral("~1,6 ГБ")},
            {"approximate 3000000000", "~3 GB", QStringLiteral("~3 ГБ")},
            {"range 4 5", "4-5 GB", QStringLiteral("4-5 ГБ")},
            {"percent 45.25 1", "45.3%", QStringLiteral("45,3") + nbsp + QStringLiteral("%")},
            {"percent 7 0", "7%", QStringLiteral("7") + nbsp + QStringLiteral("%")},
            {"number 12345.5 1", "12,345.5", QStringLiteral("12") + nbsp + QStringLiteral("345,5")},
            {"time", "2:05 PM", QStringLiteral("14:05")},
            {"dayMonthTime", "Dec 15 2:05 PM", QStringLiteral("15 дек. 14:05")},
            // every date in one day and month order per language: month first in English, day first in Russian
            {"abbreviatedDateTime", "Dec 15, 2026 2:05 PM", QStringLiteral("15 дек. 2026 14:05")},
            {"dayMonthYear", "December 15, 2026", QStringLiteral("15 декабря 2026")},
            {"weekdayDayMonthYear", "Tuesday, December 15, 2026", QStringLiteral("вторник, 15 декабря 2026")},
            {"language th", "Thai", QStringLiteral("Тайский")},
            {"language en", "English", QStringLiteral("Английский")},
            {"language xx", "XX", QStringLiteral("XX")},
        };
        for (const auto &row : rows) {
            QTest::addRow("en %s", row.what) << "en" << row.what << QString::fromUtf8(row.english);
            QTest::addRow("ru %s", row.what) << "ru" << row.what << row.russian;
        }
    }

    void writtenAsTheLanguageWritesThem()
    {
        QFETCH(QString, language);
        QFETCH(QString, what);
        QFETCH(QString, shown);
        // The file outlives the row, so the manager may start in the language the row before ended
        // in; switching twice makes the start irrelevant.
        SettingsManager settings(m_dir.filePath(QStringLiteral("settings.json")));
        LanguageManager manager(&settings);
        // the other language first: the switch is what counts
        manager.setCurrentLanguageCode(language == QLatin1String("ru") ? QStringLiteral("en") : QStringLiteral("ru"));
        manager.setCurrentLanguageCode(language);
        // "size 8100000" gives "size" and "8100000". A word that no branch names falls to the last
        // one, dayMonthTime(), so a new kind of row needs a branch of its own.
        const QStringList parts = what.split(QLatin1Char(' '));
        // An afternoon hour tells the two clocks apart, 2:05 PM and 14:05, and the 7 seconds must
        // not appear in any row.
        const QDateTime moment(QDate(2026, 12, 15), QTime(14, 5, 7));
        QString text;
        if (parts[0] == QLatin1String("size"))
            text = LocalFormat::dataSize(parts[1].toLongLong());
        else if (parts[0] == QLatin1String("approximate"))
            text = LocalFormat::approximateSize(parts[1].toLongLong());
        else if (parts[0] == QLatin1String("range"))
            text = LocalFormat::gigabyteRange(parts[1].toInt(), parts[2].toInt());
        else if (parts[0] == QLatin1String("percent"))
            text = LocalFormat::percent(parts[1].toDouble(), parts[2].toInt());
        else if (parts[0] == QLatin1String("number"))
            text = LocalFormat::number(parts[1].toDouble(), parts[2].toInt());
        else if (parts[0] == QLatin1String("time"))
            text = LocalFormat::time(moment);
        else if (parts[0] == QLatin1String("language"))
            text = LocalFormat::languageName(parts[1]);
        else if (parts[0] == QLatin1String("abbreviatedDateTime"))
            text = LocalFormat::abbreviatedDateTime(moment);
        else if (parts[0] == QLatin1String("dayMonthYear"))
            text = LocalFormat::dayMonthYear(moment.date());
        else if (parts[0] == QLatin1String("weekdayDayMonthYear"))
            text = LocalFormat::weekdayDayMonthYear(moment.date());
        else
            text = LocalFormat::dayMonthTime(moment);
        // some ICU versions put a narrow space before "PM"
        QCOMPARE(text.replace(QChar(0x202f), QLatin1Char(' ')), shown);
    }
};

QTEST_GUILESS_MAIN(TstLocalFormat)
#include "tst_localformat.moc"
