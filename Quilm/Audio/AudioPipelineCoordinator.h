#pragma once

#include "AudioBuffer.h"

#include <QObject>

#include <functional>
#include <optional>

class EchoCanceller;

/**
 * @brief Sits between capture and the consumers of live audio: forwards system audio unchanged
 * and keeps it as the echo reference, and forwards each microphone block echo-cancelled (or
 * unchanged while headphones are the output, cancellation is off or no reference covers it).
 * A microphone block waits for the system audio captured with it (the two streams arrive
 * separately, either first), so it may go on during a later call of either stream, in order.
 * GUI thread only; callbacks are called synchronously.
 */
class AudioPipelineCoordinator : public QObject
{
    Q_OBJECT
    /** @brief Whether echo cancellation is switched on (display only). */
    Q_PROPERTY(bool echoCancellationActive READ echoCancellationActive NOTIFY echoCancellationActiveChanged)
    /** @brief The canceller's last measured suppression in dB. */
    Q_PROPERTY(float suppressionLevel READ suppressionLevel NOTIFY suppressionLevelChanged)

public:
    explicit AudioPipelineCoordinator(QObject *parent = nullptr);
    ~AudioPipelineCoordinator() override;

    [[nodiscard]] bool echoCancellationActive() const { return m_echoCancellationActive; }
    [[nodiscard]] float suppressionLevel() const { return m_suppressionLevel; }
    [[nodiscard]] EchoCanceller *echoCanceller() const { return m_echoCanceller; }
    /** @brief The latest microphone block. */
    [[nodiscard]] const std::optional<AudioBuffer> &microphoneBuffer() const { return m_microphoneBuffer; }
    /** @brief The latest system-audio block. */
    [[nodiscard]] const std::optional<AudioBuffer> &speakerBuffer() const { return m_speakerBuffer; }

    /**
     * @brief One microphone block in; onProcessedAudio is called once with the result, now or
     * once the system audio of its time has arrived (or can no longer be waited for).
     */
    void processMicrophoneAudio(const AudioBuffer &buffer);
    /** @brief One system-audio block in; kept as echo reference and passed to onSpeakerAudio unchanged. */
    void processSpeakerAudio(const AudioBuffer &buffer);
    /** @brief Re-tests the output device: cancellation off while headphones are the output. */
    void handleDeviceChange();
    /** @brief (cpu usage, always 0; suppression in dB). */
    [[nodiscard]] std::pair<double, float> getPerformanceMetrics() const;
    /**
     * @brief Forwards the microphone blocks still waiting, then forgets both stored blocks and the
     * echo reference; call it when capture stops.
     */
    void resetBuffers();

    /** @brief Receives every microphone block, echo-cancelled or unchanged. */
    std::function<void(const AudioBuffer &)> onProcessedAudio;
    /** @brief Receives every system-audio block unchanged. */
    std::function<void(const AudioBuffer &)> onSpeakerAudio;

Q_SIGNALS:
    void echoCancellationActiveChanged();
    void suppressionLevelChanged();

private:
    void forwardMicrophone(const AudioBuffer &buffer, const char *debugLine);
    // The held microphone blocks that can go on now (all of them with @p all), in order.
    void forwardReady(bool all);
    void setEchoCancellationActive(bool active);

    EchoCanceller *m_echoCanceller = nullptr;
    std::optional<AudioBuffer> m_microphoneBuffer;
    std::optional<AudioBuffer> m_speakerBuffer;
    bool m_echoCancellationActive = false;
    float m_suppressionLevel = 0.0f;
};
