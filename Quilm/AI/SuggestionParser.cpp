/*
 * Turns the free text of a model's answer into at most three Suggestion objects. parseResponse
 * drops everything up to a closing think tag, removes bold markers, splits the rest into lines and
 * keeps those that matchPrefix recognises by a leading keyword. The text after the keyword, or the
 * following line when too little is left, goes through filterPromptLeak, which empties content
 * that echoes the instructions. What remains must have at least ten graphemes and differ from the
 * hints already found. The lookup tables are static and only read once built, so nothing carries
 * over between calls.
 */
#include "SuggestionParser.h"

#include "Graphemes.h"
#include "PromptText.h"
#include "TextUnits.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <array>
#include <optional>
#include <utility>

// Debug (the design's debug and info levels) stays off unless logging rules enable it.
Q_LOGGING_CATEGORY(lcParsing, "com.quilm.app.Parsing", QtInfoMsg)

namespace {

using Category = Suggestion::Category;

struct PrefixRow
{
    const char *prefix; // UTF-8
    Category category;
};

// Several keywords may share a category, so SAY: and POINT: both give Answer. The array size must
// equal the number of rows: a missing row would leave a null prefix, which startsWith accepts for
// every line.
const std::array<PrefixRow, 20> &prefixTable()
{
    static const std::array<PrefixRow, 20> rows {{
        {"INFO:", Category::Info},          {"ANSWER:", Category::Answer},    {"QUESTION:", Category::Question},
        {"INSIGHT:", Category::Insight},    {"ACTION:", Category::Action},    {"CORE:", Category::Core},
        {"FACT:", Category::Info},          {"POINT:", Category::Answer},     {"CONTEXT:", Category::Info},
        {"TERM:", Category::Info},          {"SAY:", Category::Answer},       {"ASK:", Category::Question},
        {"DO:", Category::Action},          {"ИНФО:", Category::Info},        {"ОТВЕТ:", Category::Answer},
        {"ВОПРОС:", Category::Question},    {"ИНСАЙТ:", Category::Insight},   {"ДЕЙСТВИЕ:", Category::Action},
        {"СУТЬ:", Category::Core},          {"ФАКТ:", Category::Info},
    }};
    return rows;
}

// Replaces one character by exactly one other and passes unlisted ones through, so the text keeps
// its length and a prefix found in the result has the same size in the original line.
QString normalizeToLatin(const QString &text)
{
    static const QHash<QChar, QChar> lookAlikes {
        {QChar(0x0410), u'A'}, {QChar(0x0412), u'B'}, {QChar(0x0421), u'C'}, {QChar(0x0415), u'E'},
        {QChar(0x041D), u'H'}, {QChar(0x041A), u'K'}, {QChar(0x041C), u'M'}, {QChar(0x0420), u'P'},
        {QChar(0x0425), u'X'}, {QChar(0x0430), u'a'}, {QChar(0x0441), u'c'}, {QChar(0x0435), u'e'},
        {QChar(0x043E), u'o'}, {QChar(0x0440), u'p'}, {QChar(0x041E), u'O'}, {QChar(0x0422), u'T'},
        {QChar(0x0445), u'x'}, {QChar(0x0443), u'y'}, {QChar(0x0406), u'I'}, {QChar(0x0456), u'i'},
        {QChar(0x041F), u'P'},
    };
    QString out = text;
    for (QChar &c : out)
        c = lookAlikes.value(c, c);
    return out;
}

struct Match
{
    // The table's spelling, not the line's. Its size in UTF-16 units is what parseResponse cuts
    // off: "ИНФО:" counts 5, although it takes 9 bytes in the table.
    QString prefix;
    Category category;
};

// Tries the line both as written and with look-alikes replaced. Cyrillic keywords match in the
// first form; "CORE:" typed with a Cyrillic С matches in the second. The keyword must open the
// line, so the caller trims it first.
std::optional<Match> matchPrefix(const QString &line)
{
    const QString upper = line.toUpper();
    const QString latin = normalizeToLatin(line).toUpper();
    for (const PrefixRow &row : prefixTable()) {
        const QString prefix = QString::fromUtf8(row.prefix);
        if (upper.startsWith(prefix) || latin.startsWith(prefix))
            return Match {prefix, row.category};
    }
    return std::nullopt;
}

bool isTypePrefix(const QString &line)
{
    return matchPrefix(line).has_value();
}

// Returns an empty string to reject the content; the caller's length check then drops it. One
// listed phrase anywhere in the text is enough.
QString filterPromptLeak(const QString &content)
{
    static const std::array<const char *, 30> leaks {
        "<transcript", "</transcript>", "Output format", "[text", "[phrase", "conversation coach",
        "SEMANTICALLY", "CRITICAL FORMAT", "TYPE:", "SUGGESTION", "suggestion 1", "suggestion 2",
        "suggestion 3", "USER should", "THEY said", "THEY just", "LENGTH RULES", "THREE TYPES",
        "semantically different", "1 sentence", "2 sentence", "3 sentence", "1-3 lines", "output 1-3",
        "FEWER is better", "Statement (NO", "Question (MUST", "Action proposal", "Write in", "Reference what",
    };
    // Case-blind under the user's locale, as the phrases are written in any case.
    const QLocale locale;
    const QString folded = locale.toLower(content);
    for (const char *leak : leaks) {
        if (folded.contains(locale.toLower(QString::fromUtf8(leak))))
            return {};
    }
    // The lazy match removes each bracketed part by itself: "[a] keep [b]" leaves "keep" after
    // trimming, where a greedy one would remove the whole text.
    static const QRegularExpression bracketed(QStringLiteral("\\[.*?\\]"));
    QString rest = content;
    rest.remove(bracketed);
    if (rest.startsWith(u'(') || rest.startsWith(u'-') || rest.startsWith(u'•'))
        return {};
    return TextUnits::trimmedSpacesAndTabs(rest);
}

QStringList splitLines(const QString &text)
{
    // Every newline character splits: LF, CR (so CR LF leaves an empty line between), VT, FF,
    // NEL and the Unicode line and paragraph separators.
    QStringList lines;
    QString current;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029) {
            lines << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last line has no terminator to flush it, so it is added here. An empty text therefore
    // gives one empty line, not an empty list.
    lines << current;
    return lines;
}

} // namespace

namespace SuggestionParser {

const QLoggingCategory &logging()
{
    return lcParsing();
}

QList<Suggestion> parseResponse(const QString &answer)
{
    qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Input length: %1 chars").arg(TextUnits::graphemeCount(answer));
    QString text = answer;
    const qsizetype thinkEnd = text.indexOf(QStringLiteral("</think>"));
    if (thinkEnd >= 0) {
        // The 8 is the length of the closing tag. Without that tag the whole answer is parsed.
        text = text.mid(thinkEnd + 8);
        qCDebug(logging()).noquote()
            << QStringLiteral("🔍 [PARSE] Stripped thinking block, new length: %1").arg(TextUnits::graphemeCount(text));
    }
    // Must come before prefix matching: "**INFO:** text" starts with an asterisk and would match
    // no keyword.
    if (text.contains(QStringLiteral("**"))) {
        text.remove(QStringLiteral("**"));
        qCDebug(logging()).noquote() << "🔍 [PARSE] Removed markdown bold markers";
    }
    const QStringList lines = splitLines(text);
    qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Processing %1 lines").arg(lines.size());

    QList<Suggestion> found;
    QSet<QString> seen;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = TextUnits::trimmedSpacesAndTabs(lines.at(i));
        if (line.isEmpty())
            continue;
        const std::optional<Match> match = matchPrefix(line);
        if (!match) {
            if (TextUnits::graphemeCount(line) >= 6)
                qCDebug(logging()).noquote()
                    << QStringLiteral("🔍 [PARSE] Line %1: NO MATCH - '%2'").arg(i).arg(Graphemes::leading(line, 60));
            continue;
        }
        QString content = filterPromptLeak(TextUnits::trimmedSpacesAndTabs(line.mid(match->prefix.size())));
        // Covers a keyword that stands alone on its line: "ASK:" followed by "Who owns the
        // budget?" gives a Question with that text. Content emptied by the filter also gets here,
        // and the next line replaces it rather than being appended.
        if (TextUnits::graphemeCount(content) < 10 && i + 1 < lines.size()) {
            const QString next = TextUnits::trimmedSpacesAndTabs(lines.at(i + 1));
            // A next line with its own keyword is left for its own pass of the loop.
            if (!next.isEmpty() && !isTypePrefix(next)) {
                content = filterPromptLeak(next);
                // Skips the line just consumed; the log messages below then give its index.
                ++i;
                qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Line %1: MULTILINE - took content from next line").arg(i);
            }
        }
        const qsizetype length = TextUnits::graphemeCount(content);
        qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Line %1: MATCHED '%2' → content='%3...' (%4 chars)")
                                            .arg(i)
                                            .arg(match->prefix, Graphemes::leading(content, 50))
                                            .arg(length);
        if (length < 10) {
            qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Line %1: SKIP - too short (%2 < 10)").arg(i).arg(length);
            continue;
        }
        // The category is not part of the key, so the same text under INFO: and SAY: counts once
        // and keeps the category that came first.
        const QString key = TextUnits::trimmed(content.toLower());
        if (seen.contains(key)) {
            qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Line %1: SKIP - duplicate content").arg(i);
            continue;
        }
        seen.insert(key);
        found.append(Suggestion(match->category, content));
        // The hint may repeat what was said: its text stays at debug level.
        qCInfo(logging()).noquote() << QStringLiteral("🔍 [PARSE] Line %1: ✅ ADDED %2").arg(i).arg(
            SuggestionCategories::rawValue(match->category).toUpper());
        qCDebug(logging()).noquote() << QStringLiteral("🔍 [PARSE] Line %1: content: %2").arg(i).arg(
            Graphemes::leading(content, 80));
    }
    qCInfo(logging()).noquote() << QStringLiteral("🔍 [PARSE] Final result: %1 suggestions").arg(found.size());
    // Cut only after filtering, so rejected and duplicate lines take no place among the three. The
    // count logged above can be higher.
    return found.mid(0, 3);
}

} // namespace SuggestionParser
