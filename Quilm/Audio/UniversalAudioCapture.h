#pragma once

#include "AudioBuffer.h"

#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class AudioRecordStream;
class AudioServer;
class EchoCanceller;
class MicrophoneManager;
class SystemAudioHandler;

/**
 * @brief The microphone side of a capture, and the one place where both live streams are routed:
 * a record stream on the chosen input (or the system default) delivered as "microphone" blocks,
 * and the system-audio handler's "speaker" blocks passed through. Blocks are 48000 Hz mono, the
 * audio server converting from whatever the device runs at. GUI thread only.
 */
class UniversalAudioCapture : public QObject
{
    Q_OBJECT
    /** @brief Gate for microphone blocks: they are forwarded only while true. */
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    /** @brief Set by every forwarded microphone block; cleared by pause, stop and a lost stream. */
    Q_PROPERTY(bool microphoneActive READ microphoneActive NOTIFY microphoneActiveChanged)
    /** @brief Set by every system-audio block; cleared by a system-audio error, pause, stop and a lost stream. */
    Q_PROPERTY(bool speakerActive READ speakerActive NOTIFY speakerActiveChanged)
    Q_PROPERTY(QString captureQuality READ captureQuality CONSTANT)

public:
    /** @brief Declared beside the shared source type; the blocks carry the shared one. */
    enum class AudioSource {
        Microphone,
        Speaker,
    };

    UniversalAudioCapture(AudioServer *server, MicrophoneManager *microphones, QObject *parent = nullptr);
    ~UniversalAudioCapture() override;

    /** @brief The input (server index of a source) to use from the next start. */
    void setInputDevice(quint32 deviceID);
    /** @brief Back to the system default input from the next start. */
    void clearInputDevice();
    [[nodiscard]] std::optional<quint32> selectedDeviceID() const { return m_selectedDeviceID; }

    /**
     * @brief Starts the microphone (falling back once to the system default input when the chosen
     * one fails), then the system audio. True when the microphone runs, with or without system
     * audio. A failed start leaves nothing running.
     */
    QFuture<bool> startDualCapture();
    /**
     * @brief Delivers, through the callbacks, what both streams have captured and not yet
     * delivered, then calls @p done (from the event loop, within the streams' bounds): pause and
     * stop drop it, so a caller that keeps the last words flushes first and halts once done.
     */
    void flush(std::function<void()> done);
    /** @brief Stops both streams; the callbacks stay for the next start. */
    void pauseCapture();
    /** @brief The same as pause: both streams stop at once and no block follows. */
    void stopCapture();

    /**
     * @brief After a lost microphone stream: reopens it on the system default input (choice kept),
     * or on the first input when the default is an output's monitor. False at once while the
     * server lists no input.
     */
    QFuture<bool> restartMicrophone();
    /** @brief After a lost system-audio stream: starts system audio again on the default output. */
    QFuture<bool> restartSystemAudio();

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] bool microphoneActive() const { return m_microphoneActive; }
    [[nodiscard]] bool speakerActive() const { return m_speakerActive; }
    [[nodiscard]] QString captureQuality() const { return QStringLiteral("High Quality (48kHz)"); }
    /** @brief The microphone stream is open and running. */
    [[nodiscard]] bool isMicrophoneRunning() const;
    /** @brief The system-audio stream runs. */
    [[nodiscard]] bool isSystemAudioRunning() const;
    /** @brief The source the microphone stream records, once running. */
    [[nodiscard]] QString microphoneSourceName() const;
    [[nodiscard]] SystemAudioHandler *systemAudioHandler() const { return m_systemAudioHandler; }

    std::function<void(const AudioBuffer &)> onMicrophoneAudio;
    std::function<void(const AudioBuffer &)> onSpeakerAudio;
    /** @brief A running stream ended by itself (device unplugged, stream killed, server gone). */
    std::function<void(::AudioSource, const QString &)> onStreamLost;

signals:
    void isRecordingChanged();
    void microphoneActiveChanged();
    void speakerActiveChanged();

private:
    /** Opens the microphone on @p device when given, else on the chosen input (or the default). */
    void tryStartMicrophone(std::function<void(bool)> done, const std::optional<QString> &device = std::nullopt);
    /** The input a reopening records: empty for the server's default, none when there is no input. */
    [[nodiscard]] std::optional<QString> inputToReopen() const;
    QString applySelectedDevice();
    void setupMicrophoneCapture(const QString &deviceName, std::function<void(bool)> done);
    void setupSpeakerCapture();
    void handleMicrophoneFailure(const QString &reason);
    void processMicrophoneBufferData(const QVector<float> &samples, const QDateTime &timestamp);
    void processSpeakerBuffer(const AudioBuffer &buffer);
    void closeMicrophone();
    void cleanupForRetry();
    void halt(const char *firstLine, const char *lastLine);
    void setRecording(bool recording);
    void setMicrophoneActive(bool active);
    void setSpeakerActive(bool active);

    AudioServer *m_server;
    MicrophoneManager *m_microphones;
    SystemAudioHandler *m_systemAudioHandler = nullptr;
    EchoCanceller *m_echoCanceller = nullptr;
    std::unique_ptr<AudioRecordStream> m_microphoneStream;
    std::function<void(bool)> m_microphoneStartDone;
    std::optional<quint32> m_selectedDeviceID;
    std::optional<AudioBuffer> m_latestSpeakerBuffer;
    bool m_isRecording = false;
    bool m_microphoneActive = false;
    bool m_speakerActive = false;
    bool m_hasLoggedMicFormat = false;
    /** @brief Bumped by pause and stop: a start still under way then ends without capturing. */
    quint64 m_generation = 0;
    std::optional<QFuture<bool>> m_pendingStart;
};
