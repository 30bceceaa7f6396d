/*
 * Runs one background loop that takes chunks from the queue, decodes them, filters the text,
 * sometimes decodes again in another language, and posts the result to the main context's thread.
 * Two signals retire old work: the queue's generation marks a chunk as stale, and a shared stop
 * flag asks a running decode to end. The state lock guards the confirmed language, the script
 * histories and the flag's replacement on a reset. It is taken before the queue's own lock, never
 * the other way round, and is not held during a decode. After stop(), the thread is joined by the
 * next start() or by the destructor.
 */
#include "TranscriptionWorker.h"

#include "AppLogger.h"
#include "AudioResampler.h"
#include "HallucinationFilter.h"
#include "ProcessExit.h"
#include "ScriptAnalyzer.h"
#include "TranscriptLog.h"
#include "TranscriptionLanguageTracker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QThread>

#include <cmath>

using TranscriptLog::label;

namespace {

// The length counts UTF-16 units; a shorter text comes back whole.
QString preview(const QString &text, int length)
{
    return text.left(length);
}

} // namespace

// Only stores its collaborators; no thread runs until start(). The queue and the tracker are held
// by reference and must outlive the worker, while the recognizer is held weakly and may go away
// between chunks.
TranscriptionWorker::TranscriptionWorker(TranscriptionQueue &queue, std::weak_ptr<SpeechRecognizer> recognizer,
                                         TranscriptionLanguageTracker &languageTracker, QObject *mainContext)
    : m_queue(queue)
    , m_recognizer(std::move(recognizer))
    , m_languageTracker(languageTracker)
    , m_mainContext(mainContext)
{
}

// The loop reads this object's members from its own thread, so it has to be gone before they are
// destroyed. The wake cuts short an idle wait.
TranscriptionWorker::~TranscriptionWorker()
{
    m_isRunning = false;
    m_queue.wake();
    waitUntilFinished();
}

void TranscriptionWorker::start(Callback onTranscription)
{
    if (m_isRunning) {
        qCWarning(AppLogger::transcription).noquote() << "TranscriptionWorker already running";
        return;
    }
    waitUntilFinished(); // a loop told to stop may still be finishing its chunk
    // Replaced only after the old loop has ended, since that loop reads the callback without a
    // lock.
    m_onTranscription = std::move(onTranscription);
    // stop() left the flag raised; without this the first decode of the new run would be told to
    // end at once.
    m_stopRecognition->store(false);
    // Set before the thread exists, or the new loop could read false and leave immediately.
    m_isRunning = true;
    m_thread = QThread::create([this] { processingLoop(); });
    m_thread->setObjectName(QStringLiteral("TranscriptionWorker"));
    m_thread->start();
    qCInfo(AppLogger::transcription).noquote() << "TranscriptionWorker started";
}

// Asks the loop to end but does not wait for it, so the caller is not held up by a chunk still in
// progress.
void TranscriptionWorker::stop()
{
    // Cleared before the wake, so that the woken loop reads false and leaves instead of going back
    // to waiting.
    m_isRunning = false;
    m_queue.wake();
    // A chunk in recognition would hold the thread for seconds (the quit and a model switch wait for
    // it): its decode ends at once, its text is no longer wanted. Only this worker's: a dictation or
    // a re-transcription on the same recognizer finishes.
    {
        // resetSession() swaps the pointer under this lock. The block ends before
        // clearSessionState(), which takes the same lock and would otherwise deadlock.
        QMutexLocker lock(&m_stateMutex);
        m_stopRecognition->store(true);
    }
    clearSessionState();
    m_queue.clear();
    qCInfo(AppLogger::transcription).noquote() << "TranscriptionWorker stopped";
}

// Drops what belongs to the ended session but leaves the loop running for the next one. The caller
// must have advanced the queue's generation first, because that is how chunks already taken are
// recognized as old.
void TranscriptionWorker::resetSession()
{
    clearSessionState();
    m_queue.clear();
    // The chunk in recognition belongs to the session that ended: its text would be dropped, and
    // its decodes (seconds each on a slow processor) would hold the worker from the next session's
    // chunks, and a quit that follows from its end. It ends at its next check; the next chunks get
    // a flag of their own. (The queue's generation has moved on already: a chunk that takes the new
    // flag is found stale first.)
    QMutexLocker lock(&m_stateMutex);
    // The chunk in progress holds its own reference to this flag, so the flag stays raised and
    // alive for it after the pointer moves on.
    m_stopRecognition->store(true);
    m_stopRecognition = std::make_shared<std::atomic<bool>>(false);
    qCInfo(AppLogger::transcription).noquote() << "TranscriptionWorker session reset";
}

bool TranscriptionWorker::isIdle() const
{
    // The loop marks itself busy, then takes the chunk. Read the other way round, a chunk taken
    // between the two reads is in neither: the busy mark read before it was set, the queue after
    // it was emptied.
    const bool queued = !m_queue.isEmpty();
    // An optional hook that runs exactly between the two reads, where a chunk can change hands.
    if (betweenIdleReads)
        betweenIdleReads();
    // Errs towards busy: a chunk taken after the first read still counts as queued, and a loop
    // that finds the queue empty is marked busy for a moment.
    return !queued && !m_isProcessingBuffer;
}

// Does nothing when no thread was started or it was already joined. Otherwise m_isRunning must be
// false by now, or the wait has no end.
void TranscriptionWorker::waitUntilFinished()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

std::optional<QString> TranscriptionWorker::sessionConfirmedLanguage() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_sessionConfirmedLanguage;
}

// Returns a copy, so the caller can read it without the lock while the loop goes on appending.
QList<TextScript> TranscriptionWorker::recentScripts(AudioSource source) const
{
    QMutexLocker lock(&m_stateMutex);
    return source == AudioSource::Microphone ? m_recentMicScripts : m_recentSpeakerScripts;
}

// Names the script that holds more than 60 percent of the history, or none. Mixed entries cannot
// win but still count in the total: two Cyrillic of three (0.67) pass, three of five (0.6) do not.
// More than half is needed, so at most one script qualifies and the hash order does not matter.
std::optional<TextScript> TranscriptionWorker::dominantScript(const QList<TextScript> &history)
{
    if (history.size() < 2)
        return std::nullopt;
    QHash<int, int> counts;
    for (TextScript script : history)
        ++counts[int(script)];
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const auto script = TextScript(it.key());
        if (script != TextScript::Mixed && double(it.value()) / double(history.size()) > 0.6)
            return script;
    }
    return std::nullopt;
}

// Takes the state lock itself, so it must not be called with that lock held.
void TranscriptionWorker::clearSessionState()
{
    QMutexLocker lock(&m_stateMutex);
    m_sessionConfirmedLanguage.reset();
    m_recentMicScripts.clear();
    m_recentSpeakerScripts.clear();
}

// Takes the queue's lock. Callers hold the state lock around it, so that a reset cannot clear the
// session state between this answer and the writes that depend on it.
bool TranscriptionWorker::isCurrent(const QueuedBuffer &chunk) const
{
    return chunk.sessionGeneration == m_queue.sessionGeneration();
}

bool TranscriptionWorker::isInExit() const
{
    // A default pthread_t marks that no loop is running; the exit check is asked only about a
    // thread that has announced itself.
    const pthread_t thread = m_loopThread.load();
    return thread != pthread_t() && ProcessExit::isInExit(thread);
}

void TranscriptionWorker::processingLoop()
{
    m_loopThread = ::pthread_self();
    while (m_isRunning) {
        m_isProcessingBuffer = true;
        std::optional<QueuedBuffer> chunk = m_queue.dequeue();
        if (!chunk) {
            // Cleared before the wait, or isIdle() would report a sleeping worker as busy.
            m_isProcessingBuffer = false;
            // The wait is bounded, so a wake() that comes just before it delays the next look at
            // m_isRunning by one poll at most.
            m_queue.waitForChunk(idlePollMs);
            continue;
        }
        processBuffer(*chunk);
        m_isProcessingBuffer = false;
    }
    m_loopThread = pthread_t();
}

// Takes one chunk from samples to posted text. An early return loses the chunk without touching
// the session state: empty data, a stale session, a missing recognizer, a failed decode, blank
// text or a filtered hallucination.
void TranscriptionWorker::processBuffer(const QueuedBuffer &chunk)
{
    const QString tag = label(chunk.source);
    const double duration = chunk.durationSeconds();
    QElapsedTimer clock;
    clock.start();
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("🔄 PROCESSING %1: duration=%2s, samples=%3")
                                                      .arg(tag)
                                                      .arg(duration, 0, 'f', 2)
                                                      .arg(chunk.data.size());
    if (chunk.data.isEmpty()) {
        qCWarning(AppLogger::transcription).noquote() << QStringLiteral("⚠️ BUFFER EMPTY: %1 - skipped").arg(tag);
        return;
    }
    std::shared_ptr<const std::atomic<bool>> stop;
    {
        // The check and the flag's copy share one lock with the swap in resetSession(). A chunk
        // that gets here first holds the old flag, which the reset raises; one that comes later
        // finds its generation outdated and stops here.
        QMutexLocker lock(&m_stateMutex);
        if (!isCurrent(chunk)) {
            qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Stale %1 chunk of an earlier session - skipped").arg(tag);
            return;
        }
        stop = m_stopRecognition;
    }
    // Keeps the recognizer alive through both possible decodes, even if its owner lets go
    // meanwhile.
    const std::shared_ptr<SpeechRecognizer> recognizer = m_recognizer.lock();
    if (!recognizer) {
        qCWarning(AppLogger::transcription).noquote() << QStringLiteral("❌ Recognizer missing: %1 chunk lost").arg(tag);
        return;
    }

    QVector<float> samples = chunk.data;
    // Non-finite samples are silenced before resampling, where one of them could spread into its
    // neighbours. The loop writes to a copy; the chunk's own data stays as it was.
    for (float &s : samples) {
        if (!std::isfinite(s))
            s = 0.0f;
    }
    // Three seconds at 48000 Hz, 144000 samples, become about 48000; audio already at 16000 Hz
    // passes unchanged.
    if (chunk.sampleRate != 16000)
        samples = AudioResampler::resample(samples, double(chunk.sampleRate), 16000.0);

    const std::optional<QString> language = m_languageTracker.getLanguage(chunk.source);
    // Only whether a context exists goes into the options, not its text.
    const bool hasContext = m_languageTracker.getContext(chunk.source).has_value();
    DecodingOptions options = DecodingOptions::live(language, hasContext);
    options.stop = stop;
    const auto outcome = recognizer->transcribe(samples, options);
    if (const auto *failure = std::get_if<RecognizerError>(&outcome)) {
        if (!m_isRunning || stop->load())  // stopped (a quit, or its session ended): its text is no longer wanted
            qCInfo(AppLogger::transcription).noquote() << QStringLiteral("Recognition of a %1 chunk stopped: %2").arg(tag, failure->message);
        else
            qCWarning(AppLogger::transcription).noquote()
                << QStringLiteral("❌ Transcription error %1: %2").arg(tag, failure->message);
        return;
    }
    const QList<RecognitionResult> &results = std::get<QList<RecognitionResult>>(outcome);
    if (results.isEmpty()) {
        qCWarning(AppLogger::transcription).noquote() << QStringLiteral("❌ Recognizer returned no result: %1").arg(tag);
        return;
    }
    const RecognitionResult &first = results.first();
    if (first.text.isEmpty()) {
        qCWarning(AppLogger::transcription).noquote()
            << QStringLiteral("⚠️ EMPTY TEXT: %1 - transcription was blank (skipping language update)").arg(tag);
        return;
    }

    // The confidence figures come from the first segment alone. Without segments the filter gets a
    // log probability of 0, a compression ratio of 1 and a no-speech probability of 0.
    const RecognitionSegment segment = first.segments.isEmpty() ? RecognitionSegment{} : first.segments.first();
    const float avgLogprob = first.segments.isEmpty() ? 0.0f : segment.avgLogprob;
    const float compression = first.segments.isEmpty() ? 1.0f : segment.compressionRatio;
    const float noSpeech = first.segments.isEmpty() ? 0.0f : segment.noSpeechProb;
    const std::optional<QString> filtered =
        HallucinationFilter::filterWithConfidence(first.text, avgLogprob, compression, noSpeech);
    if (!filtered) {
        const QString head = QStringLiteral("⚠️ HALLUCINATION: %1 - filtered: ").arg(tag);
        const QString tail = QStringLiteral(" (logprob=%1)").arg(avgLogprob, 0, 'f', 6);
        TranscriptLog::error(head + u'"' + preview(first.text, 30) + u'"' + tail,
                             head + TranscriptLog::withheld(first.text) + tail);
        return;
    }

    // Taken from the first decode. This is the script added to the history below, even when a
    // retry replaces the text.
    const TextScript script = ScriptAnalyzer::detectScript(*filtered);
    // Carries the news of a confirmed language out of the check, so the tracker is told only after
    // the chunk has been found current once more.
    bool confirmedNow = false;
    // A stopped worker starts no second decode: the stop's abort only ends decodes already running.
    const std::optional<QString> retried = m_isRunning && !stop->load()
                                               ? checkAndRetranscribe(first.language, script, chunk, samples, *recognizer, stop, &confirmedNow)
                                               : std::nullopt;
    // A retry that was not needed or gave nothing usable leaves the first decode's text in place.
    const QString finalText = retried.value_or(*filtered);

    {
        // Under the state lock, so a session reset either sees these writes (and clears them) or
        // makes this chunk stale before they happen.
        QMutexLocker lock(&m_stateMutex);
        if (!isCurrent(chunk)) {
            qCDebug(AppLogger::transcription).noquote() << QStringLiteral("Stale %1 result of an earlier session - dropped").arg(tag);
            return;
        }
        // Each source has its own history, so a speaker's script does not sway retries of the
        // microphone. The oldest entry leaves once the limit is reached.
        QList<TextScript> &history = chunk.source == AudioSource::Microphone ? m_recentMicScripts : m_recentSpeakerScripts;
        if (history.size() >= maxRecentScripts)
            history.removeFirst();
        history.append(script);
        if (confirmedNow)
            m_languageTracker.forceLanguage(first.language, QStringLiteral("session language confirmed"));
        // Reports the language found by the first decode, with a fixed confidence of 1, even if
        // the final text comes from a retry in another language.
        if (!first.language.isEmpty())
            m_languageTracker.updateLanguageWithConfidence(first.language, 1.0f, duration, chunk.source);
        m_languageTracker.addContext(finalText, chunk.source);
    }

    // The call runs later on the context's thread, when the chunk is gone, so it captures copies.
    // The queue is captured as a pointer and must still exist when the call is delivered.
    if (m_onTranscription && m_mainContext) {
        const Callback callback = m_onTranscription;
        const TranscriptionQueue *queue = &m_queue;
        const quint64 generation = chunk.sessionGeneration;
        const AudioSource source = chunk.source;
        const QDateTime speechStart = chunk.enqueuedAt;
        const QDateTime created = chunk.chunkCreatedAt;
        const ChunkSpeech speech = chunk.speech;
        QMetaObject::invokeMethod(
            m_mainContext.data(),
            [callback, queue, generation, finalText, source, speechStart, created, speech] {
                // A reset may have happened while this result travelled to the GUI thread.
                if (queue->sessionGeneration() != generation)
                    return;
                callback(finalText, source, speechStart, created, speech);
            },
            Qt::QueuedConnection);
    }

    // The time taken covers resampling and a second decode, if there was one.
    const QString head = QStringLiteral("✅ TRANSCRIBED %1: lang=%2, audio=%3s, took=%4s, text=")
                             .arg(tag, first.language)
                             .arg(duration, 0, 'f', 2)
                             .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 2);
    TranscriptLog::info(head + u'"' + preview(finalText, 50) + QStringLiteral("...\""),
                        head + TranscriptLog::withheld(finalText));
}

// Decides whether the first decode guessed the wrong language, and returns the text that should
// replace it, or none to keep it. The session's confirmed language is tried first, then the script
// that dominates the source's recent chunks.
std::optional<QString> TranscriptionWorker::checkAndRetranscribe(const QString &language, TextScript script,
                                                                 const QueuedBuffer &chunk,
                                                                 const QVector<float> &samples16k,
                                                                 SpeechRecognizer &recognizer,
                                                                 const std::shared_ptr<const std::atomic<bool>> &stop,
                                                                 bool *confirmedNow)
{
    const QString tag = label(chunk.source);
    std::optional<QString> confirmed;
    std::optional<TextScript> dominant;
    {
        QMutexLocker lock(&m_stateMutex);
        // The latest language other than English wins: after "de" then "fr", the session is "fr".
        // English never confirms, and a stale chunk must not set the language of the session that
        // followed it.
        if (!language.isEmpty() && language != QLatin1String("en") && m_sessionConfirmedLanguage != language
            && isCurrent(chunk)) {
            m_sessionConfirmedLanguage = language;
            *confirmedNow = true;
            qCInfo(AppLogger::transcription).noquote() << QStringLiteral("📌 SESSION: confirmed language → %1").arg(language);
        }
        // Copies are taken so that the decodes below run without the lock; stop() and
        // resetSession() would otherwise wait for them.
        confirmed = m_sessionConfirmedLanguage;
        // The history holds only earlier chunks here, since this one's script is added after the
        // check.
        dominant = dominantScript(chunk.source == AudioSource::Microphone ? m_recentMicScripts : m_recentSpeakerScripts);
    }

    if (language == QLatin1String("en") && confirmed && *confirmed != QLatin1String("en")) {
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("🔄 SESSION RETRY %1: detected=en but session=%2 → retrying").arg(tag, *confirmed);
        // Returns either way: when this retry fails, the script rule below is not tried.
        return retranscribeWithLanguage(*confirmed, samples16k, chunk.source, recognizer, stop);
    }

    // With three Cyrillic and one Latin chunk behind it (0.75), a Latin text is decoded again as
    // Russian. One already detected as Russian is left alone, since the same language would be
    // forced again.
    if (dominant == TextScript::Cyrillic && script == TextScript::Latin && !language.startsWith(QLatin1String("ru"))) {
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("🔄 RETRANSCRIBE %1: dominant=cyrillic, current=latin, forcing ru").arg(tag);
        const std::optional<QString> retried = decodeAgain(QStringLiteral("ru"), samples16k, tag, "RETRANSCRIBE", recognizer, stop);
        if (!retried)
            return std::nullopt;
        const QString cleaned = *retried;
        const TextScript retryScript = ScriptAnalyzer::detectScript(cleaned);
        // The new text is taken only if it brought Cyrillic back, at least in part; otherwise
        // forcing the language did not help.
        if (retryScript == TextScript::Cyrillic || retryScript == TextScript::Mixed) {
            const QString head = QStringLiteral("✅ RETRANSCRIBED %1: ").arg(tag);
            TranscriptLog::info(head + u'"' + preview(cleaned, 40) + QStringLiteral("...\""),
                                head + TranscriptLog::withheld(cleaned));
            return cleaned;
        }
        qCInfo(AppLogger::transcription).noquote()
            << QStringLiteral("⚠️ RETRANSCRIBE no improvement %1: keeping original").arg(tag);
        return std::nullopt;
    }
    return std::nullopt;
}

// Unlike the script rule, this accepts whatever text decodeAgain() returns, without looking at its
// script.
std::optional<QString> TranscriptionWorker::retranscribeWithLanguage(const QString &language,
                                                                     const QVector<float> &samples16k,
                                                                     AudioSource source, SpeechRecognizer &recognizer,
                                                                     const std::shared_ptr<const std::atomic<bool>> &stop)
{
    const QString tag = label(source);
    const std::optional<QString> retried = decodeAgain(language, samples16k, tag, "SESSION RETRY", recognizer, stop);
    if (!retried)
        return std::nullopt;
    const QString cleaned = *retried;
    const QString head = QStringLiteral("✅ SESSION RETRANSCRIBED %1 with %2: ").arg(tag, language);
    TranscriptLog::info(head + u'"' + preview(cleaned, 40) + QStringLiteral("...\""), head + TranscriptLog::withheld(cleaned));
    return cleaned;
}

// Runs one decode in a forced language. A failure, an empty result and a hallucination each give
// none, so both callers fall back to the first text.
std::optional<QString> TranscriptionWorker::decodeAgain(const QString &language, const QVector<float> &samples16k,
                                                        const QString &tag, const char *what, SpeechRecognizer &recognizer,
                                                        const std::shared_ptr<const std::atomic<bool>> &stop)
{
    DecodingOptions options = DecodingOptions::retry(language);
    // The same flag as the first decode, so a stop or a session reset reaches the retry too.
    options.stop = stop;
    const auto outcome = recognizer.transcribe(samples16k, options);
    if (const auto *failure = std::get_if<RecognizerError>(&outcome)) {
        qCWarning(AppLogger::transcription).noquote()
            << QStringLiteral("❌ %1 error %2: %3").arg(QLatin1String(what), tag, failure->message);
        return std::nullopt;
    }
    const QList<RecognitionResult> &results = std::get<QList<RecognitionResult>>(outcome);
    if (results.isEmpty() || results.first().text.isEmpty())
        return std::nullopt;
    // Judged by the text alone, without the confidence figures the first decode is filtered with.
    if (HallucinationFilter::isHallucination(results.first().text)) {
        qCWarning(AppLogger::transcription).noquote() << QStringLiteral("⚠️ %1 hallucination: %2").arg(QLatin1String(what), tag);
        return std::nullopt;
    }
    return HallucinationFilter::cleanText(results.first().text);
}
