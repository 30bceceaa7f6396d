/*
 * Looks up the analytics keys and hosts through BundleInfo on every call and keeps nothing itself;
 * the two hosts have a built-in fallback, used when the stored value is empty or holds only
 * whitespace.
 */
#include "SecureConfig.h"

#include "BundleInfo.h"

QString SecureConfig::telemetryAppID() { return BundleInfo::value(QStringLiteral("TelemetryAppID")); }
QString SecureConfig::sentryDSN() { return BundleInfo::value(QStringLiteral("SentryDSN")); }
QString SecureConfig::postHogKey() { return BundleInfo::value(QStringLiteral("PostHogKey")); }

QString SecureConfig::postHogHost()
{
    const QString host = BundleInfo::value(QStringLiteral("PostHogHost"));
    return host.trimmed().isEmpty() ? QString::fromLatin1(postHogEuHost) : host;
}

QString SecureConfig::telemetryHost()
{
    const QString host = BundleInfo::value(QStringLiteral("TelemetryHost"));
    return host.trimmed().isEmpty() ? QStringLiteral("https://nom.telemetrydeck.com") : host;
}

bool SecureConfig::isConfigured(const QString &value)
{
    return BundleInfo::isConfigured(value);
}
