#include "EchoCanceller.h"

#include "AppLogger.h"
#include "AudioServer.h"

#include <QElapsedTimer>

namespace {

std::function<QString()> &outputDeviceNameProvider()
{
    static std::function<QString()> provider;
    return provider;
}

// The default output as the audio server knows it: the sink's description ("Headphones", a
// headset's product name, ...) and server name, then its active port and form factor. A laptop's
// jack keeps the sink ("Built-in Audio Analog Stereo") and changes only its port.
QString defaultOutputDeviceName()
{
    const AudioServer &server = AudioServer::shared();
    const QString sink = server.defaultSinkName();
    for (const AudioServerDevice &device : server.sinks()) {
        if (device.name != sink)
            continue;
        QStringList parts{device.description, device.name, device.activePortDescription, device.activePort, device.formFactor};
        if (device.activePortIsHeadphones)
            parts << QStringLiteral("headphones");
        parts.removeAll(QString());
        return parts.join(QLatin1Char(' '));
    }
    return {};
}

} // namespace

EchoCanceller::EchoCanceller(QObject *parent)
    : QObject(parent)
{
}

void EchoCanceller::setEchoCancellationEnabled(bool enabled)
{
    if (enabled == m_echoCancellationEnabled)
        return;
    m_echoCancellationEnabled = enabled;
    Q_EMIT echoCancellationEnabledChanged();
}

void EchoCanceller::setNoiseSuppressionEnabled(bool enabled)
{
    if (enabled == m_noiseSuppressionEnabled)
        return;
    m_noiseSuppressionEnabled = enabled;
    Q_EMIT noiseSuppressionEnabledChanged();
}

void EchoCanceller::appendReference(const AudioBuffer &speakerBuffer)
{
    m_reference.appendSpeaker(speakerBuffer);
}

void EchoCanceller::clearReference()
{
    m_held.clear();
    m_reference.clear();
    m_echoPath.remeasure();
}

void EchoCanceller::remeasureEchoDelay()
{
    m_echoPath.remeasure();
}

AudioBuffer EchoCanceller::processAudio(const AudioBuffer &microphoneBuffer, bool *filtered)
{
    if (filtered)
        *filtered = false;
    if (detectHeadphones() || !m_echoCancellationEnabled)
        return microphoneBuffer;
    m_reference.holdLead(m_echoPath.measuredDelay() >= 0);
    m_reference.registerMicrophone(microphoneBuffer);
    return processRegistered(microphoneBuffer, filtered);
}

void EchoCanceller::appendMicrophone(const AudioBuffer &microphoneBuffer)
{
    if (microphoneBuffer.isEmpty())
        return;
    // Until the echo delay is measured the streams' timing may still be learnt; after that, moving
    // the reference would cost the filter what it learnt.
    m_reference.holdLead(m_echoPath.measuredDelay() >= 0);
    m_reference.registerMicrophone(microphoneBuffer);
    m_held.append(microphoneBuffer);
}

qsizetype EchoCanceller::heldSamples() const
{
    qsizetype samples = 0;
    for (const AudioBuffer &block : m_held)
        samples += block.sampleCount();
    return samples;
}

QList<EchoCanceller::Processed> EchoCanceller::takeReady(bool all)
{
    QList<Processed> ready;
    while (!m_held.isEmpty()) {
        const AudioBuffer &next = m_held.constFirst();
        // Still worth waiting for: the system audio of the block is on its way.
        const bool waiting = !all && !m_reference.referenceArrived(next.sampleCount()) && m_reference.hasReference()
            && m_reference.speakerArrivalLagMs() <= maxReferenceWaitMs && heldSamples() <= maxHeldSamples;
        if (waiting)
            break;
        Processed processed;
        if (detectHeadphones() || !m_echoCancellationEnabled) {
            // The samples count as aligned all the same: the next block's system audio follows on.
            QVector<float> unused;
            m_reference.alignMicrophone(next.sampleCount(), 0, unused);
            processed.buffer = next;
        } else {
            processed.buffer = processRegistered(next, &processed.filtered);
        }
        ready.append(std::move(processed));
        m_held.removeFirst();
    }
    return ready;
}

AudioBuffer EchoCanceller::processRegistered(const AudioBuffer &microphoneBuffer, bool *filtered)
{
    QElapsedTimer timer;
    timer.start();
    setProcessing(true);
    if (filtered)
        *filtered = false;
    bool complete = true;
    // The filter's window stays on the system audio it was learnt on when the lead grows.
    if (const qint64 growth = m_reference.takeLeadGrowth())
        m_echoPath.shiftAlignment(growth);
    if (!m_reference.alignMicrophone(microphoneBuffer.sampleCount(), adaptiveFilter().filterLength() - 1, m_window,
                                     m_echoPath.referenceDelay(), &m_undelayed, &complete))
        return microphoneBuffer;

    QVector<float> output(microphoneBuffer.sampleCount());
    // System audio that has not arrived is silence here: the filter must not learn from it.
    if (m_echoPath.process(microphoneBuffer.data.constData(), output.size(), m_window.constData(), m_undelayed.constData(), output.data(),
                           complete)) {
        qCInfo(AppLogger::audio).noquote()
            << QStringLiteral("EchoCanceller: echo delay %1 ms").arg(QString::number(m_echoPath.measuredDelay() / 48.0, 'f', 1));
    }
    AudioBuffer result(std::move(output), microphoneBuffer.timestamp, microphoneBuffer.source, microphoneBuffer.capturedAt);
    m_totalCPUTime += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    ++m_processedFrames;
    setSuppressionLevel(AdaptiveFilter::measureSuppression(microphoneBuffer, result));
    if (filtered)
        *filtered = true;
    return result;
}

void EchoCanceller::stopProcessing()
{
    setProcessing(false);
    // The reference belongs to the capture that just ended; a new one starts from its own audio
    // (and its own streams' latencies, though the last delay is the best guess until measured).
    m_held.clear();
    m_reference.clear();
    m_echoPath.remeasure();
    if (m_processedFrames < 1)
        return;
    const double averagePercent = (m_totalCPUTime / static_cast<double>(m_processedFrames)) * 100.0 / 0.01;
    qCDebug(AppLogger::audio).noquote() << "EchoCanceller metrics:";
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("  Frames: %1").arg(m_processedFrames);
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("  Avg CPU: %1%").arg(QString::number(averagePercent, 'f', 2));
    qCDebug(AppLogger::audio).noquote()
        << QStringLiteral("  Avg suppression: %1 dB").arg(QString::number(m_suppressionLevel, 'f', 1));
}

bool EchoCanceller::detectHeadphones()
{
    const auto &provider = outputDeviceNameProvider();
    return looksLikeHeadphones(provider ? provider() : defaultOutputDeviceName());
}

bool EchoCanceller::looksLikeHeadphones(const QString &deviceName)
{
    const QString name = deviceName.toLower();
    return name.contains(QLatin1String("headphone")) || name.contains(QLatin1String("headset")) || name.contains(QLatin1String("earpod"));
}

void EchoCanceller::setOutputDeviceNameProvider(std::function<QString()> provider)
{
    outputDeviceNameProvider() = std::move(provider);
}

void EchoCanceller::setProcessing(bool processing)
{
    if (processing == m_isProcessing)
        return;
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void EchoCanceller::setSuppressionLevel(float level)
{
    if (level == m_suppressionLevel)
        return;
    m_suppressionLevel = level;
    Q_EMIT suppressionLevelChanged();
}
