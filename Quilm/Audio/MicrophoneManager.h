#pragma once

#include "SharedInstance.h"

#include "MicrophoneDevice.h"

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

class AudioServer;

/**
 * @brief Knows the input devices, the system default input and the user's choice of microphone.
 *
 * The list follows the audio server's hot-plug events. The choice is kept only as the setting
 * "selectedMicrophoneUID"; currentMicrophone() is derived from it and from the list, and is what the
 * next capture start uses (none = the system default input). GUI thread only.
 */
class MicrophoneManager : public QObject, public SharedInstance<MicrophoneManager>
{
    Q_OBJECT

public:
    /** @brief Reads the devices of @p server at once and follows its changes from then on. */
    explicit MicrophoneManager(AudioServer *server, QObject *parent = nullptr);


    /** @brief The input devices in the server's order (monitors of outputs are not inputs). */
    [[nodiscard]] QList<MicrophoneDevice> availableMicrophones() const { return m_availableMicrophones; }
    /** @brief The device to capture from; none means the system default input. */
    [[nodiscard]] std::optional<MicrophoneDevice> currentMicrophone() const { return m_currentMicrophone; }

    /** @brief Called after the current device has disappeared. */
    std::function<void()> onDeviceDisconnected;

    void refreshDevices();
    /** @brief Follows the server's device changes; a second call does nothing. */
    void startMonitoring();
    /** @brief Makes @p device current and stores its id as the user's choice (none clears it). */
    void selectMicrophone(const std::optional<MicrophoneDevice> &device);
    /** @brief Current device = the stored choice when present, else the default-flagged device. */
    void restoreSavedMicrophone();
    /**
     * @brief Current device = the default-flagged device, leaving the stored choice alone: used when
     * the chosen device cannot be opened, so that it is picked again once it works.
     */
    void useDefaultMicrophone();
    [[nodiscard]] std::optional<MicrophoneDevice> device(const QString &uid) const;
    [[nodiscard]] std::optional<MicrophoneDevice> getDefaultDevice() const;

signals:
    /** @brief Sent after every refresh, also when the list did not change. */
    void availableMicrophonesChanged();
    void currentMicrophoneChanged();

private:
    void handleDeviceChange();
    void setCurrentMicrophone(const std::optional<MicrophoneDevice> &device);

    AudioServer *m_server;
    QList<MicrophoneDevice> m_availableMicrophones;
    std::optional<MicrophoneDevice> m_currentMicrophone;
    bool m_isMonitoring = false;

private:
    friend class SharedInstance<MicrophoneManager>;
    static MicrophoneManager *makeShared();
};
