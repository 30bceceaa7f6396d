/*
 * Prepares audio for transcription in two independent ways. The speaker processor collects system
 * audio as blocks arrive, while a timer checks the collected samples and hands a resampled segment
 * to the enqueue callback once enough is there. The chunker cuts its stream into overlapping
 * chunks of fixed length, keeps those around speech, and separately looks for the text on which
 * successive transcriptions agree. Both classes carry buffers from call to call without locking,
 * so calls on one object must not overlap.
 */
#include "AudioProcessors.h"

#include "AppLogger.h"
#include "AudioLevelCalculator.h"

#include <cmath>

// The timer runs from construction on. Ticks before the first block find too few samples and
// return.
SpeakerAudioProcessor::SpeakerAudioProcessor(const AudioProcessingConfig &config, Enqueue enqueue, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_enqueue(std::move(enqueue))
{
    startProcessingTimer();
}

void SpeakerAudioProcessor::startProcessingTimer()
{
    // The configured interval is in seconds and the timer wants whole milliseconds: 0.5 becomes
    // 500.
    m_processingTimer.setInterval(static_cast<int>(m_config.processInterval * 1000.0));
    connect(&m_processingTimer, &QTimer::timeout, this, &SpeakerAudioProcessor::processBufferedAudio);
    m_processingTimer.start();
}

void SpeakerAudioProcessor::addAudioBuffer(const AudioBuffer &buffer)
{
    if (buffer.source != AudioSource::Speaker)
        return;
    qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Received speaker buffer with %1 samples").arg(buffer.sampleCount());
    // The time of arrival is stored, not the block's capture time, because the stall check asks
    // how long ago anything was delivered.
    m_lastAudioReceivedTime = QDateTime::currentDateTime();
    m_audioStallDetected = false;
    m_audioBuffer.append(buffer.data);
    qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Total buffer size: %1 samples").arg(m_audioBuffer.size());
    // At most 30 seconds stay pending, 1440000 samples at 48000 Hz; beyond that the oldest go
    // first.
    const auto maxSamples = static_cast<qsizetype>(m_config.sampleRate * 30.0);
    if (m_audioBuffer.size() > maxSamples)
        m_audioBuffer.remove(0, m_audioBuffer.size() - maxSamples);
}

void SpeakerAudioProcessor::stopProcessing()
{
    m_processingTimer.stop();
    m_audioBuffer.clear();
    // The count is a position in the buffer, so it has to return to zero together with it.
    m_lastProcessedSampleCount = 0;
}

void SpeakerAudioProcessor::processBufferedAudio()
{
    // A stall is reported once: the flag silences later ticks until a new block clears it. Before
    // the first block there is no time to compare, so no stall is reported.
    if (m_lastAudioReceivedTime && m_lastAudioReceivedTime->msecsTo(QDateTime::currentDateTime()) > 5000) {
        if (!m_audioStallDetected) {
            m_audioStallDetected = true;
            qCWarning(AppLogger::transcription) << "Speaker audio stalled - no new data for 5+ seconds";
        }
        return;
    }
    const auto minimum = static_cast<qsizetype>(m_config.sampleRate * 1.5);
    if (m_audioBuffer.size() < minimum) {
        qCDebug(AppLogger::transcription).noquote()
            << QStringLiteral("Not enough samples yet (%1 < %2)").arg(m_audioBuffer.size()).arg(minimum);
        return;
    }
    // Two limits must both be met: 1.5 seconds in the buffer and 2.5 seconds beyond the processed
    // count. At 48000 Hz with a count of 0, 100000 samples pass the first (72000) but not the
    // second (120000).
    const qsizetype fresh = m_audioBuffer.size() - m_lastProcessedSampleCount;
    const auto wanted = static_cast<qsizetype>(m_config.sampleRate * 2.5);
    if (fresh < wanted) {
        qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Waiting for more audio (%1 < %2)").arg(fresh).arg(wanted);
        return;
    }
    // With a count of 0 the start is negative, -24000 at 48000 Hz, and the whole buffer is taken.
    const qsizetype start = m_lastProcessedSampleCount - static_cast<qsizetype>(m_config.sampleRate * 0.5);
    const QVector<float> segment = start > 0 ? m_audioBuffer.sliced(start) : m_audioBuffer;
    qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Processing %1 samples for transcription").arg(segment.size());
    if (const std::optional<QString> text = transcribeAudio(segment)) {
        // Recognised text stays out of the log above debug level.
        qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Got transcription: %1").arg(*text);
        if (onTranscriptionReady)
            onTranscriptionReady(*text);
        m_lastProcessedSampleCount = m_audioBuffer.size();
    } else {
        qCWarning(AppLogger::transcription) << "No transcription returned";
    }
}

std::optional<QString> SpeakerAudioProcessor::transcribeAudio(const QVector<float> &samples)
{
    // The queue answers through the live session, never here: this only hands the audio over.
    const QVector<float> resampled = resampleAudio(samples, static_cast<int>(m_config.sampleRate), 16000);
    if (m_enqueue)
        m_enqueue(resampled, AudioSource::Speaker, 16000);
    return std::nullopt;
}

// Picks the sample at or just before each output position, without interpolation. From 48000 to
// 16000 Hz the step is 3, so samples 0, 3, 6 and so on are taken and 48000 samples become 16000.
// Equal rates return the input as it is; a rate of zero or less gives an empty result.
QVector<float> SpeakerAudioProcessor::resampleAudio(const QVector<float> &samples, int fromSampleRate, int toSampleRate)
{
    if (fromSampleRate == toSampleRate)
        return samples;
    if (fromSampleRate <= 0 || toSampleRate <= 0)
        return {};
    const double step = static_cast<double>(fromSampleRate) / static_cast<double>(toSampleRate);
    const auto count = static_cast<qsizetype>(static_cast<double>(samples.size()) / step);
    QVector<float> output(count, 0.0f);
    for (qsizetype i = 0; i < count; ++i) {
        const auto index = static_cast<qsizetype>(step * static_cast<double>(i));
        if (index < samples.size())
            output[i] = samples[index];
    }
    return output;
}

// Cuts as many full chunks as the buffer holds; a shorter rest waits for the next call. Each pass
// removes a chunk less its overlap, so the overlap opens the next chunk. The overlap must stay
// shorter than the chunk, or the buffer would not shrink and the loop would not end.
QVector<AudioChunk> AdvancedAudioChunker::processAudioStream(const AudioBuffer &buffer)
{
    m_audioBuffer.append(buffer.data);
    constexpr auto chunkSamples = static_cast<qsizetype>(chunkDuration * sampleRate);
    constexpr auto overlapSamples = static_cast<qsizetype>(sampleRate * overlapDuration);
    QVector<AudioChunk> chunks;
    while (m_audioBuffer.size() >= chunkSamples) {
        const float *chunk = m_audioBuffer.constData();
        const bool speech = containsSpeech(chunk, chunkSamples);
        // The chunk after one with speech is kept too: speech often runs over the boundary.
        if (speech || (!chunks.isEmpty() && chunks.last().containsSpeech)) {
            // The samples are copied out here because the removal below changes the memory the
            // pointer refers to. A quiet chunk kept after speech is marked as quiet, so a second
            // quiet one in a row is not kept.
            chunks.append({QVector<float>(chunk, chunk + chunkSamples), m_lastChunkEndTime, chunkDuration, overlapDuration, speech});
            m_lastChunkEndTime += chunkDuration - overlapDuration;
        }
        m_audioBuffer.remove(0, chunkSamples - overlapSamples);
    }
    return chunks;
}

// Speech needs both a level above the threshold and a rate of sign changes strictly between 10 and
// 100 per second. One second of samples with 40 changes has a rate of 40 and passes that part.
// Zero counts as positive, so digital silence has no changes and fails.
bool AdvancedAudioChunker::containsSpeech(const float *samples, qsizetype count)
{
    if (count < 2)
        return false;
    const float level = AudioLevelCalculator::rmsToDecibels(AudioLevelCalculator::calculateRMS(samples, count));
    qsizetype crossings = 0;
    for (qsizetype i = 1; i < count; ++i)
        crossings += (samples[i - 1] >= 0.0f) != (samples[i] >= 0.0f);
    const double rate = static_cast<double>(crossings) / static_cast<double>(count) * sampleRate;
    return rate > 10.0 && rate < 100.0 && level > vadThreshold;
}

// Only the newest transcription in the list joins the window. Once the window is full, the prefix
// shared by all its texts is returned and the window starts over empty. Without a shared prefix
// the window stays, and the next text pushes out the oldest.
std::optional<QString> AdvancedAudioChunker::applyLocalAgreement(const QStringList &transcriptions)
{
    if (transcriptions.isEmpty())
        return std::nullopt;
    const bool full = m_agreementBuffer.size() >= agreementWindow;
    m_agreementBuffer.append(transcriptions.last());
    if (full)
        m_agreementBuffer.removeFirst();
    if (m_agreementBuffer.size() < agreementWindow)
        return std::nullopt;
    const QString prefix = findCommonPrefix(m_agreementBuffer);
    if (prefix.isEmpty())
        return std::nullopt;
    m_agreementBuffer.clear();
    return prefix;
}

void AdvancedAudioChunker::clearBuffer()
{
    m_audioBuffer.clear();
    m_agreementBuffer.clear();
    m_lastChunkEndTime = 0.0;
}

// Counts the overlap kept from the last cut as well as samples not yet cut.
double AdvancedAudioChunker::getRemainingDuration() const
{
    return static_cast<double>(m_audioBuffer.size()) / sampleRate;
}

// The prefix starts as the first string and can only shrink: "good morning" and "good evening"
// leave "good " with its space. The comparison is by character and respects case.
QString AdvancedAudioChunker::findCommonPrefix(const QStringList &strings)
{
    if (strings.isEmpty())
        return {};
    QString prefix = strings.first();
    for (const QString &s : strings) {
        qsizetype n = 0;
        while (n < prefix.size() && n < s.size() && prefix.at(n) == s.at(n))
            ++n;
        prefix.truncate(n);
    }
    return prefix;
}
