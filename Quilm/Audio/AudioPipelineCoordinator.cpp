/*
 * Routes live audio between capture and two callbacks. System audio goes straight out and also
 * feeds the echo canceller; microphone blocks either pass through or queue in the canceller until
 * they are ready. Both entry points drain that queue, so a queued block can leave on a call for
 * either stream.
 */
#include "AudioPipelineCoordinator.h"

#include "AppLogger.h"
#include "EchoCanceller.h"

AudioPipelineCoordinator::AudioPipelineCoordinator(QObject *parent)
    : QObject(parent)
    , m_echoCanceller(new EchoCanceller(this))
{
    // The getters answer from these copies, so they are filled before the signal that refreshes
    // the suppression level is connected.
    m_echoCancellationActive = m_echoCanceller->echoCancellationEnabled();
    m_suppressionLevel = m_echoCanceller->suppressionLevel();
    connect(m_echoCanceller, &EchoCanceller::suppressionLevelChanged, this, [this] {
        m_suppressionLevel = m_echoCanceller->suppressionLevel();
        Q_EMIT suppressionLevelChanged();
    });
}

AudioPipelineCoordinator::~AudioPipelineCoordinator() = default;

void AudioPipelineCoordinator::processMicrophoneAudio(const AudioBuffer &buffer)
{
    qCDebug(AppLogger::audio) << "Processing microphone audio";
    m_microphoneBuffer = buffer;
    // The route is chosen anew for each block. Until the first system audio arrives there is no
    // reference, so microphone blocks pass through unchanged.
    if (!EchoCanceller::detectHeadphones() && m_echoCanceller->echoCancellationEnabled() && m_speakerBuffer) {
        qCDebug(AppLogger::audio) << "Applying echo cancellation";
        m_echoCanceller->appendMicrophone(buffer);
        forwardReady(false);
        return;
    }
    forwardReady(true); // blocks still held go first
    qCDebug(AppLogger::audio) << "Passing through without echo cancellation";
    forwardMicrophone(buffer, "Forwarding processed audio (no AEC)");
}

// Takes the finished blocks out of the canceller and sends them on in the order it returns them.
// An unfiltered block is still forwarded, with only a debug line to mark it.
void AudioPipelineCoordinator::forwardReady(bool all)
{
    for (const EchoCanceller::Processed &processed : m_echoCanceller->takeReady(all)) {
        if (!processed.filtered)
            qCDebug(AppLogger::audio) << "No system audio captured at this block's time";
        forwardMicrophone(processed.buffer, "Forwarding processed audio (with AEC)");
    }
}

void AudioPipelineCoordinator::forwardMicrophone(const AudioBuffer &buffer, const char *debugLine)
{
    // Without a callback the block is dropped, as it has already left the queue.
    if (!onProcessedAudio) {
        qCWarning(AppLogger::audio) << "No onProcessedAudio callback set!";
        return;
    }
    qCDebug(AppLogger::audio) << debugLine;
    onProcessedAudio(buffer);
}

void AudioPipelineCoordinator::processSpeakerAudio(const AudioBuffer &buffer)
{
    qCDebug(AppLogger::audio) << "Processing speaker audio";
    m_speakerBuffer = buffer;
    // The reference goes in before the queue is drained below, since the waiting microphone blocks
    // depend on it.
    m_echoCanceller->appendReference(buffer);
    if (!onSpeakerAudio) {
        qCWarning(AppLogger::audio) << "No onSpeakerAudio callback set!";
    } else {
        qCDebug(AppLogger::audio) << "Forwarding speaker audio to transcription";
        onSpeakerAudio(buffer);
    }
    // Microphone blocks that waited for this system audio go on now.
    forwardReady(false);
}

void AudioPipelineCoordinator::handleDeviceChange()
{
    const bool headphones = EchoCanceller::detectHeadphones();
    m_echoCanceller->setEchoCancellationEnabled(!headphones);
    // Another output has its own latency and its own distance to the microphone.
    m_echoCanceller->remeasureEchoDelay();
    m_echoCanceller->setNoiseSuppressionEnabled(true);
    // The signal goes out only when the value changes, so repeated device events with the same
    // kind of output stay silent.
    setEchoCancellationActive(!headphones);
}

std::pair<double, float> AudioPipelineCoordinator::getPerformanceMetrics() const
{
    return {0.0, m_suppressionLevel};
}

void AudioPipelineCoordinator::resetBuffers()
{
    // This has to come before the canceller is stopped, and onProcessedAudio must still be set to
    // receive the last blocks.
    forwardReady(true); // nothing captured is lost
    m_microphoneBuffer.reset();
    m_speakerBuffer.reset();
    m_echoCanceller->stopProcessing();
}

void AudioPipelineCoordinator::setEchoCancellationActive(bool active)
{
    if (active == m_echoCancellationActive)
        return;
    m_echoCancellationActive = active;
    Q_EMIT echoCancellationActiveChanged();
}
