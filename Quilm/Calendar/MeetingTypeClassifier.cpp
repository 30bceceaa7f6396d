/*
 * Decides what kind of meeting an event is from its title, notes and attendees, trying the
 * cheapest means first. classify shortens the title and applies the quick rules; if none fits, it
 * builds a prompt, asks the language model and reads the answer with parseResponse. A missing
 * model, an error result or an exception leads to the broader fallback rules, so these paths still
 * yield a classification. Nothing is stored between calls, and the confidence values tell the
 * caller which path was taken only roughly.
 */
#include "MeetingTypeClassifier.h"

#include "AppLogger.h"
#include "Installed.h"
#include "Graphemes.h"

#include <QStringList>
#include <array>
#include <vector>
#include <utility>

namespace {

// The keywords are written in lower case and in UTF-8, because they are compared with a lowercased
// title.
struct KeywordRule
{
    std::vector<const char *> keywords;
    MeetingType type;
    float confidence;
};

// Finds keywords anywhere in the text, also inside longer words: "team" is found in "steamship".
// The case has to match, so the caller lowercases the text first.
template<typename Keywords>
bool containsAny(const QString &text, const Keywords &keywords)
{
    for (const char *keyword : keywords) {
        if (text.contains(QString::fromUtf8(keyword)))
            return true;
    }
    return false;
}

/**
 * The most of an event's title the rules and the prompt look at. A title names a meeting in a few
 * words; an invitation's title is outside text of any length, and all text work on it (the rules,
 * the prompt, the cleaning of control tokens before the model sees it) runs when the calendar
 * opens, for every event. Its start is all the classification needs.
 */
constexpr qsizetype maxTitleGraphemes = 200;
/** The notes' share of the prompt. */
constexpr qsizetype maxNotesGraphemes = 150;

/** The first @p count user-perceived characters of @p text, looking no further than needed. */
QString leadingCapped(const QString &text, qsizetype count)
{
    // A grapheme of more than 16 code units is a pile of combining marks: cut through it.
    return Graphemes::leading(QStringView(text).left(count * 16).toString(), count);
}

void logClassification(const char *kind, const MeetingClassification &result)
{
    qCInfo(AppLogger::general()).noquote()
        << QStringLiteral("MeetingTypeClassifier: %1 classification → %2 (%3)")
               .arg(QLatin1String(kind), MeetingTypes::rawValue(result.type))
               .arg(double(result.confidence), 0, 'f', 6);
}

} // namespace

namespace MeetingTypePrompts {

QString systemPrompt()
{
    // The names under TYPES are the words the model is meant to answer with. A new type needs its
    // name here and has to be recognised by parseResponse, through its raw value or an alias, or
    // the answer ends as Unknown. The empty strings become blank lines in the prompt.
    static const QStringList lines {
        QStringLiteral("Classify calendar event into meeting type. Output ONLY the type name, nothing else."),
        QString(),
        QStringLiteral("TYPES:"),
        QStringLiteral("- interview (job interviews, candidate screenings, hiring calls)"),
        QStringLiteral("- sales (sales calls, demos, pitches, prospect meetings)"),
        QStringLiteral("- standup (daily standups, scrums, sync meetings)"),
        QStringLiteral("- oneOnOne (1:1 meetings, manager check-ins, mentoring)"),
        QStringLiteral("- teamMeeting (team meetings, all-hands, retrospectives)"),
        QStringLiteral("- clientCall (external client calls, customer meetings)"),
        QStringLiteral("- presentation (webinars, demos, presentations)"),
        QStringLiteral("- brainstorm (planning, ideation, design reviews)"),
        QStringLiteral("- unknown (cannot determine)"),
        QString(),
        QStringLiteral("EXAMPLES:"),
        QString(),
        QStringLiteral("Event: \"Interview: Frontend Developer - Morvath\""),
        QStringLiteral("→ interview"),
        QString(),
        QStringLiteral("Event: \"Demo for Acme Corp - Q4 Deal\""),
        QStringLiteral("→ sales"),
        QString(),
        QStringLiteral("Event: \"Daily Standup\""),
        QStringLiteral("→ standup"),
        QString(),
        QStringLiteral("Event: \"1:1 with Quennel\""),
        QStringLiteral("Attendees: 2"),
        QStringLiteral("→ oneOnOne"),
        QString(),
        QStringLiteral("Event: \"Team Sync\""),
        QStringLiteral("Attendees: 5"),
        QStringLiteral("→ teamMeeting"),
        QString(),
        QStringLiteral("Event: \"Call with buyer@client-company.example\""),
        QStringLiteral("→ clientCall"),
        QString(),
        QStringLiteral("Event: \"Собеседование Senior iOS разработчик\""),
        QStringLiteral("→ interview"),
        QString(),
        QStringLiteral("Event: \"Созвон с командой\""),
        QStringLiteral("→ teamMeeting"),
        QString(),
        QStringLiteral("Event: \"Планирование спринта\""),
        QStringLiteral("→ brainstorm"),
        QString(),
        QStringLiteral("Output ONLY the type name (e.g., \"interview\", \"sales\", \"standup\")."),
    };
    return lines.join(QLatin1Char('\n'));
}

// Uses the same "Event:" and "Attendees:" lines as the examples in the system prompt, so the model
// sees a familiar shape. The title is inserted as given, and classify has already shortened it;
// the notes are shortened here. Facts that are not known get no line: a count of 0 is left out and
// not written as "Attendees: 0".
QString buildUserPrompt(const QString &title, const std::optional<QString> &notes, int attendeeCount, bool hasExternalAttendees)
{
    QString prompt = QStringLiteral("Event: \"") + title + QStringLiteral("\"\n");
    if (notes && !notes->isEmpty())
        prompt += QStringLiteral("Notes: ") + leadingCapped(*notes, maxNotesGraphemes) + QLatin1Char('\n');
    if (attendeeCount > 0)
        prompt += QStringLiteral("Attendees: %1\n").arg(attendeeCount);
    if (hasExternalAttendees)
        prompt += QStringLiteral("Has external participants: yes\n");
    prompt += QStringLiteral("\nClassify this event:");
    return prompt;
}

// Copes with answers that are more than the bare name. "Type: Sales" becomes "type: sales", then "
// sales", and after the second trim "sales", which is looked up as a raw value. Only when that
// fails are the aliases searched.
MeetingType parseResponse(const QString &answer)
{
    QString text = answer.toLower().trimmed();
    text.remove(QStringLiteral("type:"));
    text.remove(QStringLiteral("→"));
    text = text.trimmed();
    if (const std::optional<MeetingType> exact = MeetingTypes::fromRawValue(text))
        return *exact;
    // The order of the table decides, not the place in the answer: "sync with the team" gives
    // TeamMeeting, because "team" stands before "sync". The aliases also catch names changed by
    // the lowercasing, for "teammeeting" contains "team" and "clientcall" contains "client".
    static const std::array<std::pair<const char *, MeetingType>, 21> aliases {{
        {"1:1", MeetingType::OneOnOne},        {"1-1", MeetingType::OneOnOne},
        {"one-on-one", MeetingType::OneOnOne}, {"one on one", MeetingType::OneOnOne},
        {"oneonone", MeetingType::OneOnOne},   {"team meeting", MeetingType::TeamMeeting},
        {"team", MeetingType::TeamMeeting},    {"retrospective", MeetingType::TeamMeeting},
        {"retro", MeetingType::TeamMeeting},   {"client call", MeetingType::ClientCall},
        {"client", MeetingType::ClientCall},   {"daily", MeetingType::Standup},
        {"scrum", MeetingType::Standup},       {"sync", MeetingType::Standup},
        {"demo", MeetingType::Presentation},   {"webinar", MeetingType::Presentation},
        {"pitch", MeetingType::Sales},         {"hiring", MeetingType::Interview},
        {"candidate", MeetingType::Interview}, {"planning", MeetingType::Brainstorm},
        {"ideation", MeetingType::Brainstorm},
    }};
    for (const auto &[alias, type] : aliases) {
        if (text.contains(QLatin1String(alias)))
            return type;
    }
    return MeetingType::Unknown;
}

} // namespace MeetingTypePrompts

std::optional<MeetingClassification> MeetingTypeClassifier::quickClassification(const QString &title, int attendeeCount)
{
    // The first matching rule wins, so the order is part of the result: "Daily 1:1" is a Standup,
    // because that rule comes before OneOnOne.
    static const std::array<KeywordRule, 5> rules {{
        {{"interview", "собеседование", "candidate", "hiring"}, MeetingType::Interview, 0.95f},
        {{"standup", "daily", "scrum", "daily sync"}, MeetingType::Standup, 0.95f},
        {{"1:1", "1-1", "one on one", "1 on 1"}, MeetingType::OneOnOne, 0.95f},
        {{"demo for", "sales call", "pitch to"}, MeetingType::Sales, 0.9f},
        {{"webinar", "presentation"}, MeetingType::Presentation, 0.9f},
    }};
    const QString lower = title.toLower();
    for (const KeywordRule &rule : rules) {
        if (containsAny(lower, rule.keywords))
            return MeetingClassification {rule.type, rule.confidence};
    }
    // Reached only without a keyword match, so "Demo for Acme" with two attendees stays Sales at
    // 0.9. The head count alone is weaker evidence, hence the lower 0.7.
    if (attendeeCount == 2)
        return MeetingClassification {MeetingType::OneOnOne, 0.7f};
    // No answer here is what sends classify on to the language model.
    return std::nullopt;
}

// Uses looser words than the quick rules and gives lower confidence for them. The tests run from
// the most telling to the least: "Team sales sync" is Sales at 0.6, because the sales words are
// tried before "team".
MeetingClassification MeetingTypeClassifier::fallbackClassification(const QString &title, int attendeeCount)
{
    const QString lower = title.toLower();
    if (containsAny(lower, std::vector<const char *> {"demo", "sales", "pitch"}))
        return {MeetingType::Sales, 0.6f};
    if (containsAny(lower, std::vector<const char *> {"sync", "team"}))
        return {MeetingType::TeamMeeting, 0.5f};
    // Without a keyword, four attendees give TeamMeeting at 0.3, while three fall through to
    // Unknown at 0.1.
    if (attendeeCount >= 4)
        return {MeetingType::TeamMeeting, 0.3f};
    return {MeetingType::Unknown, 0.1f};
}

// Looked up for each classification, so a model installed after this object was built is still
// found. A model given to the constructor takes precedence.
MeetingTypeLanguageModel *MeetingTypeClassifier::model() const
{
    return m_model ? m_model : Installed<MeetingTypeLanguageModel>::get();
}

QFuture<MeetingClassification> MeetingTypeClassifier::classify(const QString &fullTitle, const std::optional<QString> &notes,
                                                               int attendeeCount, bool hasExternalAttendees)
{
    // Everything below works on the shortened title, the fallback included. A keyword beyond the
    // first 200 characters has no effect.
    const QString title = leadingCapped(fullTitle, maxTitleGraphemes);
    if (const std::optional<MeetingClassification> quick = quickClassification(title, attendeeCount)) {
        logClassification("Quick", *quick);
        return QtFuture::makeReadyFuture(*quick);
    }
    MeetingTypeLanguageModel *languageModel = model();
    if (!languageModel) {
        qCWarning(AppLogger::general()).noquote() << "MeetingTypeClassifier: LLM failed, using fallback: no language model is installed";
        return QtFuture::makeReadyFuture(fallbackClassification(title, attendeeCount));
    }
    const QString userPrompt = MeetingTypePrompts::buildUserPrompt(title, notes, attendeeCount, hasExternalAttendees);
    // The answer is limited to 50 characters, enough for a type name. The continuations capture
    // copies of the title and the count and not this object, since they may run after classify has
    // returned.
    return languageModel->generateChat(MeetingTypePrompts::systemPrompt(), userPrompt, 50)
        .then([title, attendeeCount](const Result<QString> &answer) {
            if (!answer) {
                qCWarning(AppLogger::general()).noquote()
                    << "MeetingTypeClassifier: LLM failed, using fallback:" << answer.error().message;
                return fallbackClassification(title, attendeeCount);
            }
            const MeetingType type = MeetingTypePrompts::parseResponse(*answer);
            // An answer that names no type is still taken as the model's verdict: it becomes
            // Unknown at 0.3, and the fallback rules are not tried.
            const MeetingClassification result {type, type == MeetingType::Unknown ? 0.3f : 0.85f};
            logClassification("LLM", result);
            return result;
        })
        .onFailed([title, attendeeCount] {
            // Reached when an exception ends the model's future or escapes the step above. An
            // ordinary error result has already been handled there.
            qCWarning(AppLogger::general()).noquote() << "MeetingTypeClassifier: LLM failed, using fallback: the model call broke off";
            return fallbackClassification(title, attendeeCount);
        });
}
