#pragma once

#include "MeetingContext.h"
#include "TranscriptionBubble.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

#include <optional>

/**
 * @brief A finished recording on its way to the save pipeline. The audio is already in the record
 * folder's "mic.wav" and "speaker.wav"; the two sample lists exist only for callers that hold audio
 * in memory and stay empty for recorded sessions.
 */
struct RecordingData
{
    std::optional<QString> recordId;
    std::optional<QVector<float>> microphoneAudio;
    std::optional<QVector<float>> speakerAudio;
    QList<TranscriptionBubble> transcriptionBubbles;
    std::optional<QString> detectedLanguage;
    QDateTime startTime;
    std::optional<MeetingContext> eventContext;
    /** @brief The length of the longer of the two files, in milliseconds. */
    qint64 durationMs = 0;
    bool hasSpeakerAudio = false;
    /** @brief Speech was still waiting for recognition when the save went on without it. */
    bool transcriptIncomplete = false;
};
