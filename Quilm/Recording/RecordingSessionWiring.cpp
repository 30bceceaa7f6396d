#include "RecordingSessionWiring.h"

#include "AppLogger.h"
#include "AudioRecordingBuffer.h"
#include "RecordingStateManager.h"
#include "SessionRecordingBackend.h"
#include "TranscriberPool.h"

RecordingSessionWiring::RecordingSessionWiring(QObject *parent) : RecordingSessionWiring(nullptr, nullptr, parent) {}

RecordingSessionWiring::RecordingSessionWiring(RecordingStateManager *manager, AudioRecordingBuffer *buffer,
                                               QObject *parent)
    : QObject(parent)
    , m_manager(manager ? manager : &RecordingStateManager::shared())
    , m_buffer(buffer ? buffer : &SessionRecordingBackend::shared().audioBuffer())
{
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
        m_capture->onMicrophoneAudio = [pipeline](const AudioBuffer &block) { pipeline->processMicrophoneAudio(block); };
        m_capture->onSpeakerAudio = [pipeline](const AudioBuffer &block) { pipeline->processSpeakerAudio(block); };
    }
    QPointer<StreamingTranscriptionManager> transcription = m_transcription;
    AudioRecordingBuffer *buffer = m_buffer;
    m_pipeline.onProcessedAudio = [transcription, buffer](const AudioBuffer &block) {
        if (block.source != AudioSource::Microphone)
            return;
        if (transcription)
            transcription->processAudio(block);
        QString error;
        if (!buffer->appendMicrophoneAudio(block.data, &error))
            qCWarning(AppLogger::audio()).noquote() << "Failed to append mic audio:" << error;
    };
    m_pipeline.onSpeakerAudio = [transcription, buffer](const AudioBuffer &block) {
        if (transcription)
            transcription->processAudio(block);
        QString error;
        if (!buffer->appendSpeakerAudio(block.data, &error))
            qCWarning(AppLogger::audio()).noquote() << "Failed to append speaker audio:" << error;
    };
}

void RecordingSessionWiring::setupConnections()
{
    connectAudio();
    AudioRecordingBuffer *buffer = m_buffer;
    if (m_transcription) {
        m_transcription->onTranscriptionUpdate = [buffer](const QList<Transcription> &list) {
            const std::optional<QString> language = TranscriberPool::shared().detectedLanguage();
            if (!list.isEmpty())
                buffer->updateLastTranscription(list.last());
            if (language)
                buffer->detectedLanguage = language;
        };
    }
    QPointer<RecordingSessionWiring> self(this);
    m_manager->onRecordingPaused = [self] {
        if (self && self->m_transcription)
            self->m_transcription->stopTranscription(false);
    };
    m_manager->onSessionEnding = [self] {
        if (self && self->m_transcription)
            self->m_transcription->clearSession();
    };
    m_manager->onSessionReset = [self] {
        if (!self)
            return;
        if (self->m_transcription)
            self->m_transcription->startSession();
        self->connectAudio();
    };
}
