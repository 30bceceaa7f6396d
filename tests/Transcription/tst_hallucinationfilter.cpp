/*
 * Checks a filter that decides whether a piece of transcribed speech is kept and how its text is
 * tidied. One entry point weighs numeric figures passed with the text, one judges the text alone
 * and one returns a cleaned copy; no filter object carries state from row to row. Qt Test runs a
 * slot once for each row its _data twin adds.
 */
#include "HallucinationFilter.h"

#include <QStandardPaths>
#include <QTest>

#include <limits>

class TestHallucinationFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void tables()
    {
        // Exact sizes, so adding or dropping a table entry means changing the count here too.
        QCOMPARE(HallucinationPatterns::knownHallucinations().size(), 53);
        QCOMPARE(HallucinationPatterns::garbagePatterns().size(), 9);
        QCOMPARE(HallucinationPatterns::soundDescriptors().size(), 5);
    }

    void confidence_data()
    {
        QTest::addColumn<float>("logprob");
        QTest::addColumn<float>("compression");
        QTest::addColumn<float>("noSpeech");
        QTest::addColumn<bool>("accepted");
        // Every ordered comparison with NaN is false, so a filter that rejects on "above" or
        // "below" lets the last row through, while one that accepts on them would drop it.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("low confidence") << -2.0f << 2.4f << 0.0f << false;
        QTest::newRow("compression exactly 2.0") << -2.0f << 2.0f << 0.0f << true;
        QTest::newRow("likely silence") << -1.2f << 1.0f << 0.9f << false;
        // Widened to double, 0.8f is about 0.800000012, so comparing it with a double 0.8 as the
        // upper limit would reject this row.
        QTest::newRow("no-speech exactly 0.8") << -1.2f << 1.0f << 0.8f << true;
        QTest::newRow("confident") << -0.3f << 1.5f << 0.1f << true;
        QTest::newRow("NaN figures pass on") << nan << nan << nan << true;
    }
    void confidence()
    {
        QFETCH(float, logprob);
        QFETCH(float, compression);
        QFETCH(float, noSpeech);
        QFETCH(bool, accepted);
        const auto out = HallucinationFilter::filterWithConfidence("We met the new team today", logprob, compression, noSpeech);
        QCOMPARE(out.has_value(), accepted);
        // A failed QCOMPARE returns from the slot, so the optional is dereferenced only when it
        // holds a text.
        if (accepted)
            QCOMPARE(*out, QStringLiteral("We met the new team today"));
    }

    void isHallucination_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("spaces only") << "    " << true;
        QTest::newRow("punctuation only") << "?!..." << true;
        QTest::newRow("thank you capitalised") << "Thank you." << true;
        QTest::newRow("longer sentence starting with thank you") << "Thank you for the report on sales" << false;
        QTest::newRow("russian outro with exclamation") << "Спасибо за просмотр!" << true;
        QTest::newRow("subtitle attribution") << "Субтитры: Иван Петров" << true;
        QTest::newRow("music note anywhere") << "we should ♪ go there now" << true;
        QTest::newRow("four hyphens") << "the plan ---- is fine" << true;
        QTest::newRow("three letters") << "yes" << true;
        QTest::newRow("three russian letters with punctuation") << "Да!!" << true;
        QTest::newRow("two digits") << "42" << true;
        // As long as the rejected "Да!!", four characters each, so the length test has to leave
        // punctuation out of its count.
        QTest::newRow("four letters pass") << "okay" << false;
        QTest::newRow("drawn-out interjection is repetitive") << "aaaaah" << true;
        QTest::newRow("phoneme loop in a sentence") << "we need to goooooo home now" << true;
        QTest::newRow("phantom repetition") << "go go go" << true;
        QTest::newRow("said twice") << "go go" << false;
        QTest::newRow("sound tag before a normal sentence") << "[MUSIC] Hello there friends" << false;
        // The commas alone set this apart from the rejected "go go go", so the repetition check
        // must not strip punctuation first.
        QTest::newRow("said three times with commas") << "go, go, go" << false;
        QTest::newRow("web address fragment") << "www." << true;
        QTest::newRow("amara credit") << "Subtitles by Amara" << true;
        QTest::newRow("normal speech") << "The budget review is on Friday" << false;
    }
    void isHallucination()
    {
        QFETCH(QString, text);
        QFETCH(bool, rejected);
        QCOMPARE(HallucinationFilter::isHallucination(text), rejected);
    }

    void cleanText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tag in capitals removed with its space") << "[MUSIC] Hello there friends" << "Hello there friends";
        // The double space shrinks to one but the newline survives, so collapsing all whitespace
        // alike, as QString::simplified() does, would break this row.
        QTest::newRow("inner line break kept") << "first line\nsecond  line" << "first line\nsecond line";
        QTest::newRow("tabs and runs of spaces") << "a \t\t b   c" << "a b c";
        QTest::newRow("applause in parentheses") << "(Applause) well done" << "well done";
    }
    void cleanText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(HallucinationFilter::cleanText(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestHallucinationFilter)
#include "tst_hallucinationfilter.moc"
