/*
 * Turns the live microphone and speaker streams into one transcript ordered by time. Each audio
 * block passes the flow controller, a speech gate and the accumulator; finished chunks go to the
 * transcriber pool, whose callbacks bring text back to be cleaned, stripped of repeats and placed
 * in a bubble, after which the list model is refreshed. Stopping flushes pending audio but still
 * accepts the texts that follow, while clearing ignores them until a session is started again. The
 * times of both streams' speech and chunks decide whether a text joins a bubble or opens one.
 */
#include "StreamingTranscriptionManager.h"

#include "AppLogger.h"
#include "AudioLevelCalculator.h"
#include "ConversationFlowController.h"
#include "TextUnits.h"
#include "TranscriberPool.h"
#include "TranscriptLog.h"
#include "TranscriptionListModel.h"
#include "TranscriptionTextCleaner.h"
#include "VoiceActivityManager.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

using TranscriptLog::label;

namespace {

QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

// Signed: the result is negative when the second time is the earlier one, and callers rely on that
// to recognise audio from before an event.
double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

QString capitalizeFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Working on code points keeps a letter stored as two UTF-16 units in one piece; head.size()
    // then skips exactly the units it took.
    const QList<uint> cps = text.toUcs4();
    if (!QChar::isLower(cps.first()))
        return text;
    const char32_t first = cps.first();
    const QString head = QString::fromUcs4(&first, 1);
    // Upper-casing the string rather than the single character allows results that grow, such as
    // "ß" becoming "SS".
    return head.toUpper() + text.mid(head.size());
}

} // namespace

StreamingTranscriptionManager::StreamingTranscriptionManager(QObject *parent)
    : StreamingTranscriptionManager(TranscriberPool::shared(), nullptr, parent)
{
}

// The pool is borrowed and must outlive this object. Without a given detector provider the
// activity manager builds its own default.
StreamingTranscriptionManager::StreamingTranscriptionManager(TranscriberPool &pool,
                                                             std::shared_ptr<VADProviding> vadProvider, QObject *parent)
    : QObject(parent)
    , m_transcriberPool(pool)
    , m_model(new TranscriptionListModel(this))
    , m_voiceActivityManager(vadProvider ? std::make_unique<VoiceActivityManager>(std::move(vadProvider), std::nullopt)
                                         : std::make_unique<VoiceActivityManager>())
    , m_flowController(std::make_unique<ConversationFlowController>())
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    initialize();
}

StreamingTranscriptionManager::~StreamingTranscriptionManager() = default;

void StreamingTranscriptionManager::initialize()
{
    setupTranscriberCallbacks();
    observeModelReadyState();
    // The detector loads after construction, so creating the session stays cheap; until then the
    // level rule decides speech.
    QTimer::singleShot(0, this, [this] {
        // On failure m_vadInitialized stays false and the level rule remains in force. Using this
        // as the timer's context cancels the call if the object is destroyed first.
        QString error;
        if (m_voiceActivityManager->initialize(&error)) {
            m_vadInitialized = true;
            qCInfo(AppLogger::audio).noquote() << "VAD initialized";
        } else {
            qCWarning(AppLogger::audio).noquote() << "VAD init failed:" << error;
        }
    });
}

void StreamingTranscriptionManager::setupTranscriberCallbacks()
{
    // The pool keeps these callbacks and can outlive this object, so they hold a guarded pointer
    // that turns null on destruction instead of a bare this.
    QPointer<StreamingTranscriptionManager> self(this);
    auto forward = [self](const QString &text, AudioSource source, const QDateTime &speechStart,
                          const QDateTime &chunkCreation, const ChunkSpeech &speech) {
        if (self)
            self->handleTranscription(text, source, speechStart, chunkCreation, speech);
    };
    // These are plain assignments, so another manager set up on the same pool takes over the texts
    // of both streams. One function serves both because the source comes with each text.
    m_transcriberPool.onMicrophoneTranscription = forward;
    m_transcriberPool.onSpeakerTranscription = forward;
    connect(&m_transcriberPool, &TranscriberPool::chunkDropped, this, [this](AudioSource source) {
        // A drop reported after the session was cleared must not raise the count that clearing has
        // just set to 0.
        if (m_sessionEnded)
            return;
        qCWarning(AppLogger::transcription).noquote()
            << QStringLiteral("Transcript gap: a %1 chunk was dropped").arg(AudioSources::description(source));
        setDroppedChunkCount(m_droppedChunkCount + 1);
    });
}

void StreamingTranscriptionManager::observeModelReadyState()
{
    auto mirror = [this](bool ready) {
        if (m_isModelReady != ready) {
            m_isModelReady = ready;
            Q_EMIT isModelReadyChanged();
        }
        if (ready)
            qCInfo(AppLogger::transcription).noquote() << "Model ready - recording enabled";
    };
    // The signal reports only later changes, so the current state is read once by hand; a pool
    // that is already ready would otherwise go unnoticed.
    mirror(m_transcriberPool.isRecognizerReady());
    connect(&m_transcriberPool, &TranscriberPool::isRecognizerReadyChanged, this, mirror);
}

void StreamingTranscriptionManager::processAudio(const AudioBuffer &buffer)
{
    // The flow controller hears every block first, before the gate can drop it.
    if (buffer.source == AudioSource::Speaker)
        m_flowController->processSystemAudioLevel(buffer);
    else
        m_flowController->processUserAudioLevel(buffer);
    // Blocks are handled to the end before the next one: each stream reaches the accumulator in
    // arrival order.
    if (buffer.source == AudioSource::Speaker)
        processSpeakerAudioBuffer(buffer);
    else
        processMicrophoneAudioBuffer(buffer);
}

bool StreamingTranscriptionManager::judgeSpeech(const AudioBuffer &buffer, float level)
{
    // The detector receives the source along with the samples because it follows each stream
    // separately. The level rule serves only while the detector has not loaded.
    if (m_vadInitialized)
        return m_voiceActivityManager->detectSpeech(buffer.data, double(sampleRate), buffer.source);
    return level > speechLevelWithoutDetector;
}

bool StreamingTranscriptionManager::gateSpeech(const AudioBuffer &buffer, float level, int &blocksSinceSpeech)
{
    // Speech starts only above the floor: under it lie a microphone's own noise and a silent far
    // end, which never leave as chunks. Within a phrase the detector decides down to near digital
    // silence: a quiet microphone's phrase has many blocks under the floor (its soft sounds), and
    // counting them as silence cut the phrase in two at every run of them. The detector follows
    // the stream through every such block, so its memory holds the phrase's real audio.
    const bool inPhrase = blocksSinceSpeech < int(AudioBufferAccumulator::pauseThreshold);
    bool isSpeech = false;
    if (level >= phraseLevelFloor) {
        // The detector is asked before the phrase and level conditions are tested, so it also
        // hears blocks whose verdict cannot count. Between the two floors, a block judged as
        // speech continues a phrase but cannot start one.
        const bool judged = judgeSpeech(buffer, level);
        isSpeech = judged && (inPhrase || level >= levelFloor);
    }
    // Speech sets the counter back to 0, and silence raises it no further than noPhrase, so a long
    // silence cannot overflow it. The phrase stays open until the count reaches the accumulator's
    // pause threshold.
    blocksSinceSpeech = isSpeech ? 0 : std::min(blocksSinceSpeech + 1, noPhrase);
    return isSpeech;
}

QDateTime StreamingTranscriptionManager::captureTime(const AudioBuffer &buffer) const
{
    // The capture time is preferred because a block may be delivered late; the block's timestamp
    // comes next, and the clock only when neither is valid.
    if (buffer.capturedAt.isValid())
        return buffer.capturedAt;
    return buffer.timestamp.isValid() ? buffer.timestamp : m_clock();
}

void StreamingTranscriptionManager::processMicrophoneAudioBuffer(const AudioBuffer &buffer)
{
    const QDateTime captured = captureTime(buffer);
    // A microphone block captured less than speakerBlockDuration after speaker speech is dropped
    // before the gate and the accumulator see it, and its silence counter stays as it was. Capture
    // times are compared, so a block recorded before the speaker began is kept even if it arrives
    // afterwards.
    for (const QDateTime &speech : m_speakerSpeechTimes) {
        const double since = secondsBetween(speech, captured);
        if (since >= 0.0 && since < speakerBlockDuration)
            return;
    }
    const float level = AudioLevelCalculator::calculateRMS(buffer.data);
    const bool isSpeech = gateSpeech(buffer, level, m_micBlocksSinceSpeech);
    const std::optional<AccumulatedChunk> chunk = m_bufferAccumulator.accumulateMicWithVAD(buffer, isSpeech);
    if (!chunk)
        return;
    // Remembered so that a speaker text can later tell whether a microphone chunk was cut after
    // its own.
    m_lastMicChunkCreatedAt = chunk->chunkCreatedTime;
    sendMicrophoneChunk(*chunk);
}

void StreamingTranscriptionManager::processSpeakerAudioBuffer(const AudioBuffer &buffer)
{
    const float level = AudioLevelCalculator::calculateRMS(buffer.data);
    const bool isSpeech = gateSpeech(buffer, level, m_speakerBlocksSinceSpeech);
    if (isSpeech) {
        const QDateTime now = captureTime(buffer);
        // This must be worked out before the last speaker time is overwritten below, or the gap
        // would be zero. A first speech block, or one after a gap of at least
        // speakerBlockDuration, opens a new speaker block.
        const bool newSpeakerBlock =
            !m_lastSpeakerAudioTime || secondsBetween(*m_lastSpeakerAudioTime, now) >= speakerBlockDuration;
        m_lastSpeakerAudioTime = now;
        // Held microphone blocks come at most a few seconds late: older speech no longer matters.
        constexpr double keptSeconds = 4.0;
        m_speakerSpeechTimes.push_back(now);
        while (!m_speakerSpeechTimes.empty() && secondsBetween(m_speakerSpeechTimes.front(), now) > keptSeconds)
            m_speakerSpeechTimes.pop_front();
        if (newSpeakerBlock) {
            // Measured before the flush so that the log can tell a buffer that was too short from
            // an empty one, which is not logged.
            const double pending = m_bufferAccumulator.getMicrophoneBufferDuration();
            if (const auto chunk = m_bufferAccumulator.flushMicrophoneBufferWithMinDuration(micFlushMinimumAtSpeakerBlock)) {
                sendMicrophoneChunk(*chunk);
                qCInfo(AppLogger::audio).noquote() << "📤 MIC FLUSHED: sent pending audio before speaker block";
            } else if (pending > 0.0) {
                qCInfo(AppLogger::audio).noquote()
                    << QStringLiteral("📤 MIC SKIP: buffer too short (%1s < 0.3s)").arg(twoDecimals(pending));
            }
        }
    }
    // Silent blocks are passed on as well, with the gate's verdict, because the accumulator needs
    // them to notice a pause.
    if (const auto chunk = m_bufferAccumulator.accumulateSpeakerWithVAD(buffer, isSpeech)) {
        m_lastSpeakerChunkCreatedAt = chunk->chunkCreatedTime;
        sendSpeakerChunk(*chunk);
    }
}

// The return value is ignored on purpose; chunks the pool loses are reported through its
// chunkDropped signal.
void StreamingTranscriptionManager::sendMicrophoneChunk(const AccumulatedChunk &chunk)
{
    (void)m_transcriberPool.transcribeMicrophoneAudio(chunk.data, sampleRate, chunk.speechStartTime, chunk.chunkCreatedTime,
                                                      ChunkSpeech{chunk.speechEndTime, chunk.overlapSpeechSeconds});
}

void StreamingTranscriptionManager::sendSpeakerChunk(const AccumulatedChunk &chunk)
{
    (void)m_transcriberPool.transcribeSpeakerAudio(chunk.data, sampleRate, chunk.speechStartTime, chunk.chunkCreatedTime,
                                                   ChunkSpeech{chunk.speechEndTime, chunk.overlapSpeechSeconds});
}

// Sends what is still buffered and resets the per-stream state, but leaves the session open, so
// the texts of these last chunks are still shown when they arrive.
void StreamingTranscriptionManager::stopTranscription(bool forceFlush)
{
    const double pending = m_bufferAccumulator.getMicrophoneBufferDuration();
    debugLog(QStringLiteral("stopTranscription: forceFlush=%1, bufferDuration=%2s")
                 .arg(forceFlush ? QStringLiteral("true") : QStringLiteral("false"), twoDecimals(pending)));

    // The minimum decides whether a short tail survives: 0.6 s of pending audio is sent on a
    // forced flush, but is discarded by clearBuffers below on a normal stop.
    if (const auto chunk = m_bufferAccumulator.flushMicrophoneBufferWithMinDuration(forceFlush ? 0.3 : 1.0)) {
        const double duration = double(chunk->data.size()) / double(sampleRate);
        m_lastMicChunkCreatedAt = chunk->chunkCreatedTime;
        debugLog(QStringLiteral("FLUSH: Got chunk with %1s audio, sending to transcriber").arg(twoDecimals(duration)));
        sendMicrophoneChunk(*chunk);
        qCInfo(AppLogger::audio).noquote() << QStringLiteral("FINAL MIC FLUSH: %1s audio").arg(twoDecimals(duration));
    } else {
        debugLog(QStringLiteral("FLUSH: No chunk (buffer too short or empty)"));
        qCInfo(AppLogger::audio).noquote() << "FINAL MIC FLUSH: No audio to flush";
    }
    if (const auto chunk = m_bufferAccumulator.flushSpeakerBuffer()) {
        m_lastSpeakerChunkCreatedAt = chunk->chunkCreatedTime;
        sendSpeakerChunk(*chunk);
        qCInfo(AppLogger::audio).noquote() << "FINAL SPEAKER FLUSH: captured pending audio at stop";
    }

    // Must follow both flushes, since it throws away whatever they did not take.
    m_bufferAccumulator.clearBuffers();
    m_voiceActivityManager->resetStreams();
    m_micBlocksSinceSpeech = m_speakerBlocksSinceSpeech = noPhrase;
    m_overlapManager.reset();
    m_transcriberPool.languageTracker().reset();
    m_lastSpeakerAudioTime.reset();
    m_speakerSpeechTimes.clear();
    m_lastMicChunkCreatedAt.reset();
    m_lastSpeakerChunkCreatedAt.reset();
    qCInfo(AppLogger::transcription).noquote() << "Language tracking reset for new session";
}

void StreamingTranscriptionManager::clearSession()
{
    // Set first, so that any text or drop report from here on is ignored until startSession.
    m_sessionEnded = true;
    m_bufferAccumulator.clearBuffers();
    m_transcriptions.clear();
    publish();
    m_voiceActivityManager->resetStreams();
    m_micBlocksSinceSpeech = m_speakerBlocksSinceSpeech = noPhrase;
    m_overlapManager.reset();
    m_lastSpeakerAudioTime.reset();
    m_speakerSpeechTimes.clear();
    m_lastMicChunkCreatedAt.reset();
    m_lastSpeakerChunkCreatedAt.reset();
    // Unlike a stop, clearing also forgets where speech last ended, so the first text of the next
    // session has no pause to measure.
    m_lastMicSpeechEndTime.reset();
    m_lastSpeakerSpeechEndTime.reset();
    setDroppedChunkCount(0);
    // Synchronous, and it starts a new generation: no text of a chunk queued before this point can
    // reach the next session, however late it is recognised.
    m_transcriberPool.resetSession();
    qCInfo(AppLogger::transcription).noquote() << "Session cleared: transcriptions, buffers, worker state, and language reset";
}

void StreamingTranscriptionManager::audioStreamsChanged()
{
    // Only the detector's memory is cleared; buffered audio, the transcript and the phrase
    // counters carry on.
    m_voiceActivityManager->resetStreams();
    qCInfo(AppLogger::audio).noquote() << "Audio streams changed: voice detector state cleared";
}

void StreamingTranscriptionManager::startSession()
{
    // Reopens the way for texts. The transcript and audio buffers are not emptied here;
    // clearSession does that.
    m_sessionEnded = false;
    setDroppedChunkCount(0);
    m_voiceActivityManager->resetStreams();
    qCInfo(AppLogger::transcription).noquote() << "Session started, transcription processing enabled";
}

QString StreamingTranscriptionManager::debugLogPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/quilm_debug.log");
}

void StreamingTranscriptionManager::debugLog(const QString &message)
{
    const QString path = debugLogPath();
    if (!QFileInfo(path).dir().exists())
        return; // no Desktop folder: the trace is skipped, never a folder made for it
    // The file is opened for every message and closed when the function ends, so each line is
    // handed over at once. A failed open loses the line silently.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = u'[' + QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QStringLiteral("] [STM] ")
                         + message + u'\n';
    file.write(line.toUtf8());
}

void StreamingTranscriptionManager::setDroppedChunkCount(int count)
{
    // Observers are notified only of real changes, so resetting a count that is already 0 emits
    // nothing.
    if (m_droppedChunkCount == count)
        return;
    m_droppedChunkCount = count;
    Q_EMIT droppedChunkCountChanged();
}

void StreamingTranscriptionManager::handleTranscription(const QString &text, AudioSource source,
                                                        const QDateTime &speechTimestamp, const QDateTime &chunkCreatedAt,
                                                        const ChunkSpeech &speech)
{
    const QString tag = label(source);
    if (m_sessionEnded) {
        qCDebug(AppLogger::transcription).noquote() << "⚠️ SKIPPED: session ended, ignoring transcription";
        return;
    }
    const QString cleaned = TranscriptionTextCleaner::cleanWhisperOutput(text);
    if (cleaned.isEmpty()) {
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("⚠️ CLEANED_EMPTY %1: raw was empty after cleaning").arg(tag);
        return;
    }
    // This call also records the words it lets through, so it must run once per text and only
    // after the session check and the cleaning; otherwise text never shown would count as shown.
    const QString deduplicated = m_overlapManager.deduplicate(cleaned, source, speech.overlapSpeechSeconds);
    if (deduplicated.isEmpty()) {
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("⚠️ DEDUP_EMPTY %1: text removed by overlap dedup").arg(tag);
        return;
    }
    std::optional<QString> previous;
    // The search runs from the newest bubble to the oldest and stops at the first of the same
    // source, whose text tells the capitalization step what came before.
    for (auto it = m_transcriptions.crbegin(); it != m_transcriptions.crend(); ++it) {
        if (it->source == source) {
            previous = it->text;
            break;
        }
    }
    const QString normalized = TranscriptionTextCleaner::normalizeCapitalization(deduplicated, previous);
    // The other stream's last chunk time is chosen here, so the placement code below works the
    // same for both sources.
    const std::optional<QDateTime> other =
        source == AudioSource::Microphone ? m_lastSpeakerChunkCreatedAt : m_lastMicChunkCreatedAt;
    updateTranscriptDisplay(source, normalized, speechTimestamp, chunkCreatedAt, other, speech.end);
    if (onTranscriptionUpdate)
        onTranscriptionUpdate(m_transcriptions);
}

void StreamingTranscriptionManager::updateTranscriptDisplay(AudioSource source, const QString &text,
                                                            const QDateTime &speechTimestamp,
                                                            const QDateTime &chunkCreatedAt,
                                                            const std::optional<QDateTime> &otherSourceLastChunkCreatedAt,
                                                            const QDateTime &speechEnd)
{
    // The text's audio ends with its speech; without that, at the chunk's cut. Never before it began.
    const QDateTime end = std::max(speechEnd.isValid() ? speechEnd : chunkCreatedAt, speechTimestamp);
    QString prepared = TextUnits::trimmed(text);
    prepared.replace(QStringLiteral("  "), QStringLiteral(" "));
    if (prepared.isEmpty())
        return;
    const QString tag = label(source);
    // A reference, so the assignment after the placement updates the end time of the right stream.
    std::optional<QDateTime> &lastEnd = source == AudioSource::Microphone ? m_lastMicSpeechEndTime : m_lastSpeakerSpeechEndTime;
    const std::optional<int> index =
        findBubbleForTimestamp(source, speechTimestamp, chunkCreatedAt, otherSourceLastChunkCreatedAt);

    // Every text that opens a bubble or a line starts with a capital; a text appended with a space
    // continues the sentence and keeps its lowered first letter.
    auto logBubble = [&](const QString &head, const QString &shown) {
        // Two versions of the message are passed: one with the first 30 characters of the text,
        // one with the text replaced by its withheld form.
        TranscriptLog::info(head + QStringLiteral("text=\"") + shown.left(30) + QStringLiteral("...\""),
                            head + QStringLiteral("text=") + TranscriptLog::withheld(shown));
    };
    if (!index) {
        const QString shown = capitalizeFirst(prepared);
        createNewBubble(shown, source, speechTimestamp, end);
        logBubble(QStringLiteral("🔗 BUBBLE %1: action=NEW, total=%2, ").arg(tag).arg(m_transcriptions.size()), shown);
    } else {
        // Measured from the end of the stream's previous speech to the start of this one: an end
        // at 12.0 s and a start at 13.5 s give 1.5 s. Without an earlier end the pause is 0, and
        // overlapping speech makes it negative; both lead to a plain append.
        const double pause = lastEnd ? secondsBetween(*lastEnd, speechTimestamp) : 0.0;
        const QString p = QString::number(pause, 'f', 1);
        const Transcription old = m_transcriptions.at(*index);
        // The later end wins, so a text whose speech ended at 18 s does not shorten a bubble that
        // already runs to 20 s.
        const QDateTime joinedEnd = old.endTime.isValid() ? std::max(old.endTime, end) : end;
        // The paragraph threshold is tested first because a pause that satisfies both must open a
        // new bubble, not just a new line.
        if (pause >= paragraphPauseThreshold) {
            const QString shown = capitalizeFirst(prepared);
            createNewBubble(shown, source, speechTimestamp, end);
            logBubble(QStringLiteral("🔗 BUBBLE %1: action=NEW_PARA (pause %2s), ").arg(tag, p), shown);
        } else if (pause >= sentencePauseThreshold) {
            const QString shown = capitalizeFirst(prepared);
            // The joined bubble keeps its original start time, so its place in the time-ordered
            // list stays right.
            m_transcriptions[*index] = Transcription(old.text + u'\n' + shown, source, old.timestamp, joinedEnd);
            logBubble(QStringLiteral("🔗 BUBBLE %1: action=NEWLINE (pause %2s), idx=%3, ").arg(tag, p).arg(*index), shown);
        } else {
            m_transcriptions[*index] = Transcription(old.text + u' ' + prepared, source, old.timestamp, joinedEnd);
            logBubble(QStringLiteral("🔗 BUBBLE %1: action=APPEND, idx=%2, ").arg(tag).arg(*index), prepared);
        }
    }
    // The next text's pause runs from where this one's speech ended, not from the chunk's cut.
    lastEnd = end;
    // The oldest bubbles go first. The index found above is no longer valid after this and must
    // not be used again.
    if (m_transcriptions.size() > maxTranscriptions)
        m_transcriptions = m_transcriptions.mid(m_transcriptions.size() - maxTranscriptions);
    publish();
}

std::optional<int> StreamingTranscriptionManager::findBubbleForTimestamp(
    AudioSource source, const QDateTime &speechTimestamp, const QDateTime &chunkCreatedAt,
    const std::optional<QDateTime> &otherSourceLastChunkCreatedAt) const
{
    // No index means that a new bubble is needed. That is the answer when the other side had a
    // chunk cut after this one, or has a bubble that starts after this chunk's cut.
    if (otherSourceLastChunkCreatedAt && *otherSourceLastChunkCreatedAt > chunkCreatedAt)
        return std::nullopt;
    for (const Transcription &t : m_transcriptions) {
        if (t.source != source && t.timestamp > chunkCreatedAt)
            return std::nullopt;
    }
    std::optional<int> candidate;
    std::optional<int> otherBetween;
    // Walks from newest to oldest, skipping bubbles that start after this speech. Each bubble of
    // the other side replaces otherBetween, which therefore ends as the earliest one after the
    // candidate: for a microphone text at 10 s and bubbles at 0 s (microphone), 5 s and 8 s
    // (speaker), it is the one at 5 s.
    for (int i = int(m_transcriptions.size()) - 1; i >= 0; --i) {
        const Transcription &t = m_transcriptions.at(i);
        if (t.timestamp > speechTimestamp)
            continue;
        if (t.source == source) {
            candidate = i;
            break;
        }
        otherBetween = i;
    }
    if (!candidate)
        return std::nullopt;
    if (!otherBetween)
        return candidate;
    // With the other side in between, the text joins only if its chunk was cut before that bubble
    // began. In the same example a chunk cut at 12 s is not before 5 s, so a new bubble opens.
    return chunkCreatedAt < m_transcriptions.at(*otherBetween).timestamp ? candidate : std::nullopt;
}

void StreamingTranscriptionManager::createNewBubble(const QString &text, AudioSource source, const QDateTime &timestamp,
                                                    const QDateTime &end)
{
    Transcription bubble(text, source, timestamp, end);
    for (int i = 0; i < m_transcriptions.size(); ++i) {
        // Inserting before the first strictly later start keeps the list ordered when texts arrive
        // late, and places equal starts in order of arrival: with starts at 1, 4 and 9 s, another
        // 4 goes just before the 9.
        if (m_transcriptions.at(i).timestamp > timestamp) {
            m_transcriptions.insert(i, bubble);
            return;
        }
    }
    m_transcriptions.append(bubble);
}

void StreamingTranscriptionManager::publish()
{
    // The model is updated before the signal, so a listener that reads it in response already
    // finds the new list.
    m_model->setTranscriptions(m_transcriptions);
    Q_EMIT transcriptionsChanged();
}
