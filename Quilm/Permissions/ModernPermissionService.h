#pragma once

#include "SharedInstance.h"

#include "PermissionTypes.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AudioServer;
class QQmlEngine;
class QJSEngine;

/**
 * @brief Knows whether Quilm can use the microphone, the system audio ("screen recording") and
 * input access to other applications ("accessibility"), by asking the desktop what it offers:
 * - microphone: the audio server answers and has a source that is not a monitor;
 * - screen recording: the default sink of the audio server has a monitor source;
 * - accessibility: an X11 display with XInput2 and XTest.
 * An audio server that does not answer leaves both audio states "unknown".
 *
 * Checks never prompt. They run on a worker thread (the audio server may take up to two seconds
 * to answer) and publish the result on the GUI thread in one assignment of @c status.
 * Every check that finds the system audio available records the time under
 * "com.quilm.lastScreenRecordingAuth" in the settings. A device plugged in or removed, or another
 * default chosen, is followed by a silent check of its own, so that the states shown (the set-up
 * sheet's among them) stay those of the devices there are now.
 */
class ModernPermissionService : public QObject, public SharedInstance<ModernPermissionService>
{
    Q_OBJECT

    /** @brief The three states; starts all "unknown". */
    Q_PROPERTY(PermissionStatus status READ status NOTIFY statusChanged)
    /** @brief True while a silent check runs. */
    Q_PROPERTY(bool isCheckingPermissions READ isCheckingPermissions NOTIFY isCheckingPermissionsChanged)
    /** @brief Set at construction: no confirmed system-audio grant within the last 30 days. */
    Q_PROPERTY(bool monthlyReauthorizationNeeded READ monthlyReauthorizationNeeded NOTIFY monthlyReauthorizationNeededChanged)
    /** @brief The last time system audio was confirmed available (invalid when never). */
    Q_PROPERTY(QDateTime lastAuthorizationDate READ lastAuthorizationDateValue NOTIFY lastAuthorizationDateChanged)
    /** @brief Why input access is missing (fixed English sentence), empty while granted or unchecked. */
    Q_PROPERTY(QString accessibilityExplanation READ accessibilityExplanation NOTIFY statusChanged)
    /**
     * @brief The audio server answered with no input device at all: the microphone is missing,
     * not refused, and is named as the device list names it.
     */
    Q_PROPERTY(bool noInputDevice READ noInputDevice NOTIFY statusChanged)
    /**
     * @brief The audio server answered without an output whose monitor could be recorded (none
     * plugged in, or not there yet after the server came back): system audio is missing, not refused.
     */
    Q_PROPERTY(bool noOutputDevice READ noOutputDevice NOTIFY statusChanged)

public:
    static constexpr const char *monthlyReauthKey = "com.quilm.lastScreenRecordingAuth";

    /** @brief Which of the two recording permissions are granted. */
    struct RecordingPermissions
    {
        bool microphone = false;
        bool screenRecording = false;
    };

    /** @brief Reads the stored grant date; checks nothing until asked. */
    explicit ModernPermissionService(QObject *parent = nullptr);
    ~ModernPermissionService() override;


    [[nodiscard]] PermissionStatus status() const { return m_status; }
    [[nodiscard]] bool isCheckingPermissions() const { return m_isChecking; }
    [[nodiscard]] bool monthlyReauthorizationNeeded() const { return m_monthlyReauthorizationNeeded; }
    [[nodiscard]] std::optional<QDateTime> lastAuthorizationDate() const { return m_lastAuthorizationDate; }
    [[nodiscard]] QDateTime lastAuthorizationDateValue() const { return m_lastAuthorizationDate.value_or(QDateTime()); }
    [[nodiscard]] QString accessibilityExplanation() const { return m_accessibilityExplanation; }
    [[nodiscard]] bool noInputDevice() const { return m_noInputDevice; }
    [[nodiscard]] bool noOutputDevice() const { return m_noOutputDevice; }

    /** @brief Refreshes all three states without any prompt; the future finishes once @c status is set. */
    QFuture<void> silentPermissionCheck();
    /** @brief A silent check, then which of microphone and system audio are granted. */
    QFuture<RecordingPermissions> checkAllPermissionsForRecording();
    /** @brief Probes the system audio only; leaves @c status alone, records the date when granted. */
    QFuture<PermissionState> checkScreenRecordingStatus();

    /**
     * @brief Re-checks the microphone (state "requesting" meanwhile); when it is still missing,
     * opens the desktop's sound settings on the input page. Gives whether it is granted.
     */
    QFuture<bool> requestMicrophoneAccess();
    /** @brief The same for the system audio, opening the output page. */
    QFuture<bool> requestScreenRecordingAccess();
    /** @brief Re-checks input access; the desktop has no setting that could add it. */
    QFuture<void> requestAccessibilityPermission();
    /** @brief Probes input access now (no prompt exists). */
    [[nodiscard]] PermissionState checkAccessibilityStatus();
    void updateScreenRecordingStatus(PermissionState state);

    /** @brief Opens the desktop settings page for @p type; false when no settings program was found. */
    bool openSystemSettings(PermissionType type);
    bool openAccessibilitySettings();
    bool openScreenRecordingSettings();

    // Forms for QML, which cannot wait on a future: each starts the operation and returns.
    /** @brief Starts a silent check; silentCheckFinished() follows. */
    Q_INVOKABLE void startSilentCheck();
    /** @brief Starts requestMicrophoneAccess(). */
    Q_INVOKABLE void startMicrophoneRequest();
    /** @brief Opens the settings for "microphone", "screenRecording" or "accessibility". */
    Q_INVOKABLE bool openSystemSettingsFor(const QString &type);

signals:
    void statusChanged();
    void isCheckingPermissionsChanged();
    void monthlyReauthorizationNeededChanged();
    void lastAuthorizationDateChanged();
    /** @brief A silent check has published its result. */
    void silentCheckFinished();

private:
    struct Probe
    {
        PermissionState microphone = PermissionState::Unknown;
        PermissionState screenRecording = PermissionState::Unknown;
        PermissionState accessibility = PermissionState::Unknown;
        QString accessibilityExplanation;
        bool noInputDevice = false;
        bool noOutputDevice = false;
    };
    static Probe probe(const AudioServer &server);
    QFuture<Probe> probeAsync();
    /** @brief Shows @p field as "requesting", probes, publishes and gives the probed state. */
    QFuture<PermissionState> requestAudio(PermissionState PermissionStatus::*field, PermissionState Probe::*probed);
    void setStatus(const PermissionStatus &status);
    void setChecking(bool checking);
    void loadAuthorizationDate();
    void checkMonthlyReauthorization();
    void saveAuthorizationDate();
    /** @brief A silent check once the audio server's devices have stopped changing. */
    void recheckAfterDeviceChange();

    PermissionStatus m_status;
    /** @brief Gathers the changes of one plug-in (a device comes with its monitor, then a default). */
    QTimer m_deviceSettle;
    bool m_isChecking = false;
    bool m_monthlyReauthorizationNeeded = false;
    std::optional<QDateTime> m_lastAuthorizationDate;
    QString m_accessibilityExplanation;
    bool m_noInputDevice = false;
    bool m_noOutputDevice = false;
};

/** @brief QML's singleton ModernPermissionService: the shared instance, never a copy of QML's own. */
struct ModernPermissionServiceQml
{
    Q_GADGET
    QML_FOREIGN(ModernPermissionService)
    QML_NAMED_ELEMENT(ModernPermissionService)
    QML_SINGLETON

public:
    static ModernPermissionService *create(QQmlEngine *, QJSEngine *) { return ModernPermissionService::qmlInstance(); }
};
