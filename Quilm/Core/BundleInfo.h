#pragma once

#include <QJsonObject>
#include <QString>

/**
 * @brief Build-time service configuration: analytics keys, the Google OAuth client and the
 * service endpoints, compiled in from config/bundle-info.json (or the committed example with
 * empty values). Every key can be overridden at run time by the environment variable
 * "QUILM_" + the key in upper case (for example QUILM_SENTRYDSN), which tests use to point the
 * clients at local fakes.
 */
class BundleInfo
{
public:
    BundleInfo() = delete;

    static constexpr const char *bundleIdentifier = "com.quilm.app";

    /** @brief The value of @p key, the environment override first; empty when unset. */
    [[nodiscard]] static QString value(const QString &key);

    /** @brief False for an empty value or one that still holds a "YOUR_" placeholder. */
    [[nodiscard]] static bool isConfigured(const QString &value);

    /** @brief Replaces the compiled-in table (tests only). */
    static void setValuesForTesting(const QJsonObject &values);
};
