#include "SessionRecordingBackend.h"

#include "AppLogger.h"
#include "FileStorageManager.h"
#include "ProcessExit.h"
#include "RecordId.h"
#include "RecordRecovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

SessionRecordingBackend::SessionRecordingBackend(RecordingSaveService *saveService, const QString &recordingsFolder,
                                                 QObject *parent)
    : QObject(parent), m_buffer(recordingsFolder), m_recordingsFolder(recordingsFolder), m_saveService(saveService)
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

QString SessionRecordingBackend::recordingsRoot() const
{
    return m_recordingsFolder.isEmpty() ? FileStorageManager::shared().recordingsURL() : m_recordingsFolder;
}

void SessionRecordingBackend::discard()
{
    // A recording whose save failed was already finalised: its folder is no longer the buffer's,
    // and the user's discard must remove it all the same.
    if (m_pending && m_pending->recordId && RecordId::isValid(*m_pending->recordId)) {
        const QString folder = QDir(recordingsRoot()).filePath(*m_pending->recordId);
        QThreadPool::globalInstance()->start([folder] {
            // Not left half removed at the process's end: see AudioRecordingBuffer::discard().
            const ProcessExit::WriteScope removing;
            // Never follow a link named like the record out of the recordings folder.
            if (QFileInfo(folder).isSymLink())
                QFile::remove(folder);
            else
                QDir(folder).removeRecursively();
        });
    }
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
        const QString folder = m_pending && m_pending->recordId && RecordId::isValid(*m_pending->recordId)
                                   ? QDir(recordingsRoot()).filePath(*m_pending->recordId)
                                   : QString();
        if (!record) {
            // Should the files be left as they are (a quit, another recording), what finds them
            // later says that a save failed rather than that a crash cut the recording short.
            if (!folder.isEmpty() && !RecordRecovery::noteSaveFailed(folder))
                qCWarning(AppLogger::audio()).noquote() << "The failed save could not be noted in" << folder;
            outcome.errorMessage = error;
            done(outcome);
            return;
        }
        if (!folder.isEmpty())
            RecordRecovery::clearSaveFailed(folder);
        m_pending.reset();
        outcome.ok = true;
        outcome.recordId = record->id;
        outcome.title = record->title;
        for (const TranscriptionBubble &bubble : record->transcriptionBubbles)
            outcome.bubbleTexts << bubble.text;
        done(outcome);
    });
}
