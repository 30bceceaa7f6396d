/*
 * Registers, once per process, a whisper.cpp log callback that drops null or blank text and passes
 * the rest on to Qt's categorised logging.
 */
#include "WhisperLogRoute.h"

#include "AppLogger.h"

#include <whisper.h>

#include <mutex>

namespace {

void route(ggml_log_level level, const char *text, void *)
{
    if (!text)
        return;
    // Trimming also removes a trailing newline, which would otherwise leave empty lines in the
    // log.
    const QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty())
        return;
    if (level == GGML_LOG_LEVEL_ERROR)
        qCWarning(AppLogger::recognizer).noquote() << line;
    else
        qCDebug(AppLogger::recognizer).noquote() << line;
}

} // namespace

void WhisperLogRoute::install()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(route, nullptr); });
}
