#pragma once

#include <QString>

#include <optional>

/** @brief The events reported to the analytics services; the raw value is the event name sent. */
enum class AnalyticsEvent {
    appLaunched,
    onboardingCompleted,
    permissionsGranted,
    recordingStarted,
    recordingEnded,
    recordingPaused,
    transcriptionCompleted,
    suggestionViewed,
    analysisGenerated,
    whisperModelChanged,
    languageChanged,
    microphoneChanged,
    calendarConnected,
    calendarEventLinked,
    documentImported,
    ragSearchPerformed,
    errorOccurred,
    feedbackSubmitted,
};

namespace AnalyticsEvents {
/** @brief The event's name, e.g. "app_launched". */
[[nodiscard]] QString rawValue(AnalyticsEvent event);
/** @brief The event named @p name; nullopt for any other text. */
[[nodiscard]] std::optional<AnalyticsEvent> fromRawValue(const QString &name);
} // namespace AnalyticsEvents

/** @brief Crash-report levels of breadcrumbs and messages. */
enum class AnalyticsLevel { debug, info, warning, error, fatal };

/** @brief Final state of a tracing transaction. */
enum class SpanStatus { ok, internalError };
