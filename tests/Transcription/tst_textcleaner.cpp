/*
 * Checks the clean-up applied to recognised text: removal of tokens and noise, limits on repeated
 * words, and lower-casing of a chunk's first letter when the previous text stopped mid-sentence.
 * Three table-driven tests feed static functions of TranscriptionTextCleaner. Qt Test pairs a test
 * with its _data method by name and runs it once per row, so the column names must match those
 * given to QFETCH. The tests share no state.
 */
#include "TranscriptionTextCleaner.h"

#include <QStandardPaths>
#include <QTest>

class TestTextCleaner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode sends QStandardPaths lookups to separate test locations, away from the user's own
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void cleanWhisperOutput_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("special token and tag only") << "<|en|>[BLANK_AUDIO]" << "";
        QTest::newRow("music in any case") << "(MuSiC) we start now" << "we start now";
        QTest::newRow("other parenthesised word stays") << "(laughs) we start now" << "(laughs) we start now";
        QTest::newRow("note sign between words") << "hello ♪ world" << "hello world";
        QTest::newRow("three full stops") << "Wait... what" << "Wait. what";
        QTest::newRow("ellipsis character stays") << "Wait… what" << "Wait… what";
        QTest::newRow("question then exclamation stays") << "Really?! yes" << "Really?! yes";
        QTest::newRow("space before full stop removed") << "It works ." << "It works.";
        QTest::newRow("space before colon stays") << "Note : this" << "Note : this";
        // After trimming, a lone letter or digit with punctuation counts as noise and gives an
        // empty text, while two letters survive.
        QTest::newRow("one letter with punctuation") << " a. " << "";
        QTest::newRow("one digit") << "(7)" << "";
        QTest::newRow("two letters kept") << "ok" << "ok";
        QTest::newRow("word six times becomes four") << "no no no no no no" << "no no no no";
        QTest::newRow("short text spacing collapsed") << "hi   there" << "hi there";
        // A run of line breaks collapses to one space, but a single break is kept, so the two rows
        // must stay distinct.
        QTest::newRow("line break run becomes one space") << "one\n\ntwo" << "one two";
        QTest::newRow("single line break stays") << "one\ntwo" << "one\ntwo";
    }
    void cleanWhisperOutput()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptionTextCleaner::cleanWhisperOutput(raw), expected);
    }

    void removeRepeatedPhrases_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Below four words the text is expected back untouched, double spaces included.
        QTest::newRow("fewer than four words keep spacing") << "a  b   c" << "a  b   c";
        QTest::newRow("alternating words pass") << "a b a b a b" << "a b a b a b";
        // Here a different word stands before and after the run, and three of its six copies
        // remain.
        QTest::newRow("run cut to four") << "x yes yes yes yes yes yes z" << "x yes yes yes z";
    }
    void removeRepeatedPhrases()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptionTextCleaner::removeRepeatedPhrases(text), expected);
    }

    void normalizeCapitalization_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("previous");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> unfinished = QStringLiteral("we went to");
        QTest::newRow("article after unfinished sentence") << "The store was closed" << unfinished << "the store was closed";
        QTest::newRow("russian conjunction") << "И потом ушли" << std::optional<QString>("мы пошли") << "и потом ушли";
        QTest::newRow("after full stop") << "The store" << std::optional<QString>("Done.") << "The store";
        QTest::newRow("after full-width question mark") << "The store" << std::optional<QString>("什么？") << "The store";
        QTest::newRow("no previous") << "The store" << std::optional<QString>() << "The store";
        // An empty previous text counts like none and keeps the capital. One made of spaces and a
        // line break counts as unfinished and lowers it.
        QTest::newRow("empty previous") << "The store" << std::optional<QString>("") << "The store";
        QTest::newRow("whitespace-only previous lowers") << "The store" << std::optional<QString>("  \n") << "the store";
        QTest::newRow("capitals throughout lowers first only") << "THE END" << unfinished << "tHE END";
        QTest::newRow("pronoun I keeps capital") << "I think so" << unfinished << "I think so";
        // The first word is matched together with its punctuation, so "So," stays capitalised.
        QTest::newRow("first word with comma not in list") << "So, we left" << unfinished << "So, we left";
        QTest::newRow("not uppercase") << "the store" << unfinished << "the store";
    }
    void normalizeCapitalization()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, previous);
        QFETCH(QString, expected);
        QCOMPARE(TranscriptionTextCleaner::normalizeCapitalization(text, previous), expected);
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc include follows
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestTextCleaner)
#include "tst_textcleaner.moc"
