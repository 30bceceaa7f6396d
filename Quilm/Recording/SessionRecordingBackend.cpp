#include "SessionRecordingBackend.h"

SessionRecordingBackend::SessionRecordingBackend(RecordingSaveService *saveService, const QString &recordingsFolder,
                                                 QObject *parent)
    : QObject(parent), m_buffer(recordingsFolder), m_saveService(saveService)
{
}

QString SessionRecordingBackend::startRecording(const std::shared_ptr<const MeetingContext> &eventContext)
{
    // A new recording means the user gave up the failed one; its files stay on disk for the store.
    m_pending.reset();
    QString error;
    const std::optional<MeetingContext> context = eventContext ? std::optional<MeetingContext>(*eventContext) : std::nullopt;
    if (!m_buffer.startRecording(context, &error))
        return error.isEmpty() ? QStringLiteral("could not create the recording file") : error;
    return {};
}

void SessionRecordingBackend::discard()
{
    m_pending.reset();
    m_buffer.discard();
}

void SessionRecordingBackend::finalizeAndSave(std::function<void(const SaveOutcome &)> done)
{
    const auto fail = [done](const QString &message) {
        SaveOutcome outcome;
        outcome.errorMessage = message;
        done(outcome);
    };
    if (!m_pending) {
        QString error;
        m_pending = m_buffer.finalize(&error);
        if (!m_pending) {
            fail(error.isEmpty() ? QStringLiteral("No recording data to save") : error);
            return;
        }
    }
    RecordingSaveService &service = m_saveService ? *m_saveService : RecordingSaveService::shared();
    service.save(*m_pending, this, [this, done](const std::optional<VoiceRecord> &record, const QString &error) {
        SaveOutcome outcome;
        if (!record) {
            outcome.errorMessage = error;
            done(outcome);
            return;
        }
        m_pending.reset();
        outcome.ok = true;
        outcome.recordId = record->id;
        for (const TranscriptionBubble &bubble : record->transcriptionBubbles)
            outcome.bubbleTexts << bubble.text;
        done(outcome);
    });
}
