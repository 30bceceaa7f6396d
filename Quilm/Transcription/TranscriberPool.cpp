/*
 * Holds one loaded speech recognizer and runs live audio chunks through a queue and a worker,
 * while models load and switch in background tasks. A first load passes from the optional download
 * to the factory and then to finishInitialization; a switch drops the old worker and recognizer
 * before the new one is built. Both end in startTranscriptionWorker, whose results return through
 * route to the callback of their stream. Background tasks get copies of what they need, and their
 * continuations run on this object's thread, where the members are changed. One-shot calls bypass
 * the queue and take their own reference to the recognizer.
 */
#include "TranscriberPool.h"

#include "AppLogger.h"
#include "SettingsManager.h"
#include "SpeechModelFiles.h"
#include "TranscriptionWorker.h"
#include "WhisperRecognizer.h"

#include <QJSEngine>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString describe(const RecognizerError &error)
{
    return error.message;
}
} // namespace

TranscriberPool::TranscriberPool(RecognizerFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
}

TranscriberPool::~TranscriberPool()
{
    // The worker's thread uses the queue and the language tracker until its chunk is done: join it
    // before any member goes.
    if (m_transcriptionWorker) {
        m_transcriptionWorker->stop();
        // The reset is explicit because the worker is declared before the language tracker: left
        // to member destruction, the tracker would go first while the worker still existed.
        m_transcriptionWorker.reset();
    }
}

QFuture<void> TranscriberPool::stopWorker()
{
    // A model load or switch finishing after this point must not start a new worker (nor replace
    // the one being waited for below).
    m_workerStopped = true;
    // At the quit nothing is recognised any more: the dictation or re-transcription still running
    // on the recognizer ends too, not only the worker's own chunk.
    if (m_sharedRecognizer)
        m_sharedRecognizer->abortRunning();
    // There is no worker before the first successful load or while a switch is under way; a ready
    // future lets the caller wait the same way in each case.
    if (!m_transcriptionWorker)
        return QtFuture::makeReadyFuture();
    m_transcriptionWorker->stop();
    // The wait runs off the GUI thread: the worker may be handing a result to it right now.
    TranscriptionWorker *worker = m_transcriptionWorker.get();
    // The task holds a plain pointer, so the worker must outlive this wait: keep the holder until
    // the returned future has finished.
    return QtConcurrent::run([worker] { worker->waitUntilFinished(); });
}

// The returned function captures nothing, so it can be copied into a background task without tying
// it to a holder. Each failure comes back as a RecognizerError value, which the load logs and the
// switch returns as text.
TranscriberPool::RecognizerFactory TranscriberPool::whisperFactory()
{
    return [](const QString &modelId) -> RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> {
        const QString path = SpeechModelFiles::modelFilePath(modelId);
        // An empty path marks an id the catalogue does not know. Testing it before the file check
        // gives that case its own message instead of "not downloaded".
        if (path.isEmpty())
            return RecognizerError{QStringLiteral("Unknown speech model: %1").arg(modelId)};
        if (!SpeechModelFiles::isDownloaded(modelId))
            return RecognizerError{QStringLiteral("Speech model not downloaded: %1").arg(modelId)};
        auto created = WhisperRecognizer::create(path);
        if (auto *failure = std::get_if<RecognizerError>(&created))
            return *failure;
        return std::shared_ptr<SpeechRecognizer>(std::get<std::shared_ptr<WhisperRecognizer>>(created));
    };
}

QFuture<QString> TranscriberPool::fetchIfMissing(const QString &modelId)
{
    // An id outside the catalogue has nothing to download: the recognizer's load says so.
    if (!m_fetchModel || SpeechModelFiles::modelFilePath(modelId).isEmpty() || SpeechModelFiles::isDownloaded(modelId))
        return QtFuture::makeReadyFuture(QString());
    qCInfo(AppLogger::recognizer).noquote() << "Speech model not on disk, downloading it:" << modelId;
    // The future's text is an error message, so empty means success, the same value the early
    // return gives when there is nothing to fetch.
    return m_fetchModel(modelId);
}

void TranscriberPool::loadSelectedModel()
{
    if (m_isLoading) {
        qCDebug(AppLogger::recognizer).noquote() << "Speech model load already running";
        return;
    }
    // Set before the download starts, so a second call during the download is turned away too.
    // Every path that ends the load has to clear it, or later loads would be ignored.
    m_isLoading = true;
    const QString modelId = SettingsManager::shared().selectedModelId();
    QPointer<TranscriberPool> self(this);
    // The id is captured by value: the selection may change during the download, and the check
    // below compares against the model this load was started for.
    fetchIfMissing(modelId).then(this, [self, modelId](const QString &error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            self->m_isLoading = false;
            qCCritical(AppLogger::recognizer).noquote() << "Speech recognizer initialization failed";
            qCWarning(AppLogger::recognizer).noquote() << "Error:" << error;
            return;
        }
        // While the download ran, the user may have switched to a model already on disk.
        if (self->m_isRecognizerReady || SettingsManager::shared().selectedModelId() != modelId) {
            self->m_isLoading = false;
            qCInfo(AppLogger::recognizer).noquote() << "Speech model downloaded; another model is in use:" << modelId;
            return;
        }
        self->loadRecognizer(modelId);
    });
}

void TranscriberPool::loadRecognizer(const QString &modelId)
{
    QPointer<TranscriberPool> self(this);
    // The factory is copied into the task, so the background thread never reads the holder's
    // members.
    QtConcurrent::run([factory = m_factory, modelId] {
        qCInfo(AppLogger::recognizer).noquote() << "Initializing speech recognizer...";
        qCInfo(AppLogger::recognizer).noquote() << "Model =" << modelId;
        return factory(modelId);
    }).then(this, [self](RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> outcome) {
        // Cleared before the outcome is examined, so that a failed load can be tried again with
        // loadSelectedModel().
        if (self)
            self->m_isLoading = false;
        if (auto *failure = std::get_if<RecognizerError>(&outcome)) {
            qCCritical(AppLogger::recognizer).noquote() << "Speech recognizer initialization failed";
            qCWarning(AppLogger::recognizer).noquote() << "Error:" << describe(*failure);
            return;
        }
        qCInfo(AppLogger::recognizer).noquote() << "Speech recognizer initialized successfully";
        if (self)
            self->finishInitialization(std::get<std::shared_ptr<SpeechRecognizer>>(outcome));
    });
}

// The order matters: the worker can only be created once the recognizer is assigned, and readiness
// is announced last, so a slot on the signal already finds both in place.
void TranscriberPool::finishInitialization(std::shared_ptr<SpeechRecognizer> recognizer)
{
    m_sharedRecognizer = std::move(recognizer);
    qCInfo(AppLogger::recognizer).noquote() << "Speech recognizer assigned";
    startTranscriptionWorker();
    setRecognizerReady(true);
    qCInfo(AppLogger::recognizer).noquote() << "Speech recognizer ready for transcription";
}

void TranscriberPool::startTranscriptionWorker()
{
    if (m_workerStopped) {
        qCInfo(AppLogger::transcription).noquote() << "Transcription worker not started: recognition has been stopped";
        return;
    }
    if (!m_sharedRecognizer) {
        qCWarning(AppLogger::recognizer).noquote() << "❌ Cannot start the transcription worker: no recognizer";
        return;
    }
    // Assigning here destroys any worker still held, so there is at most one in the holder. The
    // queue and the tracker belong to the holder and carry over from one worker to the next.
    m_transcriptionWorker = std::make_unique<TranscriptionWorker>(m_transcriptionQueue, m_sharedRecognizer,
                                                                  m_languageTracker, this);
    // The zero timer fires only once control is back in the event loop, so the caller has already
    // announced readiness when the thread starts. Worker and stop flag are therefore looked at
    // again inside.
    QTimer::singleShot(0, this, [this] {
        // A stop (the quit) between here and the creation above: its thread must never start.
        if (!m_transcriptionWorker || m_workerStopped)
            return;
        QPointer<TranscriberPool> self(this);
        m_transcriptionWorker->start([self](const QString &text, AudioSource source, const QDateTime &speechStart,
                                            const QDateTime &created, const ChunkSpeech &speech) {
            if (self)
                self->route(text, source, speechStart, created, speech);
        });
    });
    qCInfo(AppLogger::transcription).noquote() << "Transcription worker started";
}

// Any source other than Speaker goes to the microphone callback. The callback is looked up for
// each result, so it may be set or replaced while the worker runs; with none set the text is
// dropped.
void TranscriberPool::route(const QString &text, AudioSource source, const QDateTime &speechStart, const QDateTime &created,
                            const ChunkSpeech &speech)
{
    const TranscriptionCallback &callback =
        source == AudioSource::Speaker ? onSpeakerTranscription : onMicrophoneTranscription;
    if (callback)
        callback(text, source, speechStart, created, speech);
}

// The signal is emitted only on a real change: a switch begun while no model is ready sends
// nothing here, and listeners hear of it when the new model is ready.
void TranscriberPool::setRecognizerReady(bool ready)
{
    if (m_isRecognizerReady == ready)
        return;
    m_isRecognizerReady = ready;
    Q_EMIT isRecognizerReadyChanged(ready);
}

std::optional<QString> TranscriberPool::detectedLanguage() const
{
    // The source passed makes no difference: the tracker keeps one language for both streams.
    return m_languageTracker.getLanguage(AudioSource::Microphone);
}

std::optional<QString> TranscriberPool::transcribeMicrophoneAudio(const QVector<float> &samples, int sampleRate,
                                                           const std::optional<QDateTime> &speechStartTime,
                                                           const std::optional<QDateTime> &chunkCreatedAt,
                                                           const ChunkSpeech &speech)
{
    // enqueue() returning true means that a waiting chunk was pushed out to make room, not that
    // the new one was refused.
    if (m_transcriptionQueue.enqueue(samples, AudioSource::Microphone, sampleRate, speechStartTime, chunkCreatedAt, speech))
        Q_EMIT chunkDropped(AudioSource::Microphone);
    return std::nullopt;
}

std::optional<QString> TranscriberPool::transcribeSpeakerAudio(const QVector<float> &samples, int sampleRate,
                                                           const std::optional<QDateTime> &speechStartTime,
                                                           const std::optional<QDateTime> &chunkCreatedAt,
                                                           const ChunkSpeech &speech)
{
    if (m_transcriptionQueue.enqueue(samples, AudioSource::Speaker, sampleRate, speechStartTime, chunkCreatedAt, speech))
        Q_EMIT chunkDropped(AudioSource::Speaker);
    return std::nullopt;
}

// The generation moves on first, because clearing the queue cannot reach a chunk the worker has
// already taken; its late result then counts as belonging to the old session.
void TranscriberPool::resetSession()
{
    m_transcriptionQueue.advanceSessionGeneration();
    if (m_transcriptionWorker)
        m_transcriptionWorker->resetSession();
    m_transcriptionQueue.clear();
    m_languageTracker.reset();
    qCInfo(AppLogger::transcription).noquote() << "TranscriberPool session reset";
}

// Without a download this goes straight to the switch. Otherwise the caller needs a future before
// the switch has one of its own, so a promise stands in and is completed by whichever step ends
// the chain.
QFuture<QString> TranscriberPool::switchModel(const QString &modelId)
{
    if (!m_fetchModel || SpeechModelFiles::modelFilePath(modelId).isEmpty() || SpeechModelFiles::isDownloaded(modelId))
        return switchToDownloaded(modelId);
    // The model in use keeps recognising while the new one downloads; a failed download leaves it
    // in place.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    QPointer<TranscriberPool> self(this);
    fetchIfMissing(modelId).then(this, [self, modelId, promise](const QString &error) {
        if (!error.isEmpty() || !self) {
            // A download error takes precedence over the holder being gone, since it names the
            // actual cause.
            promise->addResult(!error.isEmpty() ? error : QStringLiteral("Recognizer holder is gone"));
            promise->finish();
            return;
        }
        self->switchToDownloaded(modelId).then(self, [promise](const QString &switched) {
            promise->addResult(switched);
            promise->finish();
        });
    });
    return future;
}

// Takes the current model out of use at once, then builds the new one in the background. If the
// factory fails, the holder stays without recognizer and worker and not ready, until another load
// or switch succeeds.
QFuture<QString> TranscriberPool::switchToDownloaded(const QString &modelId)
{
    qCInfo(AppLogger::recognizer).noquote() << "Switching model to:" << modelId;
    setRecognizerReady(false);
    // Shared ownership moves the worker out of the holder and into the background task, which
    // keeps it alive until it has been joined.
    std::shared_ptr<TranscriptionWorker> stopped(m_transcriptionWorker.release());
    if (stopped)
        stopped->stop();
    // Chunks still waiting are discarded and not kept for the new model, so they get no text.
    m_transcriptionQueue.clear();
    // The holder lets go of the old model rather than unloading it: a dictation or re-transcription
    // still running on it holds it and finishes its text there; it is freed when the last of them
    // returns (at once when none runs).
    m_sharedRecognizer.reset();

    QPointer<TranscriberPool> self(this);
    // The stopped worker is joined off the GUI thread: its chunk in progress may take seconds.
    return QtConcurrent::run([factory = m_factory, modelId, stopped]() mutable {
               // Joining before the factory call means the old worker's decoding never overlaps
               // the loading of the new model.
               if (stopped)
                   stopped->waitUntilFinished();
               stopped.reset();
               return factory(modelId);
           })
        .then(this, [self, modelId](RecognizerOutcome<std::shared_ptr<SpeechRecognizer>> outcome) -> QString {
            if (auto *failure = std::get_if<RecognizerError>(&outcome))
                return describe(*failure);
            if (!self)
                return QStringLiteral("Recognizer holder is gone");
            self->m_sharedRecognizer = std::get<std::shared_ptr<SpeechRecognizer>>(outcome);
            self->startTranscriptionWorker();
            // Saved only after a successful load, so a model that fails to load does not become
            // the selected one.
            SettingsManager::shared().setSelectedModelId(modelId);
            self->setRecognizerReady(true);
            qCInfo(AppLogger::recognizer).noquote() << "Model switched to:" << modelId;
            return QString();
        });
}

QFuture<std::optional<QString>> TranscriberPool::transcribeDirect(const QVector<float> &samples, int sampleRate)
{
    // The local copy keeps the model alive through the background call, even if a switch resets
    // the member meanwhile. During a load or switch it is empty and the caller gets no text.
    std::shared_ptr<SpeechRecognizer> recognizer = m_sharedRecognizer;
    if (!recognizer) {
        qCWarning(AppLogger::transcription).noquote() << "❌ transcribeDirect: recognizer not initialized";
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    return QtConcurrent::run([recognizer, samples, sampleRate] {
        return OneShotRecognition::transcribe(*recognizer, samples, sampleRate);
    });
}

QFuture<LanguageGuess> TranscriberPool::detectLanguageFromAudio(const QVector<float> &samples16k)
{
    std::shared_ptr<SpeechRecognizer> recognizer = m_sharedRecognizer;
    if (!recognizer) {
        qCWarning(AppLogger::transcription).noquote() << "❌ detectLanguageFromAudio: recognizer not initialized";
        return QtFuture::makeReadyFuture(LanguageGuess{});
    }
    // The samples are captured by value, so the caller may let go of its own list as soon as this
    // returns.
    return QtConcurrent::run([recognizer, samples16k] { return OneShotRecognition::detectLanguage(*recognizer, samples16k); });
}

TranscriberPool *TranscriberPool::makeShared()
{
    return new TranscriberPool(whisperFactory());
}
