// The recordings list over a large generated library (LibraryFixture) through the real window:
// what it shows while the library is still being read, where a search's rows begin, and the rows
// that come back when the search is shortened or cleared.
#include "AppDriver.h"
#include "LibraryFixture.h"
#include "RecordSearch.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TstLibraryWindow : public QObject
{
    Q_OBJECT

    /** The list's rows on screen, top first: [objectName, y] of each row that shows some of itself. */
    static QList<std::pair<QString, int>> rowsOnScreen(AppDriver &app)
    {
        const std::optional<QJsonObject> list = app.find(QStringLiteral("recordingsList"));
        if (!list)
            return {};
        const int top = (*list)[QStringLiteral("y")].toInt();
        const int bottom = top + (*list)[QStringLiteral("height")].toInt();
        static const QRegularExpression row(QStringLiteral("/recordingsList/recordRow_\\d+$"));
        QList<std::pair<QString, int>> rows;
        for (const QJsonValue &value : app.items()) {
            const QJsonObject item = value.toObject();
            const int y = item[QStringLiteral("y")].toInt();
            if (row.match(item[QStringLiteral("path")].toString()).hasMatch() && y + item[QStringLiteral("height")].toInt() > top
                && y < bottom)
                rows.append({item[QStringLiteral("objectName")].toString(), y});
        }
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        return rows;
    }

    /** The titles of the rows on screen, top first. */
    static QStringList titlesOnScreen(AppDriver &app)
    {
        QStringList titles;
        for (const auto &[name, y] : rowsOnScreen(app)) {
            const std::optional<QJsonObject> title = app.find(QStringLiteral("recordingsList/%1/title").arg(name));
            titles << (title ? (*title)[QStringLiteral("text")].toString() : QString());
        }
        return titles;
    }

    static QString listed(const QList<std::pair<QString, int>> &rows)
    {
        QStringList shown;
        for (const auto &[name, y] : rows.first(std::min<qsizetype>(rows.size(), 4)))
            shown << QStringLiteral("%1 at %2").arg(name).arg(y);
        return shown.join(QStringLiteral(", "));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(TestSupport::hasProgram(QStringLiteral("xdotool"))); }

    // While the saved recordings are read (held here at one record whose file gives its bytes only
    // when the test says so) the tab says that they are loading, in the filter bar, in the list's
    // place and in the knowledge base's line, and never that there are none; then their number.
    void aLibraryBeingReadSaysSo()
    {
        AppDriver app;
        const QList<VoiceRecord> records = LibraryFixture::generate(300, 17);
        QString error;
        QVERIFY2(LibraryFixture::write(app.dataFolder(), records, &error), qPrintable(error));
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("ragEnabled"), true}, {QStringLiteral("ragAutoIndex"), false}}));
        const QString held = QDir(app.dataFolder()).filePath(QStringLiteral("recordings/%1/metadata.json").arg(records.at(150).id));
        QFile saved(held);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray content = saved.readAll();
        saved.close();
        QVERIFY(QFile::remove(held));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);

        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        // the load has reached the held record once its reader has the file open
        int writer = -1;
        QVERIFY2(QTest::qWaitFor([&] { return (writer = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                                 60000),
                 app.output().right(4000).constData());
        auto closeWriter = qScopeGuard([&writer] {
            if (writer >= 0)
                ::close(writer);
        });
        const QString loading = QStringLiteral("Loading recordings…");
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), loading), app.describe(QStringLiteral("filterBar")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/totalSize"), QStringLiteral("Calculating size…")),
                 app.describe(QStringLiteral("filterBar")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("ragStatusBar/ragIndexedCount"), loading),
                 app.describe(QStringLiteral("ragStatusBar")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("loadingState/loadingText"), loading), app.describe(QStringLiteral("recordingsListPane")).constData());
        QVERIFY2(!app.find(QStringLiteral("emptyState")), app.describe(QStringLiteral("emptyState")).constData());
        QVERIFY(!app.find(QStringLiteral("ragStatusBar/ragReindexButton")));

        // the record's bytes come: the whole library is listed, and the loading line goes
        QCOMPARE(::write(writer, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(writer);
        writer = -1;
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), QStringLiteral("300 recordings"), 60000),
                 app.describe(QStringLiteral("filterBar")).constData());
        QVERIFY2(app.settled(QStringLiteral("filterBar/totalSize"),
                             [](const QJsonObject &item) {
                                 return QRegularExpression(QStringLiteral("^[0-9.,\u00a0 ]+ (KB|MB|GB)$")).match(item[QStringLiteral("text")].toString()).hasMatch()
                                        && !item[QStringLiteral("text")].toString().startsWith(QLatin1String("0 "));
                             }),
                 app.describe(QStringLiteral("filterBar")).constData());
        QVERIFY2(app.waitForText(QStringLiteral("ragStatusBar/ragIndexedCount"), QStringLiteral("0 of 300 indexed")),
                 app.describe(QStringLiteral("ragStatusBar")).constData());
        QVERIFY(app.waitFor(QStringLiteral("recordRow_0/title")));
        QVERIFY(!app.find(QStringLiteral("loadingState")));
        QCOMPARE(app.stop(), 0);
    }

    // Every search, filter or order shows its first result at the top of the list, wherever the
    // list stood and however many rows left or came; and the list stays where it is on screen
    // while the search is typed (nothing above it grows with the first key).
    void aSearchStartsAtItsFirstResult()
    {
        AppDriver app;
        QString error;
        QVERIFY2(LibraryFixture::write(app.dataFolder(), LibraryFixture::generate(3000, 62), &error), qPrintable(error));
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("ragEnabled"), false}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        const QString all = QStringLiteral("3,000 recordings");
        QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), all, 120000), app.describe(QStringLiteral("filterBar")).constData());
        const std::optional<QJsonObject> list = app.settled(QStringLiteral("recordingsList"));
        QVERIFY(list);
        const int listTop = (*list)[QStringLiteral("y")].toInt();

        // (the searches: numbers a few dozen and a few hundred titles hold, a word in most
        // transcripts; some typed with the list scrolled down)
        struct Search
        {
            QString text;
            bool scrolledFirst;
        };
        for (const Search &search : {Search{QStringLiteral("73"), false}, Search{QStringLiteral("9"), true},
                                     Search{QStringLiteral("budget"), true}}) {
            const QString what = QStringLiteral("\"%1\"%2").arg(search.text, search.scrolledFirst ? QStringLiteral(", scrolled") : QString());
            if (search.scrolledFirst) {
                // the mouse wheel turned over the list until its first row is out of view
                const bool scrolled = QTest::qWaitFor([&] {
                    const QList<std::pair<QString, int>> shown = rowsOnScreen(app);
                    if (!shown.isEmpty() && shown.first().first != QStringLiteral("recordRow_0"))
                        return true;
                    TestSupport::run(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove"), QStringLiteral("--window"), (*list)[QStringLiteral("window")].toString(),
                                      QString::number((*list)[QStringLiteral("x")].toInt() + 100), QString::number(listTop + 100),
                                      QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("5"), QStringLiteral("5")});
                    QTest::qWait(300);
                    return false;
                }, 30000);
                QVERIFY2(scrolled, qPrintable(what));
            }
            QVERIFY(app.click(QStringLiteral("filterBar/searchField")));
            QVERIFY(app.type(search.text));
            QVERIFY2(app.settled(QStringLiteral("filterBar/recordingsCount"),
                                 [&](const QJsonObject &item) { return item[QStringLiteral("text")].toString() != all; }, 60000),
                     qPrintable(what));
            QList<std::pair<QString, int>> rows;
            const bool atTop = QTest::qWaitFor([&] {
                rows = rowsOnScreen(app);
                return !rows.isEmpty() && rows.first().first == QStringLiteral("recordRow_0") && rows.first().second == listTop;
            }, 10000);
            QVERIFY2(atTop, qPrintable(QStringLiteral("%1: the list begins with %2 (its top at %3); %4")
                                           .arg(what, listed(rows)).arg(listTop)
                                           .arg(QString::fromUtf8(app.describe(QStringLiteral("recordRow_")).left(1500)))));
            const std::optional<QJsonObject> now = app.settled(QStringLiteral("recordingsList"));
            QVERIFY(now);
            QVERIFY2((*now)[QStringLiteral("y")].toInt() == listTop,
                     qPrintable(QStringLiteral("%1: the list moved from %2 to %3").arg(what).arg(listTop).arg((*now)[QStringLiteral("y")].toInt())));
            QVERIFY(app.key(QStringLiteral("ctrl+a")));
            QVERIFY(app.key(QStringLiteral("BackSpace")));
            QVERIFY2(app.waitForText(QStringLiteral("filterBar/recordingsCount"), all, 60000), qPrintable(what));
        }
        QCOMPARE(app.stop(), 0);
    }

    // Rows come back as the search is shortened (Backspace) and cleared (the field's clear button)
    // at 10,000 recordings: the count and the rows at the top are those of the search left in the
    // field, newest first, every time.
    void rowsComeBackWhenTheSearchIsShortenedOrCleared()
    {
        AppDriver app;
        const QList<VoiceRecord> records = LibraryFixture::generate(10000, 23);
        QString error;
        QVERIFY2(LibraryFixture::write(app.dataFolder(), records, &error), qPrintable(error));
        QVERIFY(app.writeSettings(QJsonObject{{QStringLiteral("ragEnabled"), false}}));
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow() != 0, app.output().constData());
        QVERIFY(app.click(QStringLiteral("controlPanel/historyButton")));
        const QLocale english(QLocale::English);
        // What a search leaves: its count as the filter bar says it, and the titles of its first rows.
        const auto expected = [&](const QString &search) {
            QStringList titles;
            for (const VoiceRecord &record : records)
                if (RecordSearch::matches(record, search))
                    titles << record.title;
            return titles;
        };
        const auto shows = [&](const QString &search) -> QString {
            const QStringList titles = expected(search);
            const QString count = titles.size() == 1 ? QStringLiteral("1 recording")
                                                     : QStringLiteral("%1 recordings").arg(english.toString(titles.size()));
            if (!app.waitForText(QStringLiteral("filterBar/recordingsCount"), count, 60000))
                return QStringLiteral("\"%1\": not %2; %3").arg(search, count, QString::fromUtf8(app.describe(QStringLiteral("recordingsCount"))));
            QStringList shown;
            // (the rows on screen follow the count within a frame or two)
            if (QTest::qWaitFor([&] {
                    shown = titlesOnScreen(app);
                    return !shown.isEmpty() && shown.size() >= std::min<qsizetype>(titles.size(), 3)
                           && shown == titles.first(std::min(titles.size(), shown.size()));
                }, 10000))
                return {};
            return QStringLiteral("\"%1\": rows %2 (%4), expected %3").arg(search, shown.join(QStringLiteral(" | ")),
                                                                     titles.first(std::min<qsizetype>(titles.size(), 6)).join(QStringLiteral(" | ")), listed(rowsOnScreen(app)));
        };
        QString failure = shows(QString());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // (a number a handful of titles hold, and a phrase that part of the transcripts hold; each
        // shortened one key at a time to fewer characters, which more records hold)
        struct Search
        {
            QString typed;
            int shortenedBy;
        };
        for (const Search &search : {Search{QStringLiteral("9999"), 3}, Search{QStringLiteral("budget review"), 7}}) {
            QVERIFY(app.click(QStringLiteral("filterBar/searchField")));
            QVERIFY(app.type(search.typed));
            failure = shows(search.typed);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            for (int key = 1; key <= search.shortenedBy; ++key) {
                QVERIFY(app.key(QStringLiteral("BackSpace")));
                failure = shows(search.typed.chopped(key));
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
            }
            QVERIFY(app.click(QStringLiteral("filterBar/clearSearch")));
            failure = shows(QString());
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        QCOMPARE(app.stop(), 0);
    }
};

QTEST_MAIN(TstLibraryWindow)
#include "tst_library_window.moc"
