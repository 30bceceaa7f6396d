#pragma once

#include "MeetingContext.h"
#include "Transcription.h"

#include <QList>
#include <QObject>
#include <optional>

/**
 * @brief The live-suggestion generator as the session wiring feeds it. A generator starts with its
 * session already active, so the first recording after launch needs no startSession().
 */
class SuggestionGenerating : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SuggestionGenerating() override = default;

    /**
     * @brief Offers the whole live transcript; the generator decides itself whether suggestions are
     * due and publishes them when they are. Never fails.
     */
    virtual void generateSuggestions(const QList<Transcription> &transcript, const std::optional<QString> &sessionLanguage,
                                     const std::optional<MeetingContext> &meetingContext) = 0;
    /** @brief Ends the session: suggestions, transcript buffer, timing, language and context cleared. */
    virtual void clear() = 0;
    /** @brief Starts a new session for @p recordingId with @p meetingContext. */
    virtual void startSession(const std::optional<QString> &recordingId, const std::optional<MeetingContext> &meetingContext) = 0;
};
