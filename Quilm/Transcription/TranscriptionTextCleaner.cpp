/*
 * Cleans recognizer text by a fixed chain of replacements and decides whether the first letter of
 * a follow-on chunk should be small. The steps of the chain depend on their order: removals leave
 * holes in the spacing, which the later steps close. The regular expressions and the word list are
 * function-local statics, built once on first use and only read afterwards.
 */
#include "TranscriptionTextCleaner.h"

#include "TextUnits.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

// Compared in lower case and as whole words, so "The," with its comma does not match.
const QSet<QString> &continuationWords()
{
    static const QSet<QString> words{
        // English
        "the", "a", "an", "and", "or", "but", "in", "on", "at", "to", "for", "of", "with", "by", "from",
        "as", "is", "was", "are", "were", "be", "have", "has", "had", "do", "does", "did", "will", "would",
        "could", "should", "may", "might", "must", "can", "this", "that", "these", "those", "it", "its",
        "you", "he", "she", "we", "they", "so", "then",
        // Russian
        "и", "а", "но", "в", "на", "с", "к", "по", "из", "у", "о", "за", "от", "до", "при", "через", "над",
        "под", "между", "это", "то", "что", "как", "так", "где", "когда", "если", "чтобы", "потому",
        "который", "которая", "которое", "которые", "был", "была", "было", "были", "есть", "будет", "я",
        "ты", "он", "она", "мы", "вы", "они", "вот", "ещё", "уже", "тоже", "также", "потом", "затем",
        "сейчас",
    };
    return words;
}

QRegularExpression unicodeRegex(const char *pattern, QRegularExpression::PatternOptions extra = {})
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption | extra);
}

} // namespace

QString TranscriptionTextCleaner::cleanWhisperOutput(const QString &text)
{
    if (text.isEmpty())
        return {};
    static const QRegularExpression specialTokens = unicodeRegex("<\\|[^>]+\\|>");
    static const QRegularExpression brackets = unicodeRegex("\\[[^\\]]*\\]");
    static const QRegularExpression nonSpeech = unicodeRegex(
        "\\((?:silence|pause|blank|noise|inaudible|music|applause)\\)", QRegularExpression::CaseInsensitiveOption);
    // Three or more of the same mark become one: "Wait..." gives "Wait.", while "?!" and ".."
    // stay.
    static const QRegularExpression repeatedMark = unicodeRegex("([.!?])\\1{2,}");
    static const QRegularExpression whitespaceRun = unicodeRegex("\\s{2,}");
    static const QRegularExpression spaceBeforeMark = unicodeRegex("\\s+([.!?,])");
    static const QRegularExpression notWordOrSpace = unicodeRegex("[^\\w\\s]");

    QString out = text;
    out.replace(specialTokens, QString());
    out.replace(brackets, QString());
    out.replace(nonSpeech, QString());
    out.remove(QStringLiteral("♪"));
    out.replace(repeatedMark, QStringLiteral("\\1"));
    out = removeRepeatedPhrases(out);
    out = TextUnits::trimmed(out);
    // Runs after the removals: "Hello [x] world" has become "Hello  world" with two spaces by now.
    out.replace(whitespaceRun, QStringLiteral(" "));
    out.replace(spaceBeforeMark, QStringLiteral("\\1"));

    QString content = out;
    content.replace(notWordOrSpace, QString());
    // Marks alone, or a single letter or digit, count as nothing: "a." leaves "a", one grapheme,
    // and gives an empty result.
    if (TextUnits::graphemeCount(TextUnits::trimmed(content)) > 1)
        return out;
    return {};
}

QString TranscriptionTextCleaner::removeRepeatedPhrases(const QString &text)
{
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 4)
        return text;
    // The first three words are kept unchecked. Each later word is dropped when the three words
    // ending at it equal the last kept window, which needs one word repeated. Six equal words at
    // the start therefore leave four, and a run that starts later leaves three.
    QStringList kept = words.mid(0, 3);
    QStringList lastWindow;
    for (qsizetype i = 3; i < words.size(); ++i) {
        const QStringList window = words.mid(i - 2, 3);
        if (window == lastWindow)
            continue;
        kept.append(words.at(i));
        lastWindow = window;
    }
    return kept.join(u' ');
}

QString TranscriptionTextCleaner::normalizeCapitalization(const QString &text, const std::optional<QString> &previousText)
{
    if (!previousText || previousText->isEmpty())
        return text;
    const QString previous = TextUnits::trimmed(*previousText);
    // A previous text of nothing but spaces skips the sentence-end check and counts as unfinished.
    if (!previous.isEmpty()) {
        const QStringList units = TextUnits::graphemes(previous);
        if (TextUnits::isSentenceEnd(units.last()))
            return text;
    }
    if (text.isEmpty())
        return text;
    const QList<uint> cps = text.toUcs4();
    if (!QChar::isUpper(cps.first()))
        return text;
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const QString firstWord = words.isEmpty() ? text : words.first();
    if (!continuationWords().contains(firstWord.toLower()))
        return text;
    const char32_t first = cps.first();
    const QString firstChar = QString::fromUcs4(&first, 1);
    return firstChar.toLower() + text.mid(firstChar.size());
}
