#pragma once

#include "AppLogger.h"
#include "AudioSource.h"

#include <QString>

/**
 * @brief Log lines that carry transcript text. Transcript text is private, so it only reaches the
 * log at debug level; with debug off the same event is logged at default level without the text.
 */
namespace TranscriptLog {

/**
 * @brief Logs @p withText at debug level when debug output of the transcription category is on,
 * otherwise @p withoutText at default level.
 */
inline void info(const QString &withText, const QString &withoutText)
{
    if (AppLogger::transcription().isDebugEnabled())
        qCDebug(AppLogger::transcription).noquote() << withText;
    else
        qCInfo(AppLogger::transcription).noquote() << withoutText;
}

/** @brief The same at error level: the text is only added when debug output is on. */
inline void error(const QString &withText, const QString &withoutText)
{
    if (AppLogger::transcription().isDebugEnabled())
        qCWarning(AppLogger::transcription).noquote() << withText;
    else
        qCWarning(AppLogger::transcription).noquote() << withoutText;
}

/** @brief A placeholder for withheld text: its length only. */
inline QString withheld(const QString &text)
{
    return QStringLiteral("<%1 chars>").arg(text.size());
}

/** @brief The short stream label of log lines: "mic" or "speaker". */
inline QString label(AudioSource source)
{
    return source == AudioSource::Microphone ? QStringLiteral("mic") : QStringLiteral("speaker");
}

} // namespace TranscriptLog
