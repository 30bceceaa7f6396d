/*
 * Checks how words repeated between successive texts are cut before the text is let through.
 * deduplicate() takes a new text and its audio source, compares the opening with the words already
 * stored for that source, and returns what is left; emittedWords() exposes the stored words. The
 * table rows pin when words count as repeated and how the carried-over seconds limit the cut.
 * LevenshteinOverlapDetector is then tested by itself on plain word lists, with no stored state.
 */
#include "LevenshteinOverlapDetector.h"
#include "StreamingOverlapManager.h"

#include <QStandardPaths>
#include <QTest>

#include <limits>

class TestOverlapManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each row: texts already let through for the microphone, then the new text and what comes back.
    void deduplicate_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<double>("carriedSpeech"); // seconds of the previous chunk's speech at the head
        // Infinity sets no time limit on a repeat, so these rows test the word matching alone.
        const double unknown = std::numeric_limits<double>::infinity();
        QTest::newRow("first text only loses its spacing") << QStringList{} << "we  can\tgo\nnow" << "we can go now" << unknown;
        QTest::newRow("whitespace only comes back unchanged") << QStringList{"hello there"} << "  \n " << "  \n " << unknown;
        QTest::newRow("one-word exact overlap wins") << QStringList{"we are going to the"} << "the store" << "store" << unknown;
        QTest::newRow("three-word overlap") << QStringList{"at the end of the"} << "end of the day" << "day" << unknown;
        // Six equal words in a row shrink to three, while the five of the next row pass unchanged:
        // the pair pins the boundary.
        QTest::newRow("first text: word six times") << QStringList{} << "go go go go go go" << "go go go" << unknown;
        QTest::newRow("first text: word five times") << QStringList{} << "go go go go go" << "go go go go go" << unknown;
        QTest::newRow("case and punctuation ignored") << QStringList{"look at The,"} << "the plan" << "plan" << unknown;
        QTest::newRow("near miss counts as same word") << QStringList{"we should recognise"} << "recognize it" << "it" << unknown;
        QTest::newRow("whole text repeated is emptied") << QStringList{"alpha beta gamma"} << "alpha beta gamma" << "" << unknown;
        QTest::newRow("short words match loosely") << QStringList{"we need to"} << "do it now" << "it now" << unknown;
        // The three repeated words sit in the middle of the history, not at its end, so comparing
        // only the last stored words with the first new ones would miss them.
        QTest::newRow("prefix repeating recent words")
            << QStringList{"red green blue yellow purple orange"} << "green blue yellow and then black" << "and then black" << unknown;
        QTest::newRow("nothing in common passes") << QStringList{"red green blue"} << "cats like milk" << "cats like milk" << unknown;
        // Timing bounds what is taken for a repeat: a new turn after silence, or one longer than
        // the carried-over speech can hold, keeps words it happens to share with shown text.
        QTest::newRow("no carried-over speech: a repeated turn stays") << QStringList{"alpha beta gamma"} << "alpha beta gamma" << "alpha beta gamma" << 0.0;
        QTest::newRow("no carried-over speech: a repeated opening stays")
            << QStringList{"red green blue yellow purple orange"} << "green blue yellow and then black" << "green blue yellow and then black" << 0.0;
        QTest::newRow("repeat longer than half a second of speech stays") << QStringList{"yes I think so"} << "yes I think so" << "yes I think so" << 0.5;
        QTest::newRow("repeat inside the carried-over speech goes") << QStringList{"at the end of the"} << "end of the day" << "day" << 1.0;
    }
    void deduplicate()
    {
        QFETCH(QStringList, history);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(double, carriedSpeech);
        StreamingOverlapManager manager;
        for (const QString &earlier : history)
            (void)manager.deduplicate(earlier, AudioSource::Microphone);
        // Taken after the history is fed and before the tested call, so a text that yields nothing
        // new can be shown to leave the stored words alone.
        const QStringList before = manager.emittedWords(AudioSource::Microphone);
        QCOMPARE(manager.deduplicate(text, AudioSource::Microphone, carriedSpeech), expected);
        // trimmed() covers both the fully repeated text and the whitespace-only row, whose
        // expected string is not empty.
        if (expected.trimmed().isEmpty())
            QCOMPARE(manager.emittedWords(AudioSource::Microphone), before);
        QVERIFY(manager.emittedWords(AudioSource::Speaker).isEmpty());
    }

    void historyKeepsLast40AndResets()
    {
        StreamingOverlapManager manager;
        QStringList words;
        for (int i = 0; i < 45; ++i)
            words << QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0'));
        (void)manager.deduplicate(words.join(u' '), AudioSource::Speaker);
        // The 45 words are w000 to w044; mid(5) skips w000 to w004, which leaves the 40 newest,
        // w005 to w044, oldest first.
        QCOMPARE(manager.emittedWords(AudioSource::Speaker), words.mid(5));
        manager.reset();
        QVERIFY(manager.emittedWords(AudioSource::Speaker).isEmpty());
        // w044 was the newest stored word, so it would be cut as an overlap if reset() had left
        // the history in place.
        QCOMPARE(manager.deduplicate(QStringLiteral("w044 again"), AudioSource::Speaker), QStringLiteral("w044 again"));
    }

    void wordDistance_data()
    {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<int>("distance");
        QTest::newRow("empty against three") << QStringList{} << QStringList{"a", "b", "c"} << 3;
        QTest::newRow("equal ignoring case") << QStringList{"Hello,", "World"} << QStringList{"hello", "world!"} << 0;
        // Two swapped letters cost two edits, too many for a seven-letter word, so the words count
        // as different. The next row also needs two edits (e to l, then an added y) and still
        // matches.
        QTest::newRow("7 letters differ by 1") << QStringList{"example"} << QStringList{"exampel"} << 1; // two edits
        QTest::newRow("8 letters may differ by 2") << QStringList{"absolute"} << QStringList{"absolutly"} << 0;
        QTest::newRow("punctuation-only token against word") << QStringList{"--"} << QStringList{"word"} << 1;
    }
    void wordDistance()
    {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(int, distance);
        QCOMPARE(LevenshteinOverlapDetector::wordDistance(a, b), distance);
    }

    // An overlap of length n compares the last n words of the first list with the first n of the
    // second. Here length 2 sets "y x" against "x y" and fails, while length 3 is as exact as
    // length 1.
    void findBestOverlapPrefersShortest()
    {
        // "x y x" then "x y x ...": length 1 matches exactly and a longer equal-distance one does not replace it.
        const OverlapResult r = LevenshteinOverlapDetector::findBestOverlap({"x", "y", "x"}, {"x", "y", "x", "z"});
        QCOMPARE(r.overlapLength, 1);
        QCOMPARE(r.editDistance, 0);
        QVERIFY(r.isConfident);
        const OverlapResult none = LevenshteinOverlapDetector::findBestOverlap({}, {"a"});
        QCOMPARE(none.overlapLength, 0);
        QVERIFY(!none.isConfident);
    }
};

QTEST_GUILESS_MAIN(TestOverlapManager)
#include "tst_overlapmanager.moc"
