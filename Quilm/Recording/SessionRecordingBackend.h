#pragma once

#include "SharedInstance.h"

#include "AudioRecordingBuffer.h"
#include "RecordingSaveService.h"
#include "RecordingSessionBackend.h"

#include <QObject>

#include <optional>

/**
 * @brief The recording back end of the application: the per-session recording buffer and the
 * save service. A finished recording stays held here until its save succeeds, so a failed save
 * can be retried without losing the transcript.
 */
class SessionRecordingBackend : public QObject, public RecordingSessionBackend, public SharedInstance<SessionRecordingBackend>
{
    Q_OBJECT

public:
    explicit SessionRecordingBackend(RecordingSaveService *saveService = nullptr,
                                     const QString &recordingsFolder = {}, QObject *parent = nullptr);


    [[nodiscard]] AudioRecordingBuffer &audioBuffer() { return m_buffer; }
    /** @brief True while a finished recording waits for a save that succeeds. */
    [[nodiscard]] bool hasPendingSave() const { return m_pending.has_value(); }

    QString startRecording(const std::shared_ptr<const MeetingContext> &eventContext) override;
    void pauseRecording() override { m_buffer.pauseRecording(); }
    void resumeRecording() override { m_buffer.resumeRecording(); }
    void discard() override;
    void finalizeAndSave(std::function<void(const SaveOutcome &)> done) override;

private:
    [[nodiscard]] QString recordingsRoot() const;

    AudioRecordingBuffer m_buffer;
    QString m_recordingsFolder;
    RecordingSaveService *m_saveService;
    std::optional<RecordingData> m_pending;
};
