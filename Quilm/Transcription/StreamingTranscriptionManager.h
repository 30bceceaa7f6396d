#pragma once

#include "AudioBuffer.h"
#include "AudioBufferAccumulator.h"
#include "StreamingOverlapManager.h"
#include "Transcription.h"
#include "TranscriptionQueue.h"
#include "TranscriptionListModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ConversationFlowController;
class TranscriberPool;

class VADProviding;
class VoiceActivityManager;

/**
 * @brief The live transcription session: gates every captured block of both streams, feeds the
 * speech accumulator, hands its chunks to the recognizer holder and merges the recognised texts into
 * the live bubbles of "you" and "they". Blocks are processed in arrival order, one stream at a time
 * on the GUI thread. A stop flushes what is pending and appends a two-line trace to
 * "quilm_debug.log" on the Desktop.
 */
class StreamingTranscriptionManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    /** @brief Mirrors the recognizer holder's readiness. */
    Q_PROPERTY(bool isModelReady READ isModelReady NOTIFY isModelReadyChanged)
    /** @brief The live bubbles, for the transcript view. */
    Q_PROPERTY(TranscriptionListModel *transcriptionModel READ transcriptionModel CONSTANT)
    /**
     * @brief Chunks of this session's speech the full recognition queue pushed out: the transcript
     * is falling behind and has gaps. Back to 0 when a session starts or ends.
     */
    Q_PROPERTY(int droppedChunkCount READ droppedChunkCount NOTIFY droppedChunkCountChanged)

public:
    /** @brief A block under it does not start speech: the microphone's own noise, a silent far end. */
    static constexpr float levelFloor = 0.003f;
    /**
     * @brief Once a phrase is under way, a block under levelFloor is still judged by the detector
     * down to this level (-80 dBFS, next to digital silence): the soft sounds of a quiet
     * microphone's phrase belong to it.
     */
    static constexpr float phraseLevelFloor = 0.0001f;
    static constexpr float speechLevelWithoutDetector = 0.01f;
    static constexpr double speakerBlockDuration = 0.5;
    static constexpr double micFlushMinimumAtSpeakerBlock = 0.3;
    static constexpr double paragraphPauseThreshold = 3.0;
    static constexpr double sentencePauseThreshold = 1.5;
    static constexpr int maxTranscriptions = 50;
    static constexpr int sampleRate = 48000;

    /** @brief A session over the shared recognizer holder and the installed voice detector. */
    explicit StreamingTranscriptionManager(QObject *parent = nullptr);
    /** @brief A session over @p pool; @p vadProvider replaces the installed voice detector when given. */
    StreamingTranscriptionManager(TranscriberPool &pool, std::shared_ptr<VADProviding> vadProvider,
                                  QObject *parent = nullptr);
    ~StreamingTranscriptionManager() override;

    [[nodiscard]] bool isModelReady() const { return m_isModelReady; }
    [[nodiscard]] TranscriptionListModel *transcriptionModel() const { return m_model; }
    [[nodiscard]] const QList<Transcription> &transcriptions() const { return m_transcriptions; }
    [[nodiscard]] bool isSessionEnded() const { return m_sessionEnded; }
    [[nodiscard]] int droppedChunkCount() const { return m_droppedChunkCount; }
    [[nodiscard]] ConversationFlowController &flowController() { return *m_flowController; }

    /** @brief Told of the whole bubble list after every merged text. */
    std::function<void(const QList<Transcription> &)> onTranscriptionUpdate;

    /** @brief Gates one captured block and accumulates it; chunks go to the recognizer queue. */
    void processAudio(const AudioBuffer &buffer);
    /** @brief Re-opens the session: results are merged again. */
    void startSession();
    /** @brief Ends the session: pending audio and bubbles are dropped, late results are ignored. */
    void clearSession();
    /**
     * @brief A stream now comes from another device or was opened anew: the voice detector's state,
     * carried from block to block, belongs to the old stream and is cleared.
     */
    void audioStreamsChanged();
    /**
     * @brief Flushes pending audio (at least 0.3 s with @p forceFlush, else 1 s of microphone audio;
     * 1 s of system audio) and resets the per-session chunking, overlap and language state. The
     * session stays open and queued chunks are still merged.
     */
    void stopTranscription(bool forceFlush);

    /**
     * @brief The result path: cleans, de-duplicates and merges one recognised text. Only words that
     * can lie in the chunk's carried-over speech (@p speech) are taken for repeats of shown text;
     * the bubble ends where the chunk's speech ends.
     */
    void handleTranscription(const QString &text, AudioSource source, const QDateTime &speechTimestamp,
                             const QDateTime &chunkCreatedAt, const ChunkSpeech &speech = {});
    /** @brief Index of the bubble the text may join, or none (a new bubble). */
    [[nodiscard]] std::optional<int> findBubbleForTimestamp(AudioSource source, const QDateTime &speechTimestamp,
                                                            const QDateTime &chunkCreatedAt,
                                                            const std::optional<QDateTime> &otherSourceLastChunkCreatedAt) const;
    /** @brief Merges a prepared text into the bubbles. */
    void updateTranscriptDisplay(AudioSource source, const QString &text, const QDateTime &speechTimestamp,
                                 const QDateTime &chunkCreatedAt,
                                 const std::optional<QDateTime> &otherSourceLastChunkCreatedAt,
                                 const QDateTime &speechEnd = {});

    /** @brief The trace file: the Desktop folder + "quilm_debug.log". */
    [[nodiscard]] static QString debugLogPath();
    /** @brief Replaces the clock (tests drive the speaker-priority window with it). */
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    /** @brief The accumulator (tests look at what is pending). */
    [[nodiscard]] AudioBufferAccumulator &bufferAccumulator() { return m_bufferAccumulator; }

Q_SIGNALS:
    void isModelReadyChanged();
    void transcriptionsChanged();
    void droppedChunkCountChanged();

private:
    void initialize();
    void processMicrophoneAudioBuffer(const AudioBuffer &buffer);
    void processSpeakerAudioBuffer(const AudioBuffer &buffer);
    /** @brief When @p buffer was captured: its stamp, or now for a block without one. */
    [[nodiscard]] QDateTime captureTime(const AudioBuffer &buffer) const;
    bool judgeSpeech(const AudioBuffer &buffer, float level);
    /** @brief The gate's speech decision for one block of a stream, with that stream's phrase state. */
    bool gateSpeech(const AudioBuffer &buffer, float level, int &blocksSinceSpeech);
    void sendMicrophoneChunk(const AccumulatedChunk &chunk);
    void sendSpeakerChunk(const AccumulatedChunk &chunk);
    void setupTranscriberCallbacks();
    void observeModelReadyState();
    void createNewBubble(const QString &text, AudioSource source, const QDateTime &timestamp, const QDateTime &end);
    void setDroppedChunkCount(int count);
    void publish();
    static void debugLog(const QString &message);

    TranscriberPool &m_transcriberPool;
    TranscriptionListModel *m_model;
    QList<Transcription> m_transcriptions;
    bool m_isModelReady = false;
    AudioBufferAccumulator m_bufferAccumulator;
    StreamingOverlapManager m_overlapManager;
    std::unique_ptr<VoiceActivityManager> m_voiceActivityManager;
    std::unique_ptr<ConversationFlowController> m_flowController;
    bool m_vadInitialized = false;
    std::optional<QDateTime> m_lastSpeakerAudioTime;
    /**
     * When the far end's recent speech blocks were captured (the last few seconds of them). The echo
     * canceller holds microphone blocks until their system audio is in, and lets them go right after
     * a late burst of it: whether a microphone block falls in the speaker-priority window is judged
     * by when each was captured, never by when it is processed.
     */
    std::deque<QDateTime> m_speakerSpeechTimes;
    // Blocks of each stream since its last speech block: a phrase is under way while fewer than
    // the accumulator's pause.
    static constexpr int noPhrase = 1 << 20;
    int m_micBlocksSinceSpeech = noPhrase;
    int m_speakerBlocksSinceSpeech = noPhrase;
    std::optional<QDateTime> m_lastMicChunkCreatedAt;
    std::optional<QDateTime> m_lastSpeakerChunkCreatedAt;
    std::optional<QDateTime> m_lastMicSpeechEndTime;
    std::optional<QDateTime> m_lastSpeakerSpeechEndTime;
    bool m_sessionEnded = false;
    int m_droppedChunkCount = 0;
    std::function<QDateTime()> m_clock;
};
