/*
 * Pins down three behaviours of MeetingContext: the text it contributes to a user prompt, the cap
 * on the title inside that text, and what equality compares. Qt Test runs a slot ending in _data
 * first, then the slot of the same base name once per row. Rows and test bodies meet through the
 * column names, so a column renamed or retyped in one place must change in the other.
 */
#include "MeetingContext.h"

#include <QStandardPaths>
#include <QTest>

class TstMeetingContext : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void promptBlock_data()
    {
        // Each row streams its values in this column order and with these exact types, hence the
        // qint64(30) casts: a plain int would fail the type check at run time.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("expected");

        // Each arg() call fills the lowest-numbered marker left, so the title has to go in before
        // the minutes.
        const QString head = QStringLiteral("MEETING CONTEXT:\n- Event: %1\n- Type: oneOnOne\n- Duration: %2 minutes\n");
        QStringList twelve;
        for (int i = 1; i <= 12; ++i)
            twelve << QStringLiteral("P%1").arg(i);
        QTest::newRow("no participants") << "Sync" << QStringList() << qint64(30) << head.arg("Sync").arg(30);
        QTest::newRow("empty title, zero minutes") << "" << QStringList() << qint64(0) << head.arg("").arg(0);
        // Minutes are printed as they stand, with no clamping to zero.
        QTest::newRow("negative duration") << "X" << QStringList() << qint64(-5) << head.arg("X").arg(-5);
        QTest::newRow("five") << "X" << twelve.mid(0, 5) << qint64(89)
                              << head.arg("X").arg(89) + "- Participants: P1, P2, P3, P4, P5\n";
        // Five names are listed at most and the rest are counted: 6 - 5 gives +1 here, 12 - 5
        // gives +7 below.
        QTest::newRow("six") << "X" << twelve.mid(0, 6) << qint64(1)
                             << head.arg("X").arg(1) + "- Participants: P1, P2, P3, P4, P5 (+1 more)\n";
        QTest::newRow("twelve") << "X" << twelve << qint64(1)
                                << head.arg("X").arg(1) + "- Participants: P1, P2, P3, P4, P5 (+7 more)\n";
        // An invitation's title is outside text of any length: the prompt takes its first 200 characters.
        QTest::newRow("title of 200 characters") << QString(200, QLatin1Char('t')) << QStringList() << qint64(1)
                                                 << head.arg(QString(200, QLatin1Char('t'))).arg(1);
        QTest::newRow("title of 120 000 characters") << QStringLiteral("ab").repeated(60000) << QStringList() << qint64(1)
                                                     << head.arg(QStringLiteral("ab").repeated(100) + QChar(0x2026)).arg(1);
        const QString accented = QStringLiteral("e\u0301");
        // Each letter here is two code units, so the 200 kept letters take 400; a cut at 200 code
        // units would keep just 100.
        QTest::newRow("cut between letters, not marks") << accented.repeated(300) << QStringList() << qint64(1)
                                                        << head.arg(accented.repeated(200) + QChar(0x2026)).arg(1);
        // Names are joined without quoting, so two participants read like three.
        QTest::newRow("comma in a name") << "X" << QStringList{"Doe, Jane", "Bob"} << qint64(1)
                                         << head.arg("X").arg(1) + "- Participants: Doe, Jane, Bob\n";
    }

    void promptBlock()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, participants);
        QFETCH(qint64, minutes);
        QFETCH(QString, expected);
        // Notes, confidence, start time and event id are filled in although no expected text
        // mentions them: the exact comparison fails if one leaks into the prompt.
        MeetingContext c{.eventTitle = title,
                         .type = MeetingType::OneOnOne,
                         .confidence = 0.8f,
                         .participants = participants,
                         .durationMinutes = minutes,
                         .notes = QStringLiteral("secret notes"),
                         .startTime = QDateTime::currentDateTimeUtc(),
                         .eventId = QStringLiteral("evt")};
        QCOMPARE(c.contextForUserPrompt(), expected);
    }

    // A title keeps at most 200 user-perceived characters: one more and it is cut to 200 with an
    // ellipsis, however many code units a character takes.
    void titleCapCountsCharacters_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<int>("count");
        // One character takes 1, 2, 4 and 8 code units in these rows, so a cap counting code units
        // or code points would fail.
        const QList<std::pair<const char *, QString>> characters{
            {"letter", QStringLiteral("t")},
            {"letter with a combining mark", QStringLiteral("e\u0301")},
            {"emoji with a skin tone", QStringLiteral("\U0001F44D\U0001F3FD")},
            {"family emoji", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        };
        for (const auto &[name, character] : characters)
            for (const int count : {199, 200, 201})
                QTest::addRow("%d of %s", count, name) << character << count;
    }

    void titleCapCountsCharacters()
    {
        QFETCH(QString, character);
        QFETCH(int, count);
        const QString title = character.repeated(count);
        const QString bounded = MeetingContext::boundedTitle(title);
        // The ellipsis comes on top of the cap: 201 characters become 200 plus the ellipsis, while
        // exactly 200 stay untouched.
        if (count <= MeetingContext::maxTitleGraphemes)
            QCOMPARE(bounded, title);
        else
            QCOMPARE(bounded, character.repeated(MeetingContext::maxTitleGraphemes) + QChar(0x2026));
    }

    void equalityIsEventIdAndTitle()
    {
        MeetingContext a{.eventTitle = QStringLiteral("Sync"), .type = MeetingType::Standup, .participants = {"A"}, .eventId = QStringLiteral("1")};
        MeetingContext b = a;
        b.type = MeetingType::Sales;
        b.participants = {"B", "C"};
        b.confidence = 0.1f;
        QVERIFY(a == b);
        b.eventId = QStringLiteral("2");
        QVERIFY(!(a == b));
        // With both ids unset, the title alone decides.
        b.eventId.reset();
        a.eventId.reset();
        QVERIFY(a == b);
        b.eventTitle = QStringLiteral("Other");
        QVERIFY(!(a == b));
    }
};

QTEST_GUILESS_MAIN(TstMeetingContext)
#include "tst_meetingcontext.moc"
