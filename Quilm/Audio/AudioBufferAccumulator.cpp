#include "AudioBufferAccumulator.h"

#include "AppLogger.h"

#include <algorithm>

namespace {

constexpr qsizetype capSamples = static_cast<qsizetype>(AudioBufferAccumulator::maxBufferSeconds * AudioBufferAccumulator::sampleRate);
constexpr qsizetype overlapSamples = static_cast<qsizetype>(AudioBufferAccumulator::overlapSeconds * AudioBufferAccumulator::sampleRate);
constexpr qsizetype minSpeechSamples = static_cast<qsizetype>(AudioBufferAccumulator::minSpeechSeconds * AudioBufferAccumulator::sampleRate);
constexpr qsizetype maxChunkSamples = static_cast<qsizetype>(AudioBufferAccumulator::maxChunkSeconds * AudioBufferAccumulator::sampleRate);

QString durationText(qsizetype samples)
{
    return QString::number(static_cast<double>(samples) / 48000.0, 'f', 2);
}

} // namespace

std::optional<AccumulatedChunk> AudioBufferAccumulator::accumulateMicWithVAD(const AudioBuffer &buffer, bool isSpeech)
{
    return accumulate(m_mic, buffer, isSpeech);
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::accumulateSpeakerWithVAD(const AudioBuffer &buffer, bool isSpeech)
{
    return accumulate(m_speaker, buffer, isSpeech);
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::accumulate(Stream &stream, const AudioBuffer &buffer, bool isSpeech)
{
    stream.buffer.append(buffer.data);
    if (stream.buffer.size() > capSamples)
        stream.buffer.remove(0, stream.buffer.size() - capSamples);

    // Times are those of the audio, taken when it was captured, not when it is handled here: a
    // block that waited for a busy thread still dates its speech where it lies in the recording.
    const QDateTime now = buffer.capturedAt.isValid() ? buffer.capturedAt : QDateTime::currentDateTime();
    stream.lastBlockTime = now;
    if (isSpeech) {
        if (!stream.firstSpeechTime) {
            stream.firstSpeechTime = now;
            qCDebug(AppLogger::audio).noquote() << QStringLiteral("Speech in %1 from %2s of the pending audio")
                                                       .arg(QLatin1String(stream.name), durationText(stream.buffer.size() - buffer.data.size()));
        }
        stream.speechStarted = true;
        stream.silenceFrameCount = 0;
        stream.lastSpeechTime = now;
        stream.samplesSinceSpeech = 0;
    } else {
        stream.samplesSinceSpeech += buffer.data.size();
        // Silence counts once speech has started, or when speech goes on from the previous cut:
        // a phrase cut at the length limit still ends at its pause.
        if (holdsSpeech(stream))
            ++stream.silenceFrameCount;
    }

    const bool atPause = stream.silenceFrameCount >= pauseThreshold && stream.buffer.size() >= minSpeechSamples;
    const bool atLimit = !atPause && stream.buffer.size() >= maxChunkSamples;
    if (!atPause && !atLimit)
        return std::nullopt;
    if (!stream.speechStarted) {
        // Nothing new to recognise: ten seconds without speech (a silent far end, a quiet
        // microphone), or the pause after a phrase whose end the previous cut already took (the
        // carried-over tail and the silence after it). The phrase has ended.
        dropSilence(stream);
        stream.speechContinuesFrom.reset();
        return std::nullopt;
    }
    const char *trigger = atPause ? "PAUSE" : "MAX";

    ++stream.chunkCounter;
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("📦 CHUNK %1 #%2: trigger=%3, samples=%4, duration=%5s")
                                                .arg(QLatin1String(stream.name))
                                                .arg(stream.chunkCounter)
                                                .arg(QLatin1String(trigger))
                                                .arg(stream.buffer.size())
                                                .arg(durationText(stream.buffer.size()));
    // A cut at the length limit while the speaker is still talking: the rest of the phrase
    // belongs to the next chunk even if the detector marks none of it.
    return takeChunk(stream, overlapSamples, atLimit && stream.speechStarted, now);
}

void AudioBufferAccumulator::dropSilence(Stream &stream)
{
    const qsizetype keep = std::min(stream.buffer.size(), overlapSamples);
    qCDebug(AppLogger::audio).noquote() << QStringLiteral("🔇 %1: %2s without speech dropped")
                                               .arg(QLatin1String(stream.name), durationText(stream.buffer.size() - keep));
    keepTail(stream, QVector<float>(std::move(stream.buffer)), keep);
    stream.silenceFrameCount = 0;
}

void AudioBufferAccumulator::keepTail(Stream &stream, const QVector<float> &source, qsizetype keep)
{
    stream.buffer = keep > 0 ? source.sliced(source.size() - keep) : QVector<float>();
    // Speech ended this many samples before the tail's end: the tail holds speech up to there.
    stream.overlapSpeechSamples = stream.samplesSinceSpeech < keep ? keep - stream.samplesSinceSpeech : 0;
}

AccumulatedChunk AudioBufferAccumulator::takeChunk(Stream &stream, qsizetype keepSamples, bool speechGoesOn, const QDateTime &cutTime)
{
    // Speech that went on across the previous cut begins there; otherwise the first speech marked
    // in this chunk dates it; without either nothing is known and the cut dates it.
    const QDateTime speechStart = stream.speechContinuesFrom.value_or(stream.firstSpeechTime.value_or(cutTime));
    // The speech ends with its last marked block, or at the cut when it goes on past it.
    const QDateTime speechEnd = std::max(speechGoesOn ? cutTime : stream.lastSpeechTime.value_or(speechStart), speechStart);
    AccumulatedChunk chunk{std::move(stream.buffer), speechStart, cutTime, speechEnd,
                           static_cast<double>(stream.overlapSpeechSamples) / static_cast<double>(sampleRate)};
    keepTail(stream, chunk.data, std::min(chunk.data.size(), keepSamples));
    stream.speechStarted = false;
    stream.silenceFrameCount = 0;
    stream.firstSpeechTime.reset();
    stream.lastSpeechTime.reset();
    stream.speechContinuesFrom = speechGoesOn ? std::optional<QDateTime>(cutTime) : std::nullopt;
    return chunk;
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::flushMicrophoneBufferWithMinDuration(double minDuration)
{
    return flush(m_mic, static_cast<qsizetype>(minDuration * 48000.0), QString::number(minDuration, 'f', 1) + QLatin1Char('s'));
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::flushMicrophoneBuffer()
{
    return flushMicrophoneBufferWithMinDuration(1.0);
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::forceFlushMicrophoneBuffer()
{
    return flushMicrophoneBufferWithMinDuration(0.3);
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::flushSpeakerBuffer()
{
    return flush(m_speaker, minSpeechSamples, QStringLiteral("1s"));
}

std::optional<AccumulatedChunk> AudioBufferAccumulator::flush(Stream &stream, qsizetype minSamples, const QString &minText)
{
    if (stream.buffer.isEmpty())
        return std::nullopt;
    if (stream.buffer.size() < minSamples) {
        qCDebug(AppLogger::audio).noquote() << QStringLiteral("📤 SKIP flush %1: only %2s (< %3)")
                                                     .arg(QLatin1String(stream.name), durationText(stream.buffer.size()), minText);
        return std::nullopt;
    }
    if (!stream.speechStarted) {
        qCDebug(AppLogger::audio).noquote() << QStringLiteral("📤 SKIP flush %1: no new speech in %2s")
                                                     .arg(QLatin1String(stream.name), durationText(stream.buffer.size()));
        return std::nullopt;
    }
    ++stream.chunkCounter;
    qCInfo(AppLogger::audio).noquote() << QStringLiteral("📤 FLUSH %1 #%2: samples=%3, duration=%4s")
                                                .arg(QLatin1String(stream.name))
                                                .arg(stream.chunkCounter)
                                                .arg(stream.buffer.size())
                                                .arg(durationText(stream.buffer.size()));
    return takeChunk(stream, 0, false, stream.lastBlockTime.value_or(QDateTime::currentDateTime()));
}

void AudioBufferAccumulator::clearBuffers()
{
    const qint64 micChunks = m_mic.chunkCounter;
    const qint64 speakerChunks = m_speaker.chunkCounter;
    for (Stream *stream : {&m_mic, &m_speaker}) {
        stream->buffer.clear();
        stream->speechStarted = false;
        stream->silenceFrameCount = 0;
        stream->firstSpeechTime.reset();
        stream->speechContinuesFrom.reset();
        stream->lastSpeechTime.reset();
        stream->lastBlockTime.reset();
        stream->samplesSinceSpeech = Stream(stream->name).samplesSinceSpeech;
        stream->overlapSpeechSamples = 0;
        stream->chunkCounter = 0;
    }
    qCInfo(AppLogger::audio).noquote()
        << QStringLiteral("🗑️ BUFFERS CLEARED: mic_chunks=%1, speaker_chunks=%2").arg(micChunks).arg(speakerChunks);
}

double AudioBufferAccumulator::getMicrophoneBufferDuration() const
{
    return static_cast<double>(m_mic.buffer.size()) / 48000.0;
}

double AudioBufferAccumulator::getSpeakerBufferDuration() const
{
    return static_cast<double>(m_speaker.buffer.size()) / 48000.0;
}
