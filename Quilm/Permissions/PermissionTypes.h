#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

/** @brief The state of one permission; the raw values are what QML and the logs see. */
enum class PermissionState {
    Unknown,     ///< "unknown": not decided yet, or not determinable
    Denied,      ///< "denied": the capability is missing
    Granted,     ///< "granted": the capability is available
    Requesting,  ///< "requesting": a request is running
};

[[nodiscard]] QString rawValue(PermissionState state);
[[nodiscard]] std::optional<PermissionState> permissionStateFromRaw(const QString &raw);

/** @brief The three permissions, in this order. */
enum class PermissionType { Microphone, ScreenRecording, Accessibility };

[[nodiscard]] QString rawValue(PermissionType type);
[[nodiscard]] std::optional<PermissionType> permissionTypeFromRaw(const QString &raw);

/**
 * @brief The state of the three permissions. QML reads each state as its raw text
 * ("granted", ...) and the derived flags as Booleans.
 */
struct PermissionStatus
{
    Q_GADGET
    QML_VALUE_TYPE(permissionStatus)
    Q_PROPERTY(QString microphone READ microphoneRaw)
    Q_PROPERTY(QString screenRecording READ screenRecordingRaw)
    Q_PROPERTY(QString accessibility READ accessibilityRaw)
    /** @brief Microphone and screen recording (system audio) are both granted. */
    Q_PROPERTY(bool allCoreGranted READ allCoreGranted)
    Q_PROPERTY(bool allGranted READ allGranted)
    Q_PROPERTY(bool anyDenied READ anyDenied)
    Q_PROPERTY(bool needsSetup READ needsSetup)
    /** @brief Microphone and accessibility are both granted. */
    Q_PROPERTY(bool dictationReady READ dictationReady)

public:
    PermissionState microphone = PermissionState::Unknown;
    PermissionState screenRecording = PermissionState::Unknown;
    PermissionState accessibility = PermissionState::Unknown;

    [[nodiscard]] bool allCoreGranted() const;
    [[nodiscard]] bool allGranted() const;
    [[nodiscard]] bool anyDenied() const;
    [[nodiscard]] bool needsSetup() const { return !allCoreGranted(); }
    [[nodiscard]] bool dictationReady() const;

    [[nodiscard]] QString microphoneRaw() const { return rawValue(microphone); }
    [[nodiscard]] QString screenRecordingRaw() const { return rawValue(screenRecording); }
    [[nodiscard]] QString accessibilityRaw() const { return rawValue(accessibility); }

    friend bool operator==(const PermissionStatus &, const PermissionStatus &) = default;
};

/** @brief Errors of the permission checks; no current flow raises them. */
enum class PermissionError { UnsupportedOS, Timeout, TccDatabaseError, BundleIdentityMismatch, RequiresRestart };

[[nodiscard]] QString errorDescription(PermissionError error);

/** @brief Diagnostic record about the process and its permission database; no current flow makes one. */
struct TCCDiagnosticInfo
{
    QString bundleIdentifier;
    std::optional<QUrl> executableURL;
    QString processInfo;
    bool tccDatabaseReadable = false;
    bool hasEntitlements = false;
    std::optional<QString> errorDetails;
    QStringList recommendedActions;
};

Q_DECLARE_METATYPE(PermissionStatus)
