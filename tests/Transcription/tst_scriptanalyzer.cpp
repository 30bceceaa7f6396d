/*
 * Pins how a text is sorted into a script by the share of its letters, and which language codes
 * fit each script. detectScript() yields a TextScript, rawValue() and fromRawValue() turn it into
 * a name and back, and matches() compares it with a language code. "mixed" is the result when no
 * script clearly leads, and it fits whatever language is given.
 */
#include "ScriptAnalyzer.h"

#include <QStandardPaths>
#include <QTest>

class TestScriptAnalyzer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void detectScript_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("script");
        QTest::newRow("empty") << "" << "mixed";
        QTest::newRow("digits and punctuation only") << "12, 34 - 56!" << "mixed";
        QTest::newRow("russian") << "Привет, как дела?" << "cyrillic";
        QTest::newRow("french with accents") << "Où est la bibliothèque élégante" << "latin";
        QTest::newRow("chinese") << "我们今天开会" << "cjk";
        QTest::newRow("japanese kana") << "ありがとう" << "cjk";
        QTest::newRow("korean hangul") << "안녕하세요" << "cjk";
        QTest::newRow("arabic") << "مرحبا بالعالم" << "arabic";
        QTest::newRow("6 cyrillic + 5 latin is 0.545") << "привет hello" << "mixed";
        // 3 of 5 letters is not enough, so a share of exactly 0.6 must still give "mixed"; the
        // next row's 4 of 5 is enough.
        QTest::newRow("3 cyrillic + 2 latin is exactly 0.6") << "абв ab" << "mixed";
        QTest::newRow("4 cyrillic + 1 latin is 0.8") << "абвг a" << "cyrillic";
        QTest::newRow("digits do not dilute") << "абвгд 12345678901234567890" << "cyrillic";
        QTest::newRow("multiplication sign counts as latin") << "×÷ab" << "latin";
        // Each accented e counts once, which gives 3 latin against 3 cyrillic letters, a share of
        // 0.5. Counting the marks as latin would make it 6 of 9.
        QTest::newRow("combining mark is not counted") << "e\u0301e\u0301e\u0301 абв" << "mixed";
        // Greek letters are left out of the total too, so the single "a" is 1 of 1, not 1 of 6.
        QTest::newRow("greek is not counted") << "αβγδε a" << "latin";
    }
    void detectScript()
    {
        QFETCH(QString, text);
        QFETCH(QString, script);
        QCOMPARE(TextScripts::rawValue(ScriptAnalyzer::detectScript(text)), script);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("expected");
        QTest::newRow("cyrillic ru") << "cyrillic" << "ru" << true;
        QTest::newRow("cyrillic uk") << "cyrillic" << "uk" << true;
        QTest::newRow("cyrillic en") << "cyrillic" << "en" << false;
        QTest::newRow("latin no") << "latin" << "no" << true;
        QTest::newRow("latin ms") << "latin" << "ms" << true;
        QTest::newRow("latin ru") << "latin" << "ru" << false;
        // Codes are compared exactly: capitals or a region suffix, as in the next row, make a
        // known language fail.
        QTest::newRow("latin in capitals") << "latin" << "EN" << false;
        QTest::newRow("cjk with region") << "cjk" << "zh-CN" << false;
        QTest::newRow("arabic empty") << "arabic" << "" << false;
        QTest::newRow("mixed anything") << "mixed" << "xx" << true;
        QTest::newRow("mixed empty") << "mixed" << "" << true;
    }
    void matches()
    {
        QFETCH(QString, script);
        QFETCH(QString, language);
        QFETCH(bool, expected);
        const auto parsed = TextScripts::fromRawValue(script);
        // A failed QVERIFY returns from the test, so the empty optional is not dereferenced below.
        QVERIFY(parsed);
        QCOMPARE(TextScripts::matches(*parsed, language), expected);
    }

    void rawValueRoundTrip()
    {
        QCOMPARE(TextScripts::fromRawValue("Latin"), std::nullopt);
        // Adding or removing a language code means changing these counts as well.
        QCOMPARE(TextScripts::languageCodes(TextScript::Latin).size(), 19);
        QCOMPARE(TextScripts::languageCodes(TextScript::Cyrillic).size(), 6);
    }
};

QTEST_GUILESS_MAIN(TestScriptAnalyzer)
#include "tst_scriptanalyzer.moc"
