#include "RecordingSessionWiring.h"

#include "AppLogger.h"
#include "AudioServer.h"
#include "AudioRecordingBuffer.h"
#include "Installed.h"
#include "RecordingStateManager.h"
#include "SessionRecordingBackend.h"
#include "TranscriberPool.h"
#include "TranscriptionWorker.h"

#include <QTimer>
#include <memory>

RecordingSessionWiring::RecordingSessionWiring(QObject *parent) : RecordingSessionWiring(nullptr, nullptr, parent) {}

RecordingSessionWiring::RecordingSessionWiring(RecordingStateManager *manager, AudioRecordingBuffer *buffer,
                                               QObject *parent)
    : QObject(parent)
    , m_manager(manager ? manager : &RecordingStateManager::shared())
    , m_buffer(buffer ? buffer : &SessionRecordingBackend::shared().audioBuffer())
    , m_suggestions(Installed<SuggestionGenerating>::get())
{
    // Headphones plugged in or out, or another default output: the echo canceller follows. Another
    // default device also moves the streams to it, so the voice detector starts over.
    connect(m_buffer, &AudioRecordingBuffer::writeFailed, m_manager, &RecordingStateManager::reportWriteFailure,
            Qt::UniqueConnection);
    AudioServer &server = AudioServer::shared();
    connect(&server, &AudioServer::devicesChanged, this, [this] { m_pipeline.handleDeviceChange(); });
    connect(&server, &AudioServer::defaultsChanged, this, [this] {
        m_pipeline.handleDeviceChange();
        if (m_transcription)
            m_transcription->audioStreamsChanged();
    });
}

void RecordingSessionWiring::setSuggestionGenerator(SuggestionGenerating *generator)
{
    if (m_suggestions == generator)
        return;
    m_suggestions = generator;
    Q_EMIT suggestionGeneratorChanged();
    setupConnections();
}

void RecordingSessionWiring::setCapture(EnhancedHybridCapture *capture)
{
    if (m_capture == capture)
        return;
    if (m_capture)
        disconnect(m_capture, nullptr, this, nullptr);
    m_capture = capture;
    if (m_capture) {
        // A stopped capture leaves stale echo reference and microphone history behind.
        connect(m_capture, &EnhancedHybridCapture::captureStateChanged, this, [this] {
            if (m_capture && m_capture->captureStateKind() == EnhancedHybridCapture::Kind::Idle)
                m_pipeline.resetBuffers();
        });
        // A stream opened again (after a loss, or on another device) is a new stream for the voice
        // detector.
        const auto streamOpened = [this](bool active) {
            if (active && m_transcription)
                m_transcription->audioStreamsChanged();
        };
        connect(m_capture, &EnhancedHybridCapture::microphoneActiveChanged, this,
                [this, streamOpened] { streamOpened(m_capture && m_capture->microphoneActive()); });
        connect(m_capture, &EnhancedHybridCapture::speakerActiveChanged, this,
                [this, streamOpened] { streamOpened(m_capture && m_capture->speakerActive()); });
    }
    Q_EMIT captureChanged();
    setupConnections();
}

void RecordingSessionWiring::setTranscriptionManager(StreamingTranscriptionManager *manager)
{
    if (m_transcription == manager)
        return;
    m_transcription = manager;
    Q_EMIT transcriptionManagerChanged();
    setupConnections();
}

void RecordingSessionWiring::connectAudio()
{
    if (m_capture) {
        AudioPipelineCoordinator *pipeline = &m_pipeline;
        // (placed by the capture clock: what was captured from the pause on is not the recording's)
        m_capture->onMicrophoneAudio = [this, pipeline](const AudioBuffer &block) {
            if (!m_pausedAt || block.capturedAt < *m_pausedAt)
                pipeline->processMicrophoneAudio(block);
        };
        m_capture->onSpeakerAudio = [this, pipeline](const AudioBuffer &block) {
            if (!m_pausedAt || block.capturedAt < *m_pausedAt)
                pipeline->processSpeakerAudio(block);
        };
    }
    QPointer<StreamingTranscriptionManager> transcription = m_transcription;
    AudioRecordingBuffer *buffer = m_buffer;
    m_pipeline.onProcessedAudio = [transcription, buffer](const AudioBuffer &block) {
        if (block.source != AudioSource::Microphone)
            return;
        if (transcription)
            transcription->processAudio(block);
        // A failed write is logged and reported once by the buffer (writeFailed).
        buffer->appendMicrophoneAudio(block.data, block.capturedAt);
    };
    m_pipeline.onSpeakerAudio = [transcription, buffer](const AudioBuffer &block) {
        if (transcription)
            transcription->processAudio(block);
        buffer->appendSpeakerAudio(block.data, block.capturedAt);
    };
}

void RecordingSessionWiring::setupConnections()
{
    connectAudio();
    AudioRecordingBuffer *buffer = m_buffer;
    if (m_transcription) {
        QPointer<SuggestionGenerating> suggestions = m_suggestions;
        m_transcription->onTranscriptionUpdate = [buffer, suggestions](const QList<Transcription> &list) {
            const std::optional<QString> language = TranscriberPool::shared().detectedLanguage();
            // Live suggestions never get the meeting context: the generator keeps its own session.
            if (suggestions)
                suggestions->generateSuggestions(list, language, std::nullopt);
            // The whole list: a merge into an older bubble or an insertion before the newest
            // changes more than the last bubble.
            buffer->updateTranscriptions(list);
            // An unsettled language never clears one the recording already has.
            if (language)
                buffer->detectedLanguage = language;
        };
    }
    QPointer<RecordingSessionWiring> self(this);
    m_manager->onPausing = [self](std::function<void()> handedOver) {
        if (!self)
            return handedOver();
        // The last speech is handed to recognition by the pause handler, once the capture has
        // handed over its last audio: until then a save must not take the idle recognizer for a
        // finished transcript.
        self->m_pauseHandOverPending = true;
        // (taken once the flush is asked for: what the server had captured by then, which it may
        // hand over late, is the recording's)
        if (self->m_capture) {
            self->m_capture->flush(std::move(handedOver));
            self->m_pausedAt = QDateTime::currentDateTimeUtc();
        } else {
            self->m_pausedAt = QDateTime::currentDateTimeUtc();
            handedOver();
        }
    };
    m_manager->onRecordingPaused = [self] {
        if (!self)
            return;
        const auto handOver = [self] {
            if (!self)
                return;
            if (self->m_transcription)
                self->m_transcription->stopTranscription(false);
            self->m_pauseHandOverPending = false;
            self->m_pausedAt.reset();
        };
        // A pause from the panel has paused the capture already; a pause of the quit has not, and
        // speech captured after it must neither reach the saved transcript nor keep the save
        // waiting for its recognition.
        if (self->m_capture && self->m_capture->captureStateKind() != EnhancedHybridCapture::Kind::Idle) {
            self->m_capture->pauseCapture();
            self->m_capture->flush(handOver);
        } else {
            handOver();
        }
    };
    m_manager->onTranscriptSettling = [self](std::function<bool()> overdue, std::function<void()> settled) {
        if (self)
            self->waitForTranscript(std::move(overdue), std::move(settled));
        else
            settled();
    };
    m_manager->onSessionEnding = [self] {
        if (!self)
            return;
        if (self->m_suggestions)
            self->m_suggestions->clear();
        if (self->m_transcription)
            self->m_transcription->clearSession();
    };
    m_manager->onSessionReset = [self] {
        if (!self)
            return;
        self->m_pauseHandOverPending = false;
        self->m_pausedAt.reset();
        if (self->m_transcription)
            self->m_transcription->startSession();
        if (self->m_suggestions)
            self->m_suggestions->startSession(std::nullopt, std::nullopt);
        self->connectAudio();
    };
}

void RecordingSessionWiring::waitForTranscript(std::function<bool()> overdue, std::function<void()> settled)
{
    // The chunks flushed at the pause are queued or being recognised; their text reaches the
    // transcript through a queued call once the worker is done with them. Until the pause handler
    // has run (a busy GUI thread holds it back) the last speech is not a chunk yet, and an idle
    // worker says nothing. A stopped worker recognises nothing more, and a hung one never holds
    // the save for long.
    constexpr int pollMs = 50;
    auto *poll = new QTimer(this);
    poll->setInterval(pollMs);
    connect(poll, &QTimer::timeout, this, [this, poll, overdue = std::move(overdue), settled = std::move(settled)] {
        TranscriptionWorker *worker = TranscriberPool::shared().transcriptionWorker();
        const bool done = !m_pauseHandOverPending && (!worker || !worker->isRunning() || worker->isIdle());
        // A recognition thread inside exit() (a library called it there) never runs on: once the
        // last speech is handed over, what it has not recognised is left to the re-transcription.
        const bool ended = !m_pauseHandOverPending && worker && worker->isInExit();
        if (!done && !ended && !overdue())
            return;
        if (!done) {
            // What is still queued never reaches this transcript: the record says so, and its
            // re-transcription from the saved audio fills it in.
            qCWarning(AppLogger::audio()).noquote() << (ended ? "Saving before the last speech was recognised (the recognition thread has ended)"
                                                              : "Saving before the last speech was recognised (recognition is late)");
            m_buffer->transcriptIncomplete = true;
        }
        // Speech dropped from the full recognition queue has no text either: the record says so
        // as the window did, and its re-transcription from the saved audio fills the gaps.
        if (m_transcription && m_transcription->droppedChunkCount() > 0)
            m_buffer->transcriptIncomplete = true;
        poll->stop();
        poll->deleteLater();
        // The worker posts each result before it goes idle: one more delivery of what was queued
        // brings the last one ahead of the save.
        QMetaObject::invokeMethod(this, settled, Qt::QueuedConnection);
    });
    poll->start();
}
