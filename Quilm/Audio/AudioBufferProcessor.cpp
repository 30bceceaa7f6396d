/*
 * Wraps raw float samples in audio blocks stamped with the current time, because bare sample
 * memory carries no capture time.
 */
#include "AudioBufferProcessor.h"

#include <cstring>

namespace {
// The callback runs before this returns, and with an empty callback the block is built and then
// discarded.
void process(const float *channel0, qsizetype frameLength, AudioSource source, const AudioBufferProcessor::Callback &callback)
{
    if (!channel0)
        return;
    const AudioBuffer buffer = AudioBuffer::fromChannel(channel0, frameLength, QDateTime::currentDateTime(), source);
    if (callback)
        callback(buffer);
}
} // namespace

void AudioBufferProcessor::processMicrophoneBuffer(const float *channel0, qsizetype frameLength, const Callback &callback)
{
    process(channel0, frameLength, AudioSource::Microphone, callback);
}

void AudioBufferProcessor::processSpeakerBuffer(const float *channel0, qsizetype frameLength, const Callback &callback)
{
    process(channel0, frameLength, AudioSource::Speaker, callback);
}

std::optional<AudioBuffer> AudioBufferProcessor::convertToQuilmBuffer(const QByteArray &data, AudioSource source)
{
    if (data.isNull())
        return std::nullopt;
    // The division drops trailing bytes that don't fill a float: 10 bytes give 2 samples. An empty
    // but non-null array gives a block without samples.
    QVector<float> samples(data.size() / qsizetype(sizeof(float)));
    if (!samples.isEmpty())
        std::memcpy(samples.data(), data.constData(), size_t(samples.size()) * sizeof(float));
    return AudioBuffer(std::move(samples), QDateTime::currentDateTime(), source);
}
