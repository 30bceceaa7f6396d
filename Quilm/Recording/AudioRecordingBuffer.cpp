#include "AudioRecordingBuffer.h"

#include "AppLogger.h"
#include "FileStorageManager.h"
#include "ProcessExit.h"
#include "RecordId.h"

#include <QDir>
#include <QThreadPool>

#include <algorithm>

namespace {

// A file position is remembered at most this often; positions in between are interpolated.
constexpr qint64 kAnchorSpacingMs = 50;

QString micSource()
{
    return AudioSources::rawValue(AudioSource::Microphone);
}

} // namespace

AudioRecordingBuffer::AudioRecordingBuffer(const QString &recordingsFolder, QObject *parent)
    : QObject(parent), m_recordingsFolder(recordingsFolder)
{
}

AudioRecordingBuffer::~AudioRecordingBuffer() = default;

QString AudioRecordingBuffer::recordFolder() const
{
    if (!m_recordId)
        return {};
    const QString root = m_recordingsFolder.isEmpty() ? FileStorageManager::shared().recordingsURL() : m_recordingsFolder;
    return QDir(root).filePath(*m_recordId);
}

void AudioRecordingBuffer::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

bool AudioRecordingBuffer::startRecording(const std::optional<MeetingContext> &context, QString *error)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_recordId = RecordId::generate(now);
    auto micWriter = StreamingWavWriter::create(QDir(recordFolder()).filePath(QStringLiteral("mic.wav")), sampleRate, error);
    if (!micWriter)
        return false;
    m_mic.writer = std::move(micWriter);
    m_speaker.writer.reset();
    for (Stream *stream : {&m_mic, &m_speaker}) {
        stream->anchors.clear();
        stream->otherAhead = 0;
        stream->firstMs.reset();
        stream->lastMs.reset();
    }
    clearBubbles();
    m_micSamples = 0;
    m_speakerSamples = 0;
    m_writeError.clear();
    m_startTime = now;
    detectedLanguage.reset();
    transcriptIncomplete = false;
    eventContext = context;
    setRecording(true);
    if (context)
        qCDebug(AppLogger::audio()).noquote() << QStringLiteral("AudioRecordingBuffer: Started for event '%1'").arg(context->eventTitle);
    else
        qCDebug(AppLogger::audio()).noquote() << QStringLiteral("AudioRecordingBuffer: Started streaming to %1").arg(*m_recordId);
    return true;
}

void AudioRecordingBuffer::pauseRecording()
{
    // A side away at the pause holds silence up to where the other one stands: after the pause
    // both go on from there.
    keepBothInStep(nullptr);
    setRecording(false);
    qCDebug(AppLogger::audio()).noquote() << QStringLiteral("AudioRecordingBuffer: Paused at %1 samples").arg(m_micSamples);
}

void AudioRecordingBuffer::resumeRecording()
{
    m_writeError.clear();
    // The pause is no absence: each side goes on from where both files stand.
    for (auto [stream, other] : {std::pair{&m_mic, &m_speaker}, std::pair{&m_speaker, &m_mic}}) {
        stream->otherAhead = *other->counter - *stream->counter;
        stream->firstMs.reset();
        stream->lastMs.reset();
    }
    setRecording(true);
    qCDebug(AppLogger::audio()).noquote() << "AudioRecordingBuffer: Resumed";
}

bool AudioRecordingBuffer::append(Stream &stream, const QVector<float> &samples, QString *error, std::optional<qint64> atMs)
{
    if (!m_writeError.isEmpty())
        return true;
    QString failure;
    if (!stream.writer->appendSamples(samples, &failure)) {
        reportWriteFailure(failure);
        if (error)
            *error = failure;
        return false;
    }
    *stream.counter = stream.writer->currentSampleIndex();
    if (m_startTime) {
        const qint64 ms = atMs.value_or(msSinceStart(QDateTime::currentDateTimeUtc()));
        if (stream.anchors.isEmpty() || ms - stream.anchors.last().ms >= kAnchorSpacingMs)
            stream.anchors.append({ms, *stream.counter});
    }
    return true;
}

bool AudioRecordingBuffer::appendCaptured(Stream &stream, Stream &other, const QVector<float> &samples, const QDateTime &capturedAt,
                                          QString *error)
{
    if (samples.isEmpty())
        return true;
    const qint64 endMs = msSinceStart(capturedAt.isValid() ? capturedAt : QDateTime::currentDateTimeUtc());
    const qint64 startMs = endMs - qint64(samples.size()) * 1000 / sampleRate;
    // A side back after an absence first gets the silence of the time it was away.
    // Positions are found by the clock the transcript gives speech in, the blocks' capture time:
    // handled late, a burst of blocks still lies where it was said.
    const std::optional<qint64> known = capturedAt.isValid() ? std::optional(endMs) : std::nullopt;
    if (!keepInStep(stream, other, startMs, error) || !append(stream, samples, error, known))
        return false;
    if (!stream.firstMs)
        stream.firstMs = startMs;
    stream.lastMs = std::max(endMs, stream.lastMs.value_or(endMs));
    stream.otherAhead = *other.counter - *stream.counter;
    return true;
}

bool AudioRecordingBuffer::keepInStep(Stream &stream, const Stream &other, qint64 untilMs, QString *error)
{
    if (!stream.writer || !m_writeError.isEmpty())
        return true;
    const std::optional<qint64> sinceMs = stream.lastMs ? stream.lastMs : other.firstMs;
    if (!sinceMs || untilMs - *sinceMs <= awayAfterMs)
        return true;
    // No more than the other file took meanwhile: a clock that stepped moved both sides alike.
    const qint64 missing = std::min((untilMs - *sinceMs) * sampleRate / 1000, *other.counter - stream.otherAhead - *stream.counter);
    if (missing <= awayAfterMs * sampleRate / 1000)
        return true;
    qCInfo(AppLogger::audio()).noquote()
        << QStringLiteral("AudioRecordingBuffer: %1 away for %2 s while %3 went on; silence keeps its file in step")
               .arg(&stream == &m_mic ? QStringLiteral("microphone") : QStringLiteral("system audio"))
               .arg(double(missing) / sampleRate, 0, 'f', 1)
               .arg(&stream == &m_mic ? QStringLiteral("system audio") : QStringLiteral("the microphone"));
    static const QVector<float> second(sampleRate, 0.0f);
    for (qint64 left = missing; left > 0;) {
        const qint64 count = std::min<qint64>(left, sampleRate);
        QString failure;
        const bool written = stream.writer->appendSamples(count == sampleRate ? second : QVector<float>(count, 0.0f), &failure);
        *stream.counter = stream.writer->currentSampleIndex();
        if (!written) {
            reportWriteFailure(failure);
            if (error)
                *error = failure;
            return false;
        }
        left -= count;
    }
    // The silence reaches to now: positions in between are taken as spread over the time away.
    const qint64 ms = msSinceStart(QDateTime::currentDateTimeUtc());
    if (!stream.anchors.isEmpty() && stream.anchors.last().ms >= ms)
        stream.anchors.last().samples = *stream.counter;
    else
        stream.anchors.append({ms, *stream.counter});
    return true;
}

bool AudioRecordingBuffer::keepBothInStep(QString *error)
{
    if (!m_isRecording)
        return true;
    for (auto [stream, other] : {std::pair{&m_mic, &m_speaker}, std::pair{&m_speaker, &m_mic}}) {
        if (other->lastMs && !keepInStep(*stream, *other, *other->lastMs, error))
            return false;
    }
    return true;
}

bool AudioRecordingBuffer::appendMicrophoneAudio(const QVector<float> &samples, const QDateTime &capturedAt, QString *error)
{
    if (!m_isRecording || !m_mic.writer)
        return true;
    return appendCaptured(m_mic, m_speaker, samples, capturedAt, error);
}

bool AudioRecordingBuffer::appendSpeakerAudio(const QVector<float> &samples, const QDateTime &capturedAt, QString *error)
{
    if (!m_isRecording)
        return true;
    if (!m_speaker.writer && m_recordId && m_writeError.isEmpty()) {
        QString failure;
        m_speaker.writer = StreamingWavWriter::create(QDir(recordFolder()).filePath(QStringLiteral("speaker.wav")),
                                                      sampleRate, &failure);
        if (!m_speaker.writer) {
            reportWriteFailure(failure);
            if (error)
                *error = failure;
            return false;
        }
    }
    if (!m_speaker.writer) {
        m_speakerSamples = 0;
        return true;
    }
    return appendCaptured(m_speaker, m_mic, samples, capturedAt, error);
}

void AudioRecordingBuffer::reportWriteFailure(const QString &error)
{
    m_writeError = error.isEmpty() ? QStringLiteral("write error") : error;
    qCWarning(AppLogger::audio()).noquote()
        << QStringLiteral("❌ Recording: writing the audio failed (%1); what was written is kept, nothing more is written")
               .arg(m_writeError);
    Q_EMIT writeFailed(m_writeError);
}

qint64 AudioRecordingBuffer::msSinceStart(const QDateTime &at) const
{
    return m_startTime ? m_startTime->msecsTo(at) : 0;
}

AudioRecordingBuffer::Stream &AudioRecordingBuffer::streamFor(const QString &source)
{
    return source == micSource() ? m_mic : m_speaker;
}

const AudioRecordingBuffer::Stream &AudioRecordingBuffer::streamFor(const QString &source) const
{
    return source == micSource() ? m_mic : m_speaker;
}

std::optional<AudioRecordingBuffer::Anchor> AudioRecordingBuffer::audioEnd(const Transcription &transcription) const
{
    if (!transcription.endTime.isValid())
        return std::nullopt;
    const Stream &stream = streamFor(AudioSources::rawValue(transcription.source));
    const qint64 ms = std::max<qint64>(0, msSinceStart(transcription.endTime));
    return Anchor{ms, std::min(sampleAt(stream, ms), *stream.counter)};
}

qint64 AudioRecordingBuffer::sampleAt(const Stream &stream, qint64 ms) const
{
    const auto &anchors = stream.anchors;
    if (anchors.isEmpty())
        return *stream.counter;
    const auto after = std::upper_bound(anchors.begin(), anchors.end(), ms,
                                        [](qint64 value, const Anchor &a) { return value < a.ms; });
    constexpr qint64 perMs = sampleRate / 1000;
    if (after == anchors.begin()) // speech that began before the file's first block: its start
        return std::max<qint64>(0, anchors.first().samples - (anchors.first().ms - ms) * perMs);
    const Anchor &at = *(after - 1);
    const qint64 limit = after == anchors.end() ? *stream.counter : after->samples;
    return std::min(at.samples + (ms - at.ms) * perMs, limit);
}

void AudioRecordingBuffer::updateLastTranscription(const Transcription &transcription)
{
    // A live bubble without text holds no speech: it gets no saved bubble, and so cannot cut the
    // span of the turn before it either.
    if (!m_startTime || transcription.text.trimmed().isEmpty())
        return;
    const QString source = AudioSources::rawValue(transcription.source);
    if (!m_bubbles.isEmpty() && m_bubbles.last().source != source)
        finalizePreviousBubble();

    const bool sameLiveBubble = !m_bubbles.isEmpty() && m_bubbles.last().source == source
                                && m_liveStarts.last() == transcription.timestamp;
    if (!sameLiveBubble) {
        // A new live bubble (another speaker, or the same speaker after a pause) gets its own saved
        // bubble, so the text of the one before stays in the saved transcript.
        appendTranscription(transcription);
        return;
    }
    TranscriptionBubble &last = m_bubbles.last();
    last.id = QUuid::createUuid();
    last.text = transcription.text;
    if (const std::optional<Anchor> end = audioEnd(transcription)) {
        last.endMs = std::max(end->ms, last.startMs);
        last.endSampleIndex = std::max(end->samples, last.startSampleIndex);
        m_endKnown.last() = true;
        return;
    }
    last.endMs = std::max(msSinceStart(QDateTime::currentDateTimeUtc()), last.startMs);
    last.endSampleIndex = std::max(*streamFor(source).counter, last.startSampleIndex);
}

void AudioRecordingBuffer::appendTranscription(const Transcription &transcription)
{
    if (!m_startTime)
        return;
    const QString source = AudioSources::rawValue(transcription.source);
    const Stream &stream = streamFor(source);
    const qint64 ms = std::max<qint64>(0, msSinceStart(transcription.timestamp));
    const qint64 end = *stream.counter;
    const qint64 start = std::min(sampleAt(stream, ms), end);

    // The previous bubble of this speaker ends where this one's speech begins.
    for (auto it = m_bubbles.rbegin(); it != m_bubbles.rend(); ++it) {
        if (it->source != source)
            continue;
        if (it->endSampleIndex > start && start > it->startSampleIndex)
            it->endSampleIndex = start;
        break;
    }
    if (!m_bubbles.isEmpty() && m_bubbles.last().source == source)
        finalizePreviousBubble();

    TranscriptionBubble bubble(transcription.source, transcription.text, ms, ms, start, end);
    const std::optional<Anchor> audio = audioEnd(transcription);
    if (audio) {
        bubble.endMs = std::max(audio->ms, ms);
        bubble.endSampleIndex = std::max(audio->samples, start);
    }
    m_bubbles.append(bubble);
    m_liveStarts.append(transcription.timestamp);
    m_endKnown.append(audio.has_value());
}

qsizetype AudioRecordingBuffer::savedIndexOf(const Transcription &transcription) const
{
    const QString source = AudioSources::rawValue(transcription.source);
    for (qsizetype i = m_bubbles.size() - 1; i >= 0; --i) {
        if (m_liveStarts[i] == transcription.timestamp && m_bubbles[i].source == source)
            return i;
    }
    return -1;
}

void AudioRecordingBuffer::insertEarlierTranscription(const Transcription &transcription)
{
    const QString source = AudioSources::rawValue(transcription.source);
    const Stream &stream = streamFor(source);
    const qint64 ms = std::max<qint64>(0, msSinceStart(transcription.timestamp));
    const qint64 start = std::min(sampleAt(stream, ms), *stream.counter);
    // Saved bubbles stay in the order their speech began.
    qsizetype at = m_bubbles.size();
    while (at > 0 && m_liveStarts[at - 1] > transcription.timestamp)
        --at;
    // It ends where its speech ended (else where its file stands now), at the latest where the next
    // turn of the same speaker begins.
    const std::optional<Anchor> audio = audioEnd(transcription);
    qint64 end = audio ? std::max(audio->samples, start) : *stream.counter;
    qint64 endMs = std::max(audio ? audio->ms : msSinceStart(QDateTime::currentDateTimeUtc()), ms);
    for (qsizetype i = at; i < m_bubbles.size(); ++i) {
        if (m_bubbles[i].source == source) {
            end = std::max(start, std::min(end, m_bubbles[i].startSampleIndex));
            endMs = std::max(ms, std::min(endMs, m_bubbles[i].startMs));
            break;
        }
    }
    // The turn before it, of the same speaker, now ends where this one begins.
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (m_bubbles[i].source != source)
            continue;
        if (m_bubbles[i].endSampleIndex > start && start > m_bubbles[i].startSampleIndex)
            m_bubbles[i].endSampleIndex = start;
        break;
    }
    m_bubbles.insert(at, TranscriptionBubble(transcription.source, transcription.text, ms, endMs, start, end));
    m_liveStarts.insert(at, transcription.timestamp);
    m_endKnown.insert(at, audio.has_value());
}

void AudioRecordingBuffer::updateTranscriptions(const QList<Transcription> &live)
{
    if (!m_startTime || live.isEmpty())
        return;
    for (qsizetype i = 0; i + 1 < live.size(); ++i) {
        const Transcription &t = live[i];
        if (t.text.trimmed().isEmpty())
            continue;
        const qsizetype saved = savedIndexOf(t);
        if (saved < 0) {
            // Only a bubble that began before the newest saved one is an insertion; a later one
            // is a new turn, which the newest bubble's own path below handles.
            if (!m_liveStarts.isEmpty() && t.timestamp < m_liveStarts.last())
                insertEarlierTranscription(t);
            else
                updateLastTranscription(t);
            continue;
        }
        if (m_bubbles[saved].text != t.text) {
            // Text merged into an older bubble: its span grows to where that text's speech ended
            // (unknown: to where its file stands), short of the next turn of the same speaker.
            TranscriptionBubble &bubble = m_bubbles[saved];
            bubble.text = t.text;
            bubble.id = QUuid::createUuid();
            const std::optional<Anchor> audio = audioEnd(t);
            qint64 end = audio ? audio->samples : *streamFor(bubble.source).counter;
            qint64 endMs = audio ? audio->ms : msSinceStart(QDateTime::currentDateTimeUtc());
            if (audio)
                m_endKnown[saved] = true;
            for (qsizetype next = saved + 1; next < m_bubbles.size(); ++next) {
                if (m_bubbles[next].source == bubble.source) {
                    end = std::min(end, m_bubbles[next].startSampleIndex);
                    endMs = std::min(endMs, m_bubbles[next].startMs);
                    break;
                }
            }
            bubble.endSampleIndex = std::max(bubble.endSampleIndex, end);
            bubble.endMs = std::max(bubble.endMs, endMs);
        }
    }
    updateLastTranscription(live.last());
}

void AudioRecordingBuffer::clearBubbles()
{
    m_bubbles.clear();
    m_liveStarts.clear();
    m_endKnown.clear();
}

void AudioRecordingBuffer::finalizePreviousBubble()
{
    if (!m_startTime || m_bubbles.isEmpty())
        return;
    TranscriptionBubble &last = m_bubbles.last();
    if (m_endKnown.last())
        return; // it ends where its speech ended, never at a later moment
    if (last.endMs != last.startMs && last.endSampleIndex != last.startSampleIndex)
        return; // extended by a later update: it keeps its end
    last.id = QUuid::createUuid();
    if (last.endMs == last.startMs)
        last.endMs = std::max(msSinceStart(QDateTime::currentDateTimeUtc()), last.startMs);
    if (last.endSampleIndex == last.startSampleIndex)
        last.endSampleIndex = std::max(*streamFor(last.source).counter, last.startSampleIndex);
    qCDebug(AppLogger::audio()).noquote()
        << QStringLiteral("Finalized bubble %1: end=%2").arg(m_bubbles.size() - 1).arg(last.endSampleIndex);
}

std::optional<RecordingData> AudioRecordingBuffer::finalize(QString *error)
{
    if (!m_recordId) {
        qCWarning(AppLogger::audio()).noquote() << "AudioRecordingBuffer: No recording to save";
        return std::nullopt;
    }
    finalizePreviousBubble();
    // A side that did not come back holds silence up to where the other one ended.
    if (!keepBothInStep(error))
        return std::nullopt;
    for (Stream *stream : {&m_mic, &m_speaker}) {
        if (stream->writer && !stream->writer->finalize(error))
            return std::nullopt;
    }
    RecordingData data;
    data.recordId = m_recordId;
    // A bubble without text, or one of no length that starts where its file ends (the flush after
    // the end can leave one), holds no speech: it is not part of the saved transcript.
    for (const TranscriptionBubble &bubble : std::as_const(m_bubbles)) {
        const qint64 fileEnd = *streamFor(bubble.source).counter;
        const bool afterTheEnd = bubble.endSampleIndex <= bubble.startSampleIndex && bubble.startSampleIndex >= fileEnd;
        if (!bubble.text.trimmed().isEmpty() && !afterTheEnd)
            data.transcriptionBubbles.append(bubble);
    }
    data.detectedLanguage = detectedLanguage;
    data.startTime = m_startTime.value_or(QDateTime::currentDateTimeUtc());
    data.eventContext = eventContext;
    // The recording lasts as long as the longer of its files: a side that was missing for a while
    // (a lost microphone, devices late after the audio server came back) holds less than the other.
    const qint64 keptSamples = m_mic.writer ? std::max(m_micSamples, m_speaker.writer ? m_speakerSamples : 0) : 0;
    data.durationMs = static_cast<qint64>(double(keptSamples) / sampleRate * 1000.0);
    data.hasSpeakerAudio = m_speaker.writer != nullptr;
    data.transcriptIncomplete = transcriptIncomplete;
    qCInfo(AppLogger::audio()).noquote() << QStringLiteral("AudioRecordingBuffer: Finalized %1, %2ms, %3 bubbles")
                                                .arg(*m_recordId).arg(data.durationMs).arg(data.transcriptionBubbles.size());
    m_mic.writer.reset();
    m_speaker.writer.reset();
    m_recordId.reset();
    clearBubbles();
    setRecording(false);
    return data;
}

void AudioRecordingBuffer::discard()
{
    const QString folder = recordFolder();
    // Releasing the writers completes and closes their files before the folder goes.
    m_mic.writer.reset();
    m_speaker.writer.reset();
    m_mic.anchors.clear();
    m_speaker.anchors.clear();
    m_recordId.reset();
    clearBubbles();
    setRecording(false);
    m_startTime.reset();
    detectedLanguage.reset();
    transcriptIncomplete = false;
    eventContext.reset();
    if (!folder.isEmpty())
        QThreadPool::globalInstance()->start([folder] {
            // A folder half removed at the process's end would be taken for a recording cut short.
            const ProcessExit::WriteScope removing;
            QDir(folder).removeRecursively();
        });
    qCDebug(AppLogger::audio()).noquote() << "AudioRecordingBuffer: Discarded";
}
