/*
 * Records the calls made to a suggestion generator and produces no suggestions. Requests for
 * suggestions go into one list, clears and session starts into another, so order is kept within
 * each list but not between them.
 */
#pragma once

#include "SuggestionGenerating.h"

#include <QStringList>

/** @brief Notes every call the session wiring makes of the suggestion generator. */
class FakeSuggestionGenerator : public SuggestionGenerating
{
    Q_OBJECT

public:
    using SuggestionGenerating::SuggestionGenerating;

    struct Request
    {
        qsizetype transcriptSize;
        std::optional<QString> language;
        bool withContext;
    };
    QList<Request> requests;
    /** @brief "clear" and "start(<recording id>,<event title>)" entries in call order. */
    QStringList events;

    void generateSuggestions(const QList<Transcription> &transcript, const std::optional<QString> &language,
                             const std::optional<MeetingContext> &context) override
    {
        /* Only the transcript's size and the presence of a context are kept, not their contents. */
        requests.append({transcript.size(), language, context.has_value()});
    }
    void clear() override { events << QStringLiteral("clear"); }
    void startSession(const std::optional<QString> &recordingId, const std::optional<MeetingContext> &context) override
    {
        /* Missing values are written as "none", so a start without recording and context reads
           "start(none,none)". */
        events << QStringLiteral("start(%1,%2)").arg(recordingId.value_or(QStringLiteral("none")),
                                                     context ? context->eventTitle : QStringLiteral("none"));
    }
};
