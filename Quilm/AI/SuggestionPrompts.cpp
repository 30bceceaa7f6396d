/*
 * Builds both request texts from the chosen categories, the language and the conversation. The two
 * functions take their lead prefix from the same sorted list, so the rule in the system prompt and
 * the closing line of the user prompt name the same category. The user prompt builds the system
 * prompt again just to measure it, so a longer wording there shrinks the room for the excerpt and
 * the passages here.
 */
#include "SuggestionPrompts.h"

#include "Graphemes.h"
#include "PromptText.h"
#include "TextUnits.h"

#include <algorithm>

namespace {

// The word before the colon has to match the category's raw value in upper case, because
// leadPrefix() builds the demanded prefix from that value. Info leaves the switch and shares the
// final return, which also covers a value outside the enumeration; with no default label, a
// compiler can still warn about a category left out.
QString detailedLine(Suggestion::Category category)
{
    switch (category) {
    case Suggestion::Category::Action:
        return QStringLiteral("ACTION: specific next step - exact behavior, when to do it, how to measure success, what to observe");
    case Suggestion::Category::Answer:
        return QStringLiteral("ANSWER: comprehensive thesis - what to emphasize, how to structure response, key arguments, supporting examples");
    case Suggestion::Category::Core:
        return QStringLiteral("CORE: first principles analysis - hidden assumption, the real question behind words, underlying trade-off");
    case Suggestion::Category::Info:
        break;
    case Suggestion::Category::Insight:
        return QStringLiteral("INSIGHT: detailed analysis - what pattern you notice, specific evidence, why this matters, how to use this");
    case Suggestion::Category::Question:
        return QStringLiteral("QUESTION: strategic follow-up - what insight it reveals, why it matters, what to listen for in response");
    }
    return QStringLiteral("INFO: define the term/concept in depth - what it IS, how it works, key distinctions, common misconceptions, practical implications");
}

QString shortLine(Suggestion::Category category)
{
    switch (category) {
    case Suggestion::Category::Action: return QStringLiteral("ACTION: specific next step (measurable)");
    case Suggestion::Category::Answer: return QStringLiteral("ANSWER: key thesis for responding (NOT a script)");
    case Suggestion::Category::Core: return QStringLiteral("CORE: underlying assumption/first principle");
    case Suggestion::Category::Info: break;
    case Suggestion::Category::Insight: return QStringLiteral("INSIGHT: pattern in their position (with evidence)");
    case Suggestion::Category::Question: return QStringLiteral("QUESTION: follow-up to deepen understanding");
    }
    return QStringLiteral("INFO: define the term/concept (what it IS, how it works)");
}

// The limit is per line, so it falls as lines are added while the total grows slowly: one line
// gets 150 words, two get 80 each (160), three get 60 each (180).
int wordLimit(qsizetype count)
{
    if (count <= 1)
        return 150;
    return count == 2 ? 80 : 60;
}

/** The lead category's raw value upper-cased; INFO for an empty set, which no caller passes. */
QString leadPrefix(const QList<Suggestion::Category> &ordered)
{
    return SuggestionCategories::rawValue(ordered.isEmpty() ? Suggestion::Category::Info : ordered.first()).toUpper();
}

} // namespace

namespace SuggestionPrompts {

QList<Suggestion::Category> ordered(const QSet<Suggestion::Category> &types)
{
    // A QSet iterates in no fixed order; without the sort the same set could give a different lead
    // prefix from call to call.
    QList<Suggestion::Category> list(types.cbegin(), types.cend());
    std::sort(list.begin(), list.end(), [](Suggestion::Category a, Suggestion::Category b) {
        return SuggestionCategories::rawValue(a) < SuggestionCategories::rawValue(b);
    });
    return list;
}

QString buildSystemPrompt(const QSet<Suggestion::Category> &types, const QString &language)
{
    const QList<Suggestion::Category> list = ordered(types);
    const qsizetype count = list.size();
    const QString name = PromptText::nativeLanguageName(language).value_or(language.toUpper());
    QStringList lines;
    for (Suggestion::Category category : list)
        lines << (count == 1 ? detailedLine(category) : shortLine(category));
    // For Question and Action this asks for exactly 2 lines, lists ACTION before QUESTION, demands
    // a start with "ACTION:" and allows 80 words per line.
    return QStringLiteral("Conversation assistant. Output EXACTLY ") + QString::number(count)
        + QStringLiteral(" line(s).\n\nLANGUAGE: Write ENTIRE content in ") + name
        + QStringLiteral(". Do NOT explain in English.\n\nREQUIRED TYPE(S):\n") + lines.join(QLatin1Char('\n'))
        + QStringLiteral("\n\nRULES:\n- Start with ") + leadPrefix(list)
        + QStringLiteral(": (keep prefix in English, content in ") + name + QStringLiteral(")\n- At most ")
        + QString::number(wordLimit(count)) + QStringLiteral(" words per line\n- Be SPECIFIC to this conversation");
}

QString buildUserPrompt(const QString &transcript, const QString &language, const QSet<Suggestion::Category> &types,
                        const QString &ragContext, qsizetype contextTokens)
{
    const QString head = QStringLiteral("/no_think\n");
    const QString separator = QStringLiteral("\n\n---\n\n");
    const QString label = QStringLiteral("CONVERSATION:\n");
    const QString lead = QStringLiteral("\n\nStart your response with ") + leadPrefix(ordered(types)) + QLatin1Char(':');
    // What the model's context leaves once the instructions are in: the conversation's excerpt
    // first, then the passages.
    const qsizetype room = PromptText::promptChars(contextTokens) - TextUnits::graphemeCount(buildSystemPrompt(types, language))
                           - TextUnits::graphemeCount(head) - TextUnits::graphemeCount(label) - TextUnits::graphemeCount(lead);
    // With a room of 3000 the window wins and 800 characters are kept; with a room below
    // minExcerptChars, even a negative one, that minimum wins.
    const QString excerpt =
        Graphemes::trailing(transcript, std::max(PromptText::minExcerptChars, std::min<qsizetype>(transcriptWindow, room)));
    QString prompt = head;
    if (!ragContext.isEmpty()) {
        // The passages get what the excerpt left: a room of 3000, less 800 for the excerpt and 7
        // for the separator, leaves 2193 characters. An empty block drops the separator too.
        const QString block =
            PromptText::fitBlock(ragContext, room - TextUnits::graphemeCount(excerpt) - TextUnits::graphemeCount(separator));
        if (!block.isEmpty())
            prompt += block + separator;
    }
    return prompt + label + excerpt + lead;
}

} // namespace SuggestionPrompts
