#pragma once

#include "SharedInstance.h"

#include "AudioSource.h"
#include "OneShotRecognition.h"
#include "SpeechRecognizer.h"
#include "TranscriptionLanguageTracker.h"
#include "TranscriptionQueue.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;
class TranscriptionWorker;

/**
 * @brief The one owner of the on-device speech recognizer: loads the selected model in the
 * background, owns the chunk queue, the recognition worker and the session language tracker, routes
 * each recognised chunk to the callback of its stream, resets per-session state and switches models.
 * GUI thread. The recognizer is shared (live worker, dictation, re-transcription); a switched-out
 * model is freed when its last call returns.
 */
class TranscriberPool : public QObject, public SharedInstance<TranscriberPool>
{
    Q_OBJECT
    /** @brief True once a model has loaded and the worker has been started. */
    Q_PROPERTY(bool isRecognizerReady READ isRecognizerReady NOTIFY isRecognizerReadyChanged)

public:
    /** @brief Creates the recognizer for a catalogue id (slow: runs off the GUI thread). */
    using RecognizerFactory = std::function<RecognizerOutcome<std::shared_ptr<SpeechRecognizer>>(const QString &modelId)>;
    /** @brief (text, source, speech start, chunk creation, where the chunk's speech lies) on the GUI thread. */
    using TranscriptionCallback =
        std::function<void(const QString &, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &)>;

    /**
     * @brief Downloads a speech model that is not on disk (off the GUI thread, showing its progress
     * where the model downloads show it); the future holds an empty text once the model is there,
     * else why it is not.
     */
    using ModelFetcher = std::function<QFuture<QString>(const QString &modelId)>;

    /** @brief A holder that loads nothing until loadSelectedModel(). */
    explicit TranscriberPool(RecognizerFactory factory, QObject *parent = nullptr);
    ~TranscriberPool() override;

    /**
     * @brief Stops the recognition worker at quit; the future finishes once its thread has left
     * the chunk it was decoding. Nothing is recognised afterwards, even when a model load or switch
     * still in progress finishes.
     */
    QFuture<void> stopWorker();


    /** @brief The whisper.cpp factory: catalogue id -> downloaded model file -> loaded recognizer. */
    static RecognizerFactory whisperFactory();

    /**
     * @brief Starts the background load of the model selected in the settings (start-up calls it
     * once); a model that is not on disk is downloaded first, when a fetcher is installed. Ignored
     * while an earlier load (or its download) still runs.
     */
    void loadSelectedModel();

    /** @brief How a missing model is downloaded by loads and switches; none: a missing model fails to load. */
    void setModelFetcher(ModelFetcher fetcher) { m_fetchModel = std::move(fetcher); }
    /** @brief A load started by loadSelectedModel() (its download included) still runs. */
    [[nodiscard]] bool isLoading() const { return m_isLoading; }

    [[nodiscard]] bool isRecognizerReady() const { return m_isRecognizerReady; }
    /** @brief The session's locked language. */
    [[nodiscard]] std::optional<QString> detectedLanguage() const;
    [[nodiscard]] std::shared_ptr<SpeechRecognizer> sharedRecognizer() const { return m_sharedRecognizer; }
    [[nodiscard]] TranscriptionQueue &transcriptionQueue() { return m_transcriptionQueue; }
    [[nodiscard]] TranscriptionLanguageTracker &languageTracker() { return m_languageTracker; }
    [[nodiscard]] TranscriptionWorker *transcriptionWorker() const { return m_transcriptionWorker.get(); }

    /** @brief Receives every recognised microphone chunk. */
    TranscriptionCallback onMicrophoneTranscription;
    /** @brief Receives every recognised system-audio chunk. */
    TranscriptionCallback onSpeakerTranscription;

    /** @brief Queues a microphone chunk; the text arrives through onMicrophoneTranscription. Always none. */
    std::optional<QString> transcribeMicrophoneAudio(const QVector<float> &samples, int sampleRate,
                                                     const std::optional<QDateTime> &speechStartTime,
                                                     const std::optional<QDateTime> &chunkCreatedAt,
                                                     const ChunkSpeech &speech = {});
    /** @brief Queues a system-audio chunk; the text arrives through onSpeakerTranscription. Always none. */
    std::optional<QString> transcribeSpeakerAudio(const QVector<float> &samples, int sampleRate,
                                                     const std::optional<QDateTime> &speechStartTime,
                                                     const std::optional<QDateTime> &chunkCreatedAt,
                                                     const ChunkSpeech &speech = {});

    /**
     * @brief Ends the live session's generation (results of chunks queued before are dropped), clears
     * the worker's session state, the queue and the tracker. The worker keeps running.
     */
    void resetSession();

    /**
     * @brief Loads another model, downloading it first when it is not on disk (the model in use
     * keeps working meanwhile); the future holds an empty text on success, else the error. The
     * worker's recognition in progress ends; a dictation or re-transcription running on the old
     * model finishes there, and the old model is freed when the last of them returns.
     */
    QFuture<QString> switchModel(const QString &modelId);

    /** @brief One-shot recognition of a whole recording (dictation), off the GUI thread. */
    QFuture<std::optional<QString>> transcribeDirect(const QVector<float> &samples, int sampleRate);
    /** @brief The language of 16 kHz samples (re-transcription), off the GUI thread. */
    QFuture<LanguageGuess> detectLanguageFromAudio(const QVector<float> &samples16k);

Q_SIGNALS:
    void isRecognizerReadyChanged(bool ready);
    /** @brief The full queue pushed out a waiting chunk of the current session: its speech gets no text. */
    void chunkDropped(AudioSource source);

private:
    /** A ready future (empty text) when @p modelId is on disk or no fetcher is installed; else its download. */
    QFuture<QString> fetchIfMissing(const QString &modelId);
    void loadRecognizer(const QString &modelId);
    QFuture<QString> switchToDownloaded(const QString &modelId);
    void finishInitialization(std::shared_ptr<SpeechRecognizer> recognizer);
    void startTranscriptionWorker();
    void setRecognizerReady(bool ready);
    void route(const QString &text, AudioSource source, const QDateTime &speechStart, const QDateTime &created,
               const ChunkSpeech &speech);

    RecognizerFactory m_factory;
    ModelFetcher m_fetchModel;
    bool m_isLoading = false;
    std::shared_ptr<SpeechRecognizer> m_sharedRecognizer;
    TranscriptionQueue m_transcriptionQueue;
    std::unique_ptr<TranscriptionWorker> m_transcriptionWorker;
    TranscriptionLanguageTracker m_languageTracker;
    bool m_isRecognizerReady = false;
    bool m_workerStopped = false;

private:
    friend class SharedInstance<TranscriberPool>;
    static TranscriberPool *makeShared();
};

/** @brief QML's singleton TranscriberPool: the shared instance, never a copy of QML's own. */
struct TranscriberPoolQml
{
    Q_GADGET
    QML_FOREIGN(TranscriberPool)
    QML_NAMED_ELEMENT(TranscriberPool)
    QML_SINGLETON

public:
    static TranscriberPool *create(QQmlEngine *, QJSEngine *) { return TranscriberPool::qmlInstance(); }
};
