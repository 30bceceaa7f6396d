#pragma once

#include "AudioPipelineCoordinator.h"
#include "EnhancedHybridCapture.h"
#include "StreamingTranscriptionManager.h"
#include "SuggestionGenerating.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AudioRecordingBuffer;
class RecordingStateManager;

/**
 * @brief Connects one window's capture, echo-cancelling pipeline, live transcription and the
 * recording buffer into one live pipeline, and ends and restarts the live session around each
 * recording through the state machine's callbacks.
 *
 * Audio always flows into live transcription; only the WAV writing depends on a recording running.
 * Connecting again replaces every callback, so there is always exactly one set. A change of the
 * audio server's devices or defaults re-tests whether echo cancellation is needed.
 */
class RecordingSessionWiring : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(EnhancedHybridCapture *capture READ capture WRITE setCapture NOTIFY captureChanged)
    Q_PROPERTY(StreamingTranscriptionManager *transcriptionManager READ transcriptionManager WRITE
                   setTranscriptionManager NOTIFY transcriptionManagerChanged)
    /** @brief The live-suggestion generator fed with every transcript update; the installed one by default. */
    Q_PROPERTY(SuggestionGenerating *suggestionGenerator READ suggestionGenerator WRITE setSuggestionGenerator NOTIFY
                   suggestionGeneratorChanged)

public:
    explicit RecordingSessionWiring(QObject *parent = nullptr);
    /** @brief Wires into @p manager and @p buffer (the shared ones when null). */
    RecordingSessionWiring(RecordingStateManager *manager, AudioRecordingBuffer *buffer, QObject *parent = nullptr);

    [[nodiscard]] EnhancedHybridCapture *capture() const { return m_capture; }
    void setCapture(EnhancedHybridCapture *capture);
    [[nodiscard]] StreamingTranscriptionManager *transcriptionManager() const { return m_transcription; }
    void setTranscriptionManager(StreamingTranscriptionManager *manager);
    [[nodiscard]] SuggestionGenerating *suggestionGenerator() const { return m_suggestions; }
    void setSuggestionGenerator(SuggestionGenerating *generator);
    [[nodiscard]] AudioPipelineCoordinator &audioPipeline() { return m_pipeline; }

    /** @brief Installs every callback; runs again whenever the capture or the transcription changes. */
    Q_INVOKABLE void setupConnections();

Q_SIGNALS:
    void captureChanged();
    void transcriptionManagerChanged();
    void suggestionGeneratorChanged();

private:
    void connectAudio();
    void waitForTranscript(std::function<bool()> overdue, std::function<void()> settled);

    RecordingStateManager *m_manager;
    AudioRecordingBuffer *m_buffer;
    AudioPipelineCoordinator m_pipeline;
    QPointer<EnhancedHybridCapture> m_capture;
    QPointer<StreamingTranscriptionManager> m_transcription;
    QPointer<SuggestionGenerating> m_suggestions;
    /** From a pause until its handler has handed the last speech to recognition. */
    bool m_pauseHandOverPending = false;
    /**
     * When the pause under way was asked for: the streams deliver on until the capture has handed
     * over, and what they captured after it belongs to no file.
     */
    std::optional<QDateTime> m_pausedAt;
};
