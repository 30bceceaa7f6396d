/*
 * Checks a tracker that settles on one spoken language and remembers recent text as context. An
 * update with enough confidence and duration fixes the language for both audio sources at once,
 * while context is kept separately for each source. Each run of a slot builds its own tracker, but
 * within the locking scenario every step starts from the state the last one left.
 */
#include "TranscriptionLanguageTracker.h"

#include <QStandardPaths>
#include <QTest>

class TestLanguageTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void voting_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<float>("confidence");
        QTest::addColumn<double>("duration");
        QTest::addColumn<bool>("locks");
        QTest::newRow("2.5 s too short") << "ru" << 1.0f << 2.5 << false;
        QTest::newRow("exactly 3.0 s") << "ru" << 1.0f << 3.0 << true;
        QTest::newRow("confidence 0.59") << "ru" << 0.59f << 10.0 << false;
        QTest::newRow("empty language") << "" << 1.0f << 10.0 << false;
        // NaN is not below any limit, so an early return on "duration < 3.0" would let it through;
        // it has to count as too short.
        QTest::newRow("NaN duration") << "ru" << 1.0f << qQNaN() << false;
    }
    void voting()
    {
        QFETCH(QString, language);
        QFETCH(float, confidence);
        QFETCH(double, duration);
        QFETCH(bool, locks);
        TranscriptionLanguageTracker tracker;
        tracker.updateLanguageWithConfidence(language, confidence, duration, AudioSource::Microphone);
        // The update came from the microphone and the question is about the speaker: the language
        // is shared, so one good vote answers for both.
        QCOMPARE(tracker.getLanguage(AudioSource::Speaker).has_value(), locks);
        if (locks)
            QCOMPARE(*tracker.getLanguage(AudioSource::Microphone), language);
    }

    void lockedLanguageAndForcing()
    {
        TranscriptionLanguageTracker tracker;
        QCOMPARE(tracker.getLanguage(AudioSource::Microphone), std::nullopt);
        QCOMPARE(tracker.getContext(AudioSource::Microphone), std::nullopt);
        tracker.updateLanguageWithConfidence(QStringLiteral("ru"), 1.0f, 5.0, AudioSource::Speaker);
        tracker.updateLanguageWithConfidence(QStringLiteral("en"), 1.0f, 10.0, AudioSource::Speaker);
        QCOMPARE(*tracker.getLanguage(AudioSource::Speaker), QStringLiteral("ru"));

        tracker.forceLanguage(QStringLiteral("en"), QStringLiteral("test"));
        QCOMPARE(*tracker.getLanguage(AudioSource::Speaker), QStringLiteral("en"));
        // Forcing drops the earlier "ru" vote and leaves a single one for "en"; forcing "en" again
        // must not raise it to 2.
        QCOMPARE(tracker.languageVotes(), (QHash<QString, int>{{"en", 1}}));
        tracker.forceLanguage(QStringLiteral("en"), QStringLiteral("again"));
        QCOMPARE(tracker.languageVotes(), (QHash<QString, int>{{"en", 1}}));

        tracker.addContext(QStringLiteral("hello"), AudioSource::Microphone);
        tracker.reset();
        QCOMPARE(tracker.getLanguage(AudioSource::Speaker), std::nullopt);
        QVERIFY(tracker.languageVotes().isEmpty());
        QCOMPARE(tracker.getContext(AudioSource::Microphone), std::nullopt);
        // Shows that reset lifted the lock too: were it still on, this vote would be ignored like
        // the "en" update above.
        tracker.updateLanguageWithConfidence(QStringLiteral("de"), 1.0f, 3.0, AudioSource::Microphone);
        QCOMPARE(*tracker.getLanguage(AudioSource::Microphone), QStringLiteral("de"));
    }

    void context_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one word") << QStringList{"hello"} << "hello";
        QTest::newRow("two words") << QStringList{"hello", "world"} << "hello world";
        QTest::newRow("empty adds nothing") << QStringList{"hello", ""} << "hello";
        const QString word = QStringLiteral("abcd ");
        const QString noMarks = word.repeated(50).trimmed(); // 249 characters, no sentence end
        // Counting from 0, character 49 of the 249 is a space, so the last 200 start with one and
        // trimming leaves 199.
        QTest::newRow("250 without marks keeps last 200, trimmed")
            << QStringList{noMarks} << QString(noMarks.right(200)).trimmed();
        const QString withStop = QString(QStringLiteral("x").repeated(150)) + QStringLiteral(". tail of the text ")
                                 + QString(QStringLiteral("y").repeated(100));
        // Of 269 characters the last 200 begin at index 69. The stop at index 150 falls inside
        // them, so only what follows it is kept: 17 + 100 = 117 characters.
        QTest::newRow("full stop in the last 200")
            << QStringList{withStop} << QString(QStringLiteral("tail of the text ") + QString(QStringLiteral("y").repeated(100)));
        const QString endsWithMark = QString(QStringLiteral("z").repeated(249)) + QStringLiteral(".");
        // Nothing follows the mark, so cutting there would leave an empty context; all 200
        // characters stay, 199 z and the stop.
        QTest::newRow("mark only at the very end") << QStringList{endsWithMark} << endsWithMark.right(200);
        const QString cyr = QString(QStringLiteral("ж").repeated(205));
        QTest::newRow("counts characters, not bytes") << QStringList{cyr} << cyr.right(200);
    }
    void context()
    {
        QFETCH(QStringList, added);
        QFETCH(QString, expected);
        TranscriptionLanguageTracker tracker;
        for (const QString &text : added)
            tracker.addContext(text, AudioSource::Speaker);
        QCOMPARE(tracker.getContext(AudioSource::Speaker).value_or(QString()), expected);
        QCOMPARE(tracker.getContext(AudioSource::Microphone), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestLanguageTracker)
#include "tst_languagetracker.moc"
