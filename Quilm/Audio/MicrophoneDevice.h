#pragma once

#include <QMetaType>
#include <QString>

/**
 * @brief One audio input device. Two records are equal when their ids are equal, whatever their
 * other fields say: a device plugged in again under a new index is the same device.
 */
struct MicrophoneDevice
{
    /** @brief The audio server's source name: stable across launches, kept as the user's choice. */
    QString id;
    /** @brief The server's index of the source; valid only while the device is present. */
    quint32 deviceID = 0;
    /** @brief Shown in the picker and in log lines. */
    QString name;
    /** @brief The device was the system default input when the list was built. */
    bool isDefault = false;

    friend bool operator==(const MicrophoneDevice &a, const MicrophoneDevice &b) { return a.id == b.id; }
    friend bool operator!=(const MicrophoneDevice &a, const MicrophoneDevice &b) { return !(a == b); }
};

inline size_t qHash(const MicrophoneDevice &device, size_t seed = 0)
{
    return qHash(device.id, seed);
}

Q_DECLARE_METATYPE(MicrophoneDevice)
