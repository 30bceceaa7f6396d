#pragma once

#include <QLoggingCategory>
#include <QString>

/**
 * @brief The shared loggers, one per functional area, all under the "com.quilm.app" subsystem.
 *
 * Use them with Qt's category macros; the levels of the design map onto Qt's as follows:
 *   debug, info     -> qCDebug   (off unless enabled, e.g. QT_LOGGING_RULES="com.quilm.app.*.debug=true")
 *   default/notice  -> qCInfo
 *   error           -> qCWarning (the text usually starts with "❌ ")
 *   fault           -> qCCritical
 * Lines go to stderr and to "logs/quilm.log" under the application data folder once
 * installMessageHandler() has run. Transcript text and secrets are only ever logged at debug level.
 */
class AppLogger
{
public:
    AppLogger() = delete;

    static constexpr const char *subsystem = "com.quilm.app";

    static const QLoggingCategory &audio();
    static const QLoggingCategory &transcription();
    /** @brief The speech recognizer's (whisper.cpp's) own messages. */
    static const QLoggingCategory &recognizer();
    static const QLoggingCategory &llm();
    static const QLoggingCategory &ui();
    static const QLoggingCategory &permissions();
    static const QLoggingCategory &general();

    static void audioInfo(const QString &message);
    static void audioError(const QString &message);
    static void audioDebug(const QString &message);
    static void transcriptionInfo(const QString &message);
    static void transcriptionError(const QString &message);
    static void transcriptionDebug(const QString &message);
    static void recognizerInfo(const QString &message);
    static void recognizerError(const QString &message);
    static void notice(const QString &message);
    static void fault(const QString &message);

    /**
     * @brief Sends every Qt message to stderr and to @p logDirectory/quilm.log (rotated at 5 MiB,
     * three old files kept). An empty directory logs to stderr only.
     */
    static void installMessageHandler(const QString &logDirectory);
    /** @brief The file the handler writes to, or an empty string. */
    static QString logFilePath();

    /**
     * @brief @p text with control characters and line separators written as escapes ("\n",
     * "\u{1b}"), so a record id or file name from outside can never start a fake log line. The
     * handler applies it to every message.
     */
    [[nodiscard]] static QString escaped(const QString &text);
};
