#pragma once

/**
 * @brief Opens the desktop's own settings where the user can fix a missing permission: the
 * sound settings for the microphone and for the system audio, the keyboard settings for input
 * access. Known settings programs are tried in order with fixed arguments. No instances.
 */
class SystemSettingsLauncher
{
public:
    SystemSettingsLauncher() = delete;

    /** @brief Sound settings, input page. False when no settings program was found. */
    static bool openMicrophoneSettings();
    /** @brief Sound settings, output page (the default output's monitor is the system audio). */
    static bool openScreenRecordingSettings();
    /** @brief Keyboard settings. */
    static bool openAccessibilitySettings();
};
