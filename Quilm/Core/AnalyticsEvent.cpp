/*
 * Translates analytics events to the names they are sent under, and back. Both directions scan the
 * same table, so a name and its event cannot drift apart.
 */
#include "AnalyticsEvent.h"

#include <array>
#include <utility>

namespace {

// The enum and this table are matched by hand. An event without a row still compiles but has no
// name, and a size larger than the number of rows adds a pair of appLaunched and a null name.
constexpr std::array<std::pair<AnalyticsEvent, const char *>, 18> kNames {{
    {AnalyticsEvent::appLaunched, "app_launched"},
    {AnalyticsEvent::onboardingCompleted, "onboarding_completed"},
    {AnalyticsEvent::permissionsGranted, "permissions_granted"},
    {AnalyticsEvent::recordingStarted, "recording_started"},
    {AnalyticsEvent::recordingEnded, "recording_ended"},
    {AnalyticsEvent::recordingPaused, "recording_paused"},
    {AnalyticsEvent::transcriptionCompleted, "transcription_completed"},
    {AnalyticsEvent::suggestionViewed, "suggestion_viewed"},
    {AnalyticsEvent::analysisGenerated, "analysis_generated"},
    {AnalyticsEvent::whisperModelChanged, "whisper_model_changed"},
    {AnalyticsEvent::languageChanged, "language_changed"},
    {AnalyticsEvent::microphoneChanged, "microphone_changed"},
    {AnalyticsEvent::calendarConnected, "calendar_connected"},
    {AnalyticsEvent::calendarEventLinked, "calendar_event_linked"},
    {AnalyticsEvent::documentImported, "document_imported"},
    {AnalyticsEvent::ragSearchPerformed, "rag_search_performed"},
    {AnalyticsEvent::errorOccurred, "error_occurred"},
    {AnalyticsEvent::feedbackSubmitted, "feedback_submitted"},
}};

} // namespace

QString AnalyticsEvents::rawValue(AnalyticsEvent event)
{
    for (const auto &[e, name] : kNames) {
        if (e == event)
            return QString::fromLatin1(name);
    }
    // Only an event that has no row gets here, and its name is a null string.
    return {};
}

std::optional<AnalyticsEvent> AnalyticsEvents::fromRawValue(const QString &name)
{
    for (const auto &[e, raw] : kNames) {
        // The match is exact and case-sensitive: "app_launched" is found, "App_Launched" is not.
        if (name == QLatin1String(raw))
            return e;
    }
    return std::nullopt;
}
