#pragma once

#include <QString>

/**
 * @brief The analytics services' keys from the bundle information, read anew on every call.
 * A key counts as configured when it is not empty and holds no "YOUR_" placeholder.
 */
class SecureConfig
{
public:
    SecureConfig() = delete;

    static constexpr const char *postHogEuHost = "https://eu.i.posthog.com";

    [[nodiscard]] static QString telemetryAppID();
    [[nodiscard]] static QString sentryDSN();
    [[nodiscard]] static QString postHogKey();
    /** @brief The configured host, or the EU cloud endpoint when none is set. */
    [[nodiscard]] static QString postHogHost();
    /** @brief Where usage-analytics signals are sent (default: the service's own ingest host). */
    [[nodiscard]] static QString telemetryHost();
    [[nodiscard]] static bool isConfigured(const QString &value);
};
