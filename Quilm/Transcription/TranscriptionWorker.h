#pragma once

#include "AudioSource.h"
#include "SpeechRecognizer.h"
#include "TextScript.h"
#include "TranscriptionQueue.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <atomic>
#include <pthread.h>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThread;
class TranscriptionLanguageTracker;

/**
 * @brief The single consumer of the chunk queue: decodes one chunk at a time on its own thread with
 * the session language, rejects blank and invented text, keeps the session's language continuity and
 * hands each final text to a callback on the GUI thread. Results of a chunk from an earlier session
 * (an older queue generation) never reach the tracker or the callback.
 */
class TranscriptionWorker
{
public:
    /** @brief Receives (text, source, speech start, chunk creation, where the speech lies) on the thread of the context object. */
    using Callback = std::function<void(const QString &, AudioSource, const QDateTime &, const QDateTime &, const ChunkSpeech &)>;

    static constexpr int maxRecentScripts = 5;
    static constexpr int idlePollMs = 100;

    /**
     * @brief A stopped worker over @p queue. The recognizer is held weakly: its owner decides its
     * lifetime. Callbacks run on @p mainContext's thread and are dropped once it is gone.
     */
    TranscriptionWorker(TranscriptionQueue &queue, std::weak_ptr<SpeechRecognizer> recognizer,
                        TranscriptionLanguageTracker &languageTracker, QObject *mainContext);
    ~TranscriptionWorker();
    TranscriptionWorker(const TranscriptionWorker &) = delete;
    TranscriptionWorker &operator=(const TranscriptionWorker &) = delete;

    /** @brief Starts the processing loop; refused (and logged) while the loop runs. */
    void start(Callback onTranscription);
    /**
     * @brief Ends the loop and clears the session state and the queue. The worker's own recognition
     * in progress ends at its next check; other calls on the same recognizer (dictation,
     * re-transcription) run on.
     */
    void stop();
    /**
     * @brief Clears the session state and the queue, and ends the recognition in progress at its
     * next check (its text belongs to the session that ended); the loop keeps running.
     */
    void resetSession();
    /**
     * @brief No chunk in progress and nothing queued. Safe from any thread while the loop takes a
     * chunk: the loop marks itself busy before it takes one, so the queue is read first.
     */
    [[nodiscard]] bool isIdle() const;
    /** @brief Runs inside isIdle() between its two reads, when set (tests widen that window with it). */
    std::function<void()> betweenIdleReads;
    [[nodiscard]] bool isRunning() const { return m_isRunning.load(); }
    /**
     * @brief The loop's thread, or a thread of its recognizer (they bear its name), has called
     * exit() and stays inside it while the main thread ends the process: nothing queued is
     * recognised any more.
     */
    [[nodiscard]] bool isInExit() const;
    /** @brief Blocks until the loop thread has ended (after stop()). Never call it from the callback's thread while a chunk waits on it. */
    void waitUntilFinished();

    [[nodiscard]] std::optional<QString> sessionConfirmedLanguage() const;
    [[nodiscard]] QList<TextScript> recentScripts(AudioSource source) const;

    /** @brief The script of more than 60 % of a history of at least two entries, never mixed. */
    [[nodiscard]] static std::optional<TextScript> dominantScript(const QList<TextScript> &history);

private:
    void processingLoop();
    void processBuffer(const QueuedBuffer &chunk);
    std::optional<QString> checkAndRetranscribe(const QString &language, TextScript script, const QueuedBuffer &chunk,
                                                const QVector<float> &samples16k, SpeechRecognizer &recognizer,
                                                const std::shared_ptr<const std::atomic<bool>> &stop, bool *confirmedNow);
    std::optional<QString> retranscribeWithLanguage(const QString &language, const QVector<float> &samples16k,
                                                    AudioSource source, SpeechRecognizer &recognizer,
                                                    const std::shared_ptr<const std::atomic<bool>> &stop);
    std::optional<QString> decodeAgain(const QString &language, const QVector<float> &samples16k, const QString &tag,
                                       const char *what, SpeechRecognizer &recognizer,
                                       const std::shared_ptr<const std::atomic<bool>> &stop);
    void clearSessionState();
    bool isCurrent(const QueuedBuffer &chunk) const;

    TranscriptionQueue &m_queue;
    std::weak_ptr<SpeechRecognizer> m_recognizer;
    TranscriptionLanguageTracker &m_languageTracker;
    QPointer<QObject> m_mainContext;

    std::atomic<bool> m_isRunning{false};
    /**
     * Given to each of the worker's recognitions (taken under the state lock): stop() sets it to end
     * the one in progress, and so does a session reset, which then gives the next chunks a new one.
     */
    std::shared_ptr<std::atomic<bool>> m_stopRecognition = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_isProcessingBuffer{false};
    QThread *m_thread = nullptr;
    /** @brief The loop's thread, once it runs. */
    std::atomic<pthread_t> m_loopThread{};
    Callback m_onTranscription;

    // Session state: written by the loop thread, cleared from the owner's thread.
    mutable QMutex m_stateMutex;
    std::optional<QString> m_sessionConfirmedLanguage;
    QList<TextScript> m_recentMicScripts;
    QList<TextScript> m_recentSpeakerScripts;
};
