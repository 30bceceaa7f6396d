/*
 * Builds the English prompts for each analysis type and tidies text on its way in and out.
 * systemPrompt() wraps taskInstruction(), and userPrompt() measures those same system prompts to
 * learn how much of the model's context is left for the transcript and the retrieved passages.
 * Callers pass outside text through neutralized() first, because userPrompt() inserts it as it
 * comes. Nothing is kept between calls except compiled patterns, so concurrent calls do not affect
 * each other.
 */
#include "AnalysisPrompts.h"

#include "Graphemes.h"
#include "PromptText.h"
#include "TextUnits.h"

#include <QRegularExpression>

#include <algorithm>

#include <unicode/uloc.h>

namespace AnalysisPrompts {

// Labels are joined in by concatenation, not by arg(), so a percent sign in a translated label
// stays plain text. The word limits in these texts are requests to the model; nothing here
// enforces them.
QString taskInstruction(AnalysisType type, const QString &you, const QString &they)
{
    switch (type) {
    case AnalysisType::summary:
        return QStringLiteral("Summarize this conversation in 3 parts:\n\n"
                              "1. Main outcome: One sentence about what was achieved or discussed.\n"
                              "2. Key points: What ")
               + you + QStringLiteral(" said vs what ") + they
               + QStringLiteral(" said (main arguments/positions).\n3. Takeaway: What ") + you
               + QStringLiteral(" should remember or do next.\n\n"
                                "Use appropriate labels in the response language. Be specific, cite actual content. "
                                "Maximum 250 words.");
    case AnalysisType::actionItems:
        return QStringLiteral("Extract FUTURE action items - things someone WILL DO after this conversation.\n\n"
                              "For each action item include:\n- Speaker: ")
               + you + QStringLiteral(" or ") + they
               + QStringLiteral("\n- Task description\n- Deadline (if mentioned)\n\n"
                                "Only include concrete commitments, not things discussed.\n"
                                "Use appropriate labels in the response language. If no future actions, state so.");
    case AnalysisType::decisions:
        return QStringLiteral("Extract DECISIONS - things both parties AGREED to do.\n\n"
                              "Decision examples: scheduled meetings, agreed actions, chosen approaches.\n"
                              "NOT decisions: opinions, preferences, one-sided statements.\n\n"
                              "For each decision, include:\n1. What was agreed\n2. Next step (what happens now)\n\n"
                              "Use appropriate labels in the response language. If no mutual agreements, state so.");
    case AnalysisType::metrics:
        return QStringLiteral("Analyze conversation dynamics with these metrics:\n\n"
                              "1. Talk Balance: Estimate speaking percentages for ")
               + you + QStringLiteral(" vs ") + they
               + QStringLiteral(" based on text length\n"
                                "2. Questions: Count questions asked by each speaker\n"
                                "3. Who led: Who introduced more topics or steered the conversation\n"
                                "4. Longest turn: Who spoke longest without interruption\n\n"
                                "Final assessment: Is the conversation balanced or one-sided?\n\n"
                                "Use appropriate labels in the response language. Base estimates on actual transcript content.");
    case AnalysisType::coaching:
        return QStringLiteral("Give 2-3 coaching tips for ") + you
               + QStringLiteral(" based on this conversation.\n\n"
                                "For each tip include:\n1. Observation: What you noticed in ")
               + you
               + QStringLiteral("'s communication\n2. Suggestion: How to improve\n\n"
                                "Focus on: listening, clarity, engagement, questions asked.\n"
                                "Use appropriate labels in the response language. Be specific, cite examples. "
                                "Be constructive, not critical. Maximum 150 words total.");
    }
    // Reached just for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new type lacks its text.
    return {};
}

QString systemPrompt(AnalysisType type, const QString &you, const QString &they)
{
    return QStringLiteral("You are analyzing a ") + you + u'/' + they + QStringLiteral(" conversation transcript.\n")
           + taskInstruction(type, you, they);
}

QString userPrompt(const QString &retrievalBlock, const QString &text, const QString &you, const QString &they,
                   const QString &languageName, qsizetype contextTokens)
{
    // Seven characters that set the passages apart from the transcript; they are charged to the
    // passages' share below, not to the transcript's.
    const QString separator = QStringLiteral("\n\n---\n\n");
    const QString open = QStringLiteral("<transcript>\n");
    const QString demand = QStringLiteral("\n</transcript>\n\nAnalyze this conversation. Keep ") + you + QStringLiteral(" and ") + they
              + QStringLiteral(" speaker labels as-is.\n\nCRITICAL: Write your ENTIRE response in ") + languageName
              + QStringLiteral(", including ALL section headers, labels, and content.\n"
                               "Do NOT use English labels like \"Observation:\", \"Suggestion:\", \"Decision:\" - translate them to ")
              + languageName + u'.';
    // What the model's context leaves once the instructions are in (the longest system prompt
    // these labels make): the transcript's excerpt first, then the passages.
    qsizetype system = 0;
    // The type of the request is not known here, so the longest system prompt is assumed. A new
    // analysis type must join this list, or a longer task text of its own would go uncounted.
    for (AnalysisType type : {AnalysisType::summary, AnalysisType::actionItems, AnalysisType::decisions, AnalysisType::metrics,
                              AnalysisType::coaching})
        system = std::max(system, TextUnits::graphemeCount(systemPrompt(type, you, they)));
    // May come out negative for a small context or long labels; the lower bound on the excerpt
    // covers that case.
    const qsizetype room = PromptText::promptChars(contextTokens) - system - TextUnits::graphemeCount(open)
                           - TextUnits::graphemeCount(demand);
    // Keeps the end of the text, at most 4000 characters as long as the minimum is not larger.
    // With a room of 6000, min(4000, 6000) gives 4000; with a negative room the minimum wins.
    const QString excerpt =
        Graphemes::trailing(text, std::max(PromptText::minExcerptChars, std::min<qsizetype>(transcriptWindow, room)));
    QString prompt;
    if (!retrievalBlock.isEmpty()) {
        // The passages get what the actual excerpt leaves, so a short transcript makes space for
        // more of them. With a room of 6000 and an excerpt of 4000, the block may take 6000 - 4000
        // - 7 = 1993 characters. This budget can be zero or negative.
        const QString block = PromptText::fitBlock(retrievalBlock, room - TextUnits::graphemeCount(excerpt)
                                                                       - TextUnits::graphemeCount(separator));
        // The separator is added just with a block, so a prompt whose passages did not fit starts
        // directly at the transcript tag.
        if (!block.isEmpty())
            prompt += block + separator;
    }
    return prompt + open + excerpt + demand;
}

QString languageName(const QString &code)
{
    const QByteArray id = code.toUtf8();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    // The same code serves as the language to name and as the language to name it in, so "ru"
    // gives "русский". A name too long for the buffer sets a failing status and ends in the
    // upper-case code below.
    const int32_t length = uloc_getDisplayLanguage(id.constData(), id.constData(), name, 128, &status);
    const QString found = U_SUCCESS(status) && length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(name), length)
                                                          : QString();
    // ICU echoes a code it has no name for.
    if (found.isEmpty() || found.compare(code, Qt::CaseInsensitive) == 0 || found == QLatin1String("und"))
        return code.toUpper();
    return found;
}

// The pattern tolerates spaces and any letter case, so "< / Transcript >" is replaced just like
// "</transcript>".
QString neutralized(const QString &outside)
{
    static const QRegularExpression transcriptTag(QStringLiteral(R"(<\s*/?\s*transcript\s*>)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    // Control tokens go first: removing one from the middle of a split tag can join its halves,
    // and the tag replacement after it then catches the result.
    QString text = PromptText::neutralize(outside);
    text.replace(transcriptTag, QStringLiteral("(transcript)"));
    return text;
}

QString cleanupResponse(const QString &answer)
{
    // The loop does not stop at a match, so stacked prefixes go too when they follow the list's
    // order. "Response: Hello" becomes " Hello" here, and the final trim removes the space left
    // behind.
    QString text = answer;
    for (const char *prefix : {"Response:", "Ответ:", "Antwort:", "Réponse:", "Respuesta:", "Відповідь:"}) {
        const QString p = QString::fromUtf8(prefix);
        if (text.startsWith(p))
            text.remove(0, p.size());
    }
    return text.trimmed();
}

} // namespace AnalysisPrompts
