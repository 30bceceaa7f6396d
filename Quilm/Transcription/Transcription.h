#pragma once

#include "AudioSource.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

/**
 * @brief One live transcript bubble: the running text of one speaker turn. Identity is the id alone;
 * every edit of a bubble in the live list replaces it with a new value and a new id, so views see
 * an edited bubble as a new row.
 */
struct Transcription
{
    QUuid id;
    QString text;
    AudioSource source = AudioSource::Microphone;
    /** @brief The bubble's start: the speech start of the chunk that opened it. */
    QDateTime timestamp;
    /** @brief The end of the bubble's audio: the latest speech end of its texts; invalid when unknown. */
    QDateTime endTime;

    Transcription() = default;
    Transcription(QString text_, AudioSource source_, QDateTime timestamp_, QDateTime endTime_ = {})
        : id(QUuid::createUuid())
        , text(std::move(text_))
        , source(source_)
        , timestamp(std::move(timestamp_))
        , endTime(std::move(endTime_))
    {
    }
};

Q_DECLARE_METATYPE(Transcription)
