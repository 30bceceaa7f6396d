#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct MeetingContext;

/**
 * @brief What the recording state machine drives: the session's recording buffer and the save
 * pipeline behind it.
 *
 * The production implementation pairs the per-session recording buffer with the save service;
 * tests put in their own so that every transition can be forced, including failures.
 */
class RecordingSessionBackend
{
public:
    /** @brief The end of a save: the record's id and bubble texts, or the user's error message. */
    struct SaveOutcome
    {
        bool ok = false;
        QString recordId;
        QStringList bubbleTexts;
        QString errorMessage;
        /** The saved record's title. */
        QString title;
    };

    virtual ~RecordingSessionBackend() = default;

    /** @brief Makes the record id and opens the files; returns the error description, empty on success. */
    virtual QString startRecording(const std::shared_ptr<const MeetingContext> &eventContext) = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;
    /** @brief Drops the recording and removes its folder in the background. */
    virtual void discard() = 0;
    /**
     * @brief Finalises the files and saves the record; @p done runs later on the calling thread.
     *
     * After a failure the recording's data stays held, so calling this again retries the save
     * without losing the transcript.
     */
    virtual void finalizeAndSave(std::function<void(const SaveOutcome &)> done) = 0;
};
