#pragma once

#include "SharedInstance.h"

#include "AudioRecordStream.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

/** @brief One source (input) or sink (output) of the audio server. */
struct AudioServerDevice
{
    /** @brief The server's stable name ("alsa_input.usb-..."); what the settings keep. */
    QString name;
    /** @brief Human-readable name shown to the user. */
    QString description;
    /** @brief The server's index; valid only while the device is present. */
    quint32 index = 0;
    /** @brief For a source: true when it is the monitor of a sink (not a microphone). */
    bool isMonitor = false;
    /** @brief For a sink: the name of its monitor source (empty when it has none). */
    QString monitorSource;
    /**
     * @brief For a sink: its active port's name and description ("analog-output-headphones",
     * "Headphones"): a laptop's jack changes the port of the same sink.
     */
    QString activePort;
    QString activePortDescription;
    /** @brief True when the server says the active port is headphones (its port type). */
    bool activePortIsHeadphones = false;
    /** @brief The device's form factor as the server reports it ("headphone", "headset", "speaker", ...). */
    QString formFactor;

    friend bool operator==(const AudioServerDevice &, const AudioServerDevice &) = default;
};

/** @brief What a one-off question to the audio server found out. */
struct AudioServerProbe
{
    /** @brief The server accepted a connection within the time-out. */
    bool serverAnswered = false;
    /** @brief At least one source that is not a monitor exists (a microphone can be opened). */
    bool hasUsableSource = false;
    /** @brief The default sink has a monitor source (system audio can be captured). */
    bool defaultSinkHasMonitor = false;
    QString defaultSourceName;
    QString defaultSinkMonitorName;
    /** @brief Why the server did not answer; empty when it did. */
    QString error;
};

/**
 * @brief The audio server as the capture code needs it: devices, defaults, hot-plug and record
 * streams that deliver mono float samples at 48000 Hz.
 *
 * The device lists are a snapshot kept current in the background: they are empty until the first
 * answer after start(), and devicesChanged()/defaultsChanged() announce every change. When the
 * server goes away the lists empty, readyChanged(false) is emitted and the connection is retried.
 * All signals are emitted and all members are called on the GUI thread, except probe().
 */
class AudioServer : public QObject, public SharedInstance<AudioServer>
{
    Q_OBJECT

public:
    /** @brief The rate of every record stream, whatever the device runs at. */
    static constexpr int sampleRate = 48000;

    using QObject::QObject;
    ~AudioServer() override = default;


    /** @brief Connects to the server in the background; later calls do nothing. */
    virtual void start() = 0;
    /** @brief True while connected and the device lists have been read at least once. */
    [[nodiscard]] virtual bool isReady() const = 0;

    /** @brief Every source in the server's order, monitors included. */
    [[nodiscard]] virtual QList<AudioServerDevice> sources() const = 0;
    [[nodiscard]] virtual QList<AudioServerDevice> sinks() const = 0;
    [[nodiscard]] virtual QString defaultSourceName() const = 0;
    [[nodiscard]] virtual QString defaultSinkName() const = 0;

    /**
     * @brief The monitor source of the default sink: the system audio; the first sink's when the
     * server names no default sink (none, or a placeholder such as "@DEFAULT_SINK@"); empty when
     * the default is named but not listed yet, or there is no sink.
     */
    [[nodiscard]] QString defaultSinkMonitorName() const;
    /** @brief The sources that are not monitors, i.e. the microphones, in the server's order. */
    [[nodiscard]] QList<AudioServerDevice> inputSources() const;

    /**
     * @brief A new, not yet started record stream on the source @p device (empty: the default
     * source), mono float at 48000 Hz. @p streamName is what the server shows for it.
     */
    [[nodiscard]] virtual std::unique_ptr<AudioRecordStream> createRecordStream(const QString &device, const QString &streamName) = 0;

    /**
     * @brief Asks the server, on a connection of its own, whether a microphone and system audio are
     * available. Blocks for at most @p timeoutMs; callable from any thread.
     */
    [[nodiscard]] virtual AudioServerProbe probe(int timeoutMs = 2000) const = 0;

    /** @brief probe() reduced to "the server answers and a usable source exists". */
    [[nodiscard]] bool microphoneAvailable(int timeoutMs = 2000) const;
    /** @brief probe() reduced to "the default sink has a monitor source". */
    [[nodiscard]] bool systemAudioAvailable(int timeoutMs = 2000) const;

signals:
    void readyChanged(bool ready);
    /** @brief The set of sources or sinks changed (added, removed, renamed). */
    void devicesChanged();
    /** @brief The default source or the default sink changed. */
    void defaultsChanged();

private:
    friend class SharedInstance<AudioServer>;
    static AudioServer *makeShared();
};
