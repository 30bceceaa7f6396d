/*
 * Turns the audio server's source list into microphone records and decides which one is current. A
 * device or default change from the server rebuilds the list, and the current device is then
 * looked up again in it by id. The saved choice wins whenever its device is listed; otherwise the
 * default-flagged record is used, or none. Only an explicit selection writes the setting, so
 * falling back to another device never loses the user's choice.
 */
#include "MicrophoneManager.h"

#include "AppLogger.h"
#include "AudioServer.h"
#include "SettingsManager.h"

namespace {

QString nameOrSystemDefault(const std::optional<MicrophoneDevice> &device)
{
    return device ? device->name : QStringLiteral("System Default");
}
} // namespace

MicrophoneManager::MicrophoneManager(AudioServer *server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    refreshDevices();
    startMonitoring();
}

void MicrophoneManager::refreshDevices()
{
    const QString defaultName = m_server->defaultSourceName();
    QList<MicrophoneDevice> devices;
    for (const AudioServerDevice &source : m_server->inputSources()) {
        // The name becomes the record's id, the key for lookups and for the saved choice, so a
        // source without one could not be found again.
        if (source.name.isEmpty())
            continue;
        devices.append(MicrophoneDevice{source.name, source.index, source.description.isEmpty() ? source.name : source.description,
                                        source.name == defaultName});
    }
    m_availableMicrophones = devices;
    emit availableMicrophonesChanged();
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("MicrophoneManager: Found %1 input devices").arg(devices.size());
}

void MicrophoneManager::startMonitoring()
{
    if (m_isMonitoring)
        return;
    // A change of the default input counts as a change of the list: it moves the default flag
    // that the capture relies on when no device is chosen.
    connect(m_server, &AudioServer::devicesChanged, this, &MicrophoneManager::handleDeviceChange);
    connect(m_server, &AudioServer::defaultsChanged, this, &MicrophoneManager::handleDeviceChange);
    // Started after both connections are made, so that a change announced during the start already
    // reaches the handler.
    m_server->start();
    m_isMonitoring = true;
    qCDebug(AppLogger::audio).noquote() << "MicrophoneManager: Started device monitoring";
}

void MicrophoneManager::handleDeviceChange()
{
    const std::optional<MicrophoneDevice> previous = m_currentMicrophone;
    refreshDevices();

    // The lookup goes by id: a device that moved from index 3 to 7 is still found and only has its
    // record replaced below.
    if (previous && !device(previous->id)) {
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("MicrophoneManager: Device disconnected: %1").arg(previous->name);
        // Replaced before the callback runs, so the callback already sees the fallback device, or
        // none when no listed device is the default.
        setCurrentMicrophone(getDefaultDevice());
        if (onDeviceDisconnected)
            onDeviceDisconnected();
    } else if (previous) {
        // Same device, possibly with a new index, name or default flag.
        setCurrentMicrophone(device(previous->id));
    }

    // Example: with "usb" saved and unplugged, the default became current; when "usb" is listed
    // again, the default is still present and is refreshed above, then "usb" replaces it here.
    const std::optional<QString> saved = SettingsManager::shared().selectedMicrophoneUID();
    if (!saved)
        return;
    if (m_currentMicrophone && m_currentMicrophone->id == *saved)
        return;
    const std::optional<MicrophoneDevice> reconnected = device(*saved);
    if (!reconnected)
        return;
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("MicrophoneManager: Saved device reconnected: %1").arg(reconnected->name);
    setCurrentMicrophone(reconnected);
}

void MicrophoneManager::selectMicrophone(const std::optional<MicrophoneDevice> &device)
{
    const std::optional<MicrophoneDevice> previous = m_currentMicrophone;
    setCurrentMicrophone(device);
    SettingsManager::shared().setSelectedMicrophoneUID(device ? std::optional<QString>(device->id) : std::nullopt);
    qCInfo(AppLogger::audio).noquote() << "MicrophoneManager.selectMicrophone() called";
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("   Previous: %1").arg(nameOrSystemDefault(previous));
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("   New: %1").arg(nameOrSystemDefault(device));
}

void MicrophoneManager::restoreSavedMicrophone()
{
    const std::optional<QString> saved = SettingsManager::shared().selectedMicrophoneUID();
    if (saved) {
        if (const std::optional<MicrophoneDevice> found = device(*saved)) {
            setCurrentMicrophone(found);
            qCDebug(AppLogger::audio).noquote() << QStringLiteral("MicrophoneManager: Restored saved mic: %1").arg(found->name);
            return;
        }
    }
    setCurrentMicrophone(getDefaultDevice());
    qCDebug(AppLogger::audio).noquote() << "MicrophoneManager: Using default mic";
}

void MicrophoneManager::useDefaultMicrophone()
{
    // Lasts only until the next device change or restore, either of which returns to the saved
    // device if it is listed.
    setCurrentMicrophone(getDefaultDevice());
    qCInfo(AppLogger::audio).noquote() << "MicrophoneManager: Using default mic for this capture (saved choice kept)";
}

std::optional<MicrophoneDevice> MicrophoneManager::device(const QString &uid) const
{
    for (const MicrophoneDevice &candidate : m_availableMicrophones) {
        if (candidate.id == uid)
            return candidate;
    }
    return std::nullopt;
}

// None when the server's default is not among the listed inputs. An empty default name flags
// nothing, since unnamed sources are left out.
std::optional<MicrophoneDevice> MicrophoneManager::getDefaultDevice() const
{
    for (const MicrophoneDevice &candidate : m_availableMicrophones) {
        if (candidate.isDefault)
            return candidate;
    }
    return std::nullopt;
}

// Signals even when the id is unchanged: records compare by id alone, so an equality check would
// hide a new index or default flag.
void MicrophoneManager::setCurrentMicrophone(const std::optional<MicrophoneDevice> &device)
{
    m_currentMicrophone = device;
    emit currentMicrophoneChanged();
}

MicrophoneManager *MicrophoneManager::makeShared()
{
    return new MicrophoneManager(&AudioServer::shared());
}
