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

/**
 * @brief Warnings of one kind that may come by the thousand (one per damaged row of an index, one
 * per unreadable file): the first few are logged as they come, the rest only counted, and one
 * line tells how many were left out when the summary is flushed or goes out of scope, so a bad
 * index cannot fill the log and rotate the earlier logs away.
 * @code
 * WarningSummary unreadable(AppLogger::general(), QStringLiteral("Failed to load record metadata"));
 * for (const Row &row : rows)
 *     if (!load(row)) unreadable.warn(QStringLiteral("Failed to load record metadata %1: %2").arg(row.id, error));
 * @endcode
 * One thread at a time.
 */
class WarningSummary
{
public:
    /** @brief Logs up to @p shown warnings in @p category; @p what names the kind in the summary line. */
    WarningSummary(const QLoggingCategory &category, QString what, int shown = 5);
    ~WarningSummary();
    WarningSummary(const WarningSummary &) = delete;
    WarningSummary &operator=(const WarningSummary &) = delete;

    /** @brief Logs @p message while fewer than the limit were logged since the last flush; else counts it. */
    void warn(const QString &message);
    /** @brief Logs how many were left out, if any, and starts again. */
    void flush();
    /** @brief Warnings since the last flush, logged or not. */
    [[nodiscard]] int count() const { return m_count; }

private:
    const QLoggingCategory &m_category;
    QString m_what;
    int m_shown;
    int m_count = 0;
};
