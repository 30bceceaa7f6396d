/*
 * Checks the static functions of PunctuationPromptProvider: the example text picked for a language
 * code, the sorted list of supported codes, and the prompt joined from earlier text and that
 * example. The _data functions fill tables, and Qt Test runs the function of the same name once
 * per row. Inputs and results are optionals, so a row can tell a missing value from an empty one.
 */
#include "PunctuationPromptProvider.h"

#include <QTest>

class TestPunctuationPrompts : public QObject
{
    Q_OBJECT

    using Text = std::optional<QString>;

private Q_SLOTS:
    void examplesByLanguage_data()
    {
        QTest::addColumn<Text>("language");
        QTest::addColumn<Text>("prompt");
        const QString portuguese = QStringLiteral("Olá! Como vai? Este é um exemplo com pontuação correta.");
        // The region after a hyphen or underscore must not matter: pt-BR picks the Portuguese text
        // here, and ja_JP further down the Japanese one.
        QTest::newRow("pt-BR picks Portuguese") << Text(QStringLiteral("pt-BR")) << Text(portuguese);
        QTest::newRow("case does not matter") << Text(QStringLiteral("EN")) << Text(QStringLiteral("Hello! How are you? This is example text with proper punctuation."));
        QTest::newRow("Russian") << Text(QStringLiteral("ru")) << Text(QStringLiteral("Привет! Как дела? Это пример текста с правильной пунктуацией."));
        QTest::newRow("Japanese") << Text(QStringLiteral("ja_JP")) << Text(QStringLiteral("こんにちは！元気ですか？これは適切な句読点を含むサンプルテキストです。"));
        QTest::newRow("unknown code") << Text(QStringLiteral("xx")) << Text();
        QTest::newRow("no code") << Text() << Text();
    }

    void examplesByLanguage()
    {
        QFETCH(Text, language);
        QFETCH(Text, prompt);
        QCOMPARE(PunctuationPromptProvider::getPrompt(language), prompt);
        // Both queries have to agree: rows that expect no prompt also expect the code to be
        // reported as unsupported.
        QCOMPARE(PunctuationPromptProvider::isLanguageSupported(language), prompt.has_value());
    }

    void supportedLanguagesAreSorted()
    {
        QCOMPARE(PunctuationPromptProvider::supportedLanguages(),
                 QStringList({"ar", "de", "en", "es", "fr", "hi", "it", "ja", "ko", "nl", "pl", "pt", "ru", "tr", "uk", "zh"}));
    }

    void buildPrompt_data()
    {
        QTest::addColumn<Text>("language");
        QTest::addColumn<Text>("previous");
        QTest::addColumn<Text>("expected");
        const QString english = *PunctuationPromptProvider::getPrompt(QStringLiteral("en"));
        const QString short150 = QString(150, QLatin1Char('a'));
        // 500 characters whose last 200 start inside a sentence, end it, and go on with two more.
        const QString tail = QStringLiteral("rest of a cut sentence. ") + QStringLiteral("Second sentence here! ")
            + QString(200 - 24 - 22 - 3, QLatin1Char('b')) + QStringLiteral("  \t");
        // The tail is 24 + 22 + 151 + 3 = 200 characters, so 300 x stand before it. Expected to go
        // are the x, the cut sentence up to its full stop, and the trailing blanks; the second
        // sentence and the 151 b stay.
        const QString long500 = QString(500 - tail.size(), QLatin1Char('x')) + tail;
        QTest::newRow("unknown language keeps the text") << Text(QStringLiteral("xx")) << Text(QStringLiteral("before")) << Text(QStringLiteral("before"));
        QTest::newRow("no language, no text") << Text() << Text() << Text();
        QTest::newRow("no previous text") << Text(QStringLiteral("en")) << Text() << Text(english);
        // This optional holds a null string, while the row above holds nothing; both must give the
        // example alone.
        QTest::newRow("empty previous text") << Text(QStringLiteral("en")) << Text(QString()) << Text(english);
        QTest::newRow("150 characters stay whole") << Text(QStringLiteral("en")) << Text(short150) << Text(short150 + QLatin1Char(' ') + english);
        QTest::newRow("500 characters keep what follows the first sentence end")
            << Text(QStringLiteral("en")) << Text(long500)
            << Text(QStringLiteral("Second sentence here! ") + QString(200 - 24 - 22 - 3, QLatin1Char('b')) + QLatin1Char(' ') + english);
        const QString noEnd = QString(300, QLatin1Char('c'));
        QTest::newRow("no sentence end keeps the whole tail") << Text(QStringLiteral("en")) << Text(noEnd)
                                                               << Text(QString(200, QLatin1Char('c')) + QLatin1Char(' ') + english);
        // The last 200 characters are 199 d and the full stop. Cutting after that stop would leave
        // nothing, so the tail is expected whole.
        const QString endLast = QString(299, QLatin1Char('d')) + QStringLiteral("。");
        QTest::newRow("a sentence end as last character keeps the tail")
            << Text(QStringLiteral("en")) << Text(endLast) << Text(endLast.right(200) + QLatin1Char(' ') + english);
    }

    void buildPrompt()
    {
        QFETCH(Text, language);
        QFETCH(Text, previous);
        QFETCH(Text, expected);
        QCOMPARE(PunctuationPromptProvider::buildPrompt(language, previous), expected);
    }
};

QTEST_GUILESS_MAIN(TestPunctuationPrompts)
#include "tst_punctuationprompts.moc"
