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

    Transcription() = default;
    Transcription(QString text_, AudioSource source_, QDateTime timestamp_)
        : id(QUuid::createUuid())
        , text(std::move(text_))
        , source(source_)
        , timestamp(std::move(timestamp_))
    {
    }
};

Q_DECLARE_METATYPE(Transcription)
