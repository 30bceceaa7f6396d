#pragma once

#include "AudioBuffer.h"
#include "EchoPathFilter.h"
#include "EchoReferenceBuffer.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <QList>

#include <functional>

/**
 * @brief Removes the loudspeaker's sound from the microphone with an NLMS filter, against the
 * system audio that played at the same moment. GUI thread only.
 */
class EchoCanceller : public QObject
{
    Q_OBJECT
    /** @brief True from the first processed block until stopProcessing(). */
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    /** @brief Master switch; the pipeline coordinator turns it off while headphones are the output. */
    Q_PROPERTY(bool echoCancellationEnabled READ echoCancellationEnabled WRITE setEchoCancellationEnabled NOTIFY echoCancellationEnabledChanged)
    /** @brief Kept for the device-change logic; there is no noise suppression. */
    Q_PROPERTY(bool noiseSuppressionEnabled READ noiseSuppressionEnabled WRITE setNoiseSuppressionEnabled NOTIFY noiseSuppressionEnabledChanged)
    /** @brief Suppression of the last filtered block in dB, never negative. */
    Q_PROPERTY(float suppressionLevel READ suppressionLevel NOTIFY suppressionLevelChanged)

public:
    explicit EchoCanceller(QObject *parent = nullptr);

    [[nodiscard]] bool isProcessing() const { return m_isProcessing; }
    [[nodiscard]] bool echoCancellationEnabled() const { return m_echoCancellationEnabled; }
    void setEchoCancellationEnabled(bool enabled);
    [[nodiscard]] bool noiseSuppressionEnabled() const { return m_noiseSuppressionEnabled; }
    void setNoiseSuppressionEnabled(bool enabled);
    [[nodiscard]] float suppressionLevel() const { return m_suppressionLevel; }
    [[nodiscard]] qint64 processedFrames() const { return m_processedFrames; }
    [[nodiscard]] double totalCPUTime() const { return m_totalCPUTime; }
    [[nodiscard]] const AdaptiveFilter &adaptiveFilter() const { return m_echoPath.filter(); }
    /**
     * @brief How many samples (48 kHz) earlier than its capture time the system audio is taken
     * for each microphone sample: the measured echo delay less a safety margin, so that the
     * loudspeaker's direct sound falls on the first taps.
     */
    [[nodiscard]] qsizetype referenceDelay() const { return m_echoPath.referenceDelay(); }
    /** @brief The echo path's delay as last measured (48 kHz samples), -1 before the first. */
    [[nodiscard]] qsizetype measuredEchoDelay() const { return m_echoPath.measuredDelay(); }
    /**
     * @brief The system-audio position captured with microphone position 0 (see
     * EchoReferenceBuffer::lead()): measured delays count from it.
     */
    [[nodiscard]] std::optional<qint64> referenceLead() const { return m_reference.lead(); }
    /** @brief Measures the echo delay afresh (the output device changed); the last one holds until then. */
    void remeasureEchoDelay();

    /** @brief Adds a system-audio block to the echo reference. */
    void appendReference(const AudioBuffer &speakerBuffer);
    /** @brief True when some system audio is held as echo reference. */
    [[nodiscard]] bool hasReference() const { return m_reference.hasReference(); }
    /** @brief Forgets the echo reference (capture stopped); the coefficients stay. */
    void clearReference();

    /**
     * @brief The echo-cancelled microphone block, or the block unchanged when headphones are the
     * output, cancellation is off or no system audio was captured at the block's time.
     * @p filtered tells which. It does not wait for system audio still on its way; a caller that
     * should wait uses appendMicrophone() and takeReady() instead (the two ways are not mixed).
     */
    AudioBuffer processAudio(const AudioBuffer &microphoneBuffer, bool *filtered = nullptr);

    /**
     * @brief Holds a microphone block until the system audio captured with it has arrived: on
     * the live road the two streams come in separately and either may come first. takeReady()
     * hands it back processed.
     */
    void appendMicrophone(const AudioBuffer &microphoneBuffer);
    /** @brief A held microphone block, processed, with whether it was filtered. */
    struct Processed
    {
        AudioBuffer buffer;
        bool filtered = false;
    };
    /**
     * @brief The held microphone blocks, oldest first, that can be processed now: those whose
     * system audio has arrived, and those that cannot wait longer (the system audio is more than
     * maxReferenceWaitMs behind, or more than maxHeldSamples are held). @p all processes every
     * held block (capture ends); missing system audio then counts as silence and teaches nothing.
     */
    QList<Processed> takeReady(bool all = false);
    /** @brief Microphone samples held for their system audio. */
    [[nodiscard]] qsizetype heldSamples() const;

    /**
     * @brief How long microphone blocks wait for system audio that is late. A loaded audio server
     * holds a monitor stream's reads for a second and more and then hands everything over at
     * once: that system audio is late, not lost, and blocks that went on without it would keep
     * their echo. The wait ends sooner only when the system audio stops for good (its capture
     * ended or failed), and it stays within what the reference keeps of the past.
     */
    static constexpr qint64 maxReferenceWaitMs = 2000;
    static constexpr qsizetype maxHeldSamples = 96000; // 2 s
    static_assert(maxHeldSamples + AdaptiveFilter::defaultFilterLength + EchoDelayEstimator::maxLag * EchoDelayEstimator::decimation
                      < EchoReferenceBuffer::capacity,
                  "the reference must still hold the system audio of every held block and the echo path's reach before it");

    /** @brief Logs the metrics, clears the reference and marks processing stopped. */
    void stopProcessing();

    /** @brief Whether the default output device looks like headphones (asked afresh each time). */
    [[nodiscard]] static bool detectHeadphones();
    /** @brief True when @p deviceName contains "headphone", "headset" or "earpod" in any letter case. */
    [[nodiscard]] static bool looksLikeHeadphones(const QString &deviceName);
    /**
     * @brief Replaces how the default output device is named (tests); none restores the audio
     * server's default sink (its description and name, its active port and form factor).
     */
    static void setOutputDeviceNameProvider(std::function<QString()> provider);

Q_SIGNALS:
    void isProcessingChanged();
    void echoCancellationEnabledChanged();
    void noiseSuppressionEnabledChanged();
    void suppressionLevelChanged();

private:
    void setProcessing(bool processing);
    void setSuppressionLevel(float level);
    // The next registered microphone block, @p microphoneBuffer, processed.
    AudioBuffer processRegistered(const AudioBuffer &microphoneBuffer, bool *filtered);

    bool m_isProcessing = false;
    bool m_echoCancellationEnabled = true;
    bool m_noiseSuppressionEnabled = true;
    float m_suppressionLevel = 0.0f;
    EchoReferenceBuffer m_reference;
    EchoPathFilter m_echoPath;
    QVector<float> m_window;
    QVector<float> m_undelayed;
    QList<AudioBuffer> m_held;
    qint64 m_processedFrames = 0;
    double m_totalCPUTime = 0.0;
};
