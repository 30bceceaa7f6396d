/*
 * Looks up a sample sentence by language and joins it to the end of earlier text. A language
 * passes through keyOf to become a table key, getPrompt does the lookup, and buildPrompt adds the
 * shortened context in front. The functions keep no state apart from constant tables that are
 * built on first use.
 */
#include "PunctuationPromptProvider.h"

#include <QHash>

namespace {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid for callers.
const QHash<QString, QString> &examples()
{
    static const QHash<QString, QString> table {
        {QStringLiteral("en"), QStringLiteral("Hello! How are you? This is example text with proper punctuation.")},
        {QStringLiteral("ru"), QStringLiteral("Привет! Как дела? Это пример текста с правильной пунктуацией.")},
        {QStringLiteral("es"), QStringLiteral("¡Hola! ¿Cómo estás? Este es un ejemplo con puntuación correcta.")},
        {QStringLiteral("fr"), QStringLiteral("Bonjour! Comment ça va? Ceci est un exemple avec ponctuation correcte.")},
        {QStringLiteral("de"), QStringLiteral("Hallo! Wie geht es dir? Dies ist ein Beispiel mit korrekter Zeichensetzung.")},
        {QStringLiteral("it"), QStringLiteral("Ciao! Come stai? Questo è un esempio con punteggiatura corretta.")},
        {QStringLiteral("pt"), QStringLiteral("Olá! Como vai? Este é um exemplo com pontuação correta.")},
        {QStringLiteral("pl"), QStringLiteral("Cześć! Jak się masz? To jest przykład z poprawną interpunkcją.")},
        {QStringLiteral("uk"), QStringLiteral("Привіт! Як справи? Це приклад тексту з правильною пунктуацією.")},
        {QStringLiteral("nl"), QStringLiteral("Hallo! Hoe gaat het? Dit is een voorbeeld met correcte interpunctie.")},
        {QStringLiteral("zh"), QStringLiteral("你好！你好吗？这是带有正确标点符号的示例文本。")},
        {QStringLiteral("ja"), QStringLiteral("こんにちは！元気ですか？これは適切な句読点を含むサンプルテキストです。")},
        {QStringLiteral("ko"), QStringLiteral("안녕하세요! 어떻게 지내세요? 이것은 올바른 구두점이 있는 예시 텍스트입니다.")},
        {QStringLiteral("tr"), QStringLiteral("Merhaba! Nasılsın? Bu, doğru noktalama işaretleri içeren örnek bir metindir.")},
        {QStringLiteral("ar"), QStringLiteral("مرحبا! كيف حالك؟ هذا نص نموذجي مع علامات ترقيم صحيحة.")},
        {QStringLiteral("hi"), QStringLiteral("नमस्ते! आप कैसे हैं? यह उचित विराम चिह्नों के साथ उदाहरण पाठ है।")},
    };
    return table;
}

std::optional<QString> keyOf(const std::optional<QString> &language)
{
    if (!language)
        return std::nullopt;
    // Reduces a tag to the form of the table's keys: "en-US" and "EN" both become "en". An empty
    // string stays empty and matches no entry.
    return language->left(2).toLower();
}

bool isTrimmedSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

std::optional<QString> PunctuationPromptProvider::getPrompt(const std::optional<QString> &language)
{
    const auto key = keyOf(language);
    // The explicit test keeps an unknown language apart from a found one; value() alone would
    // return an empty string for it.
    if (!key || !examples().contains(*key))
        return std::nullopt;
    return examples().value(*key);
}

bool PunctuationPromptProvider::isLanguageSupported(const std::optional<QString> &language)
{
    return getPrompt(language).has_value();
}

QStringList PunctuationPromptProvider::supportedLanguages()
{
    QStringList codes = examples().keys();
    // QHash returns its keys in no defined order, so the list is sorted to be the same each time.
    codes.sort();
    return codes;
}

std::optional<QString> PunctuationPromptProvider::buildPrompt(const std::optional<QString> &language,
                                                              const std::optional<QString> &previousContext)
{
    const std::optional<QString> example = getPrompt(language);
    if (!example)
        return previousContext;
    if (!previousContext || previousContext->isEmpty())
        return example;
    return trimToSentence(*previousContext, 200) + QLatin1Char(' ') + *example;
}

// Text within the limit is returned untouched, outer blanks included. Longer text is cut to its
// last maxLength characters and then moved on to the next sentence start: "One. Two three." with a
// limit of 14 leaves "ne. Two three.", and dropping everything through the first full stop and the
// blank gives "Two three.".
QString PunctuationPromptProvider::trimToSentence(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    QString tail = text.right(maxLength);
    static const QString sentenceEnds = QStringLiteral(".!?。！？");
    for (qsizetype i = 0; i < tail.size(); ++i) {
        if (sentenceEnds.contains(tail.at(i))) {
            // If the first sentence end is also the last character, nothing would follow it, so
            // the tail is kept whole even though it may begin in the middle of a sentence. The
            // same holds when there is no sentence end at all.
            if (i + 1 < tail.size())
                tail = tail.mid(i + 1);
            break;
        }
    }
    // Narrows the range from both sides, over spaces and tabs only, so line breaks stay. A tail
    // made only of blanks ends with start equal to end and gives an empty string.
    qsizetype start = 0, end = tail.size();
    while (start < end && isTrimmedSpace(tail.at(start)))
        ++start;
    while (end > start && isTrimmedSpace(tail.at(end - 1)))
        --end;
    return tail.mid(start, end - start);
}
