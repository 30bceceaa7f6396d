/*
 * Saves a finished recording in two stages. A pool thread first builds the record, with its
 * folder's size and a title, and writes its metadata; a call queued to the context's thread then
 * puts it in the repository, may start indexing on the pool, and reports through the completion
 * callback. Either stage can end the save with an error text, and after a failure in the second
 * the metadata written by the first is not taken back here.
 */
#include "RecordingSaveService.h"

#include "Installed.h"
#include "RecordIndexing.h"
#include "TitleGenerating.h"

#include "AppLogger.h"
#include "FileStorageManager.h"
#include "RecordsRepository.h"
#include "SettingsManager.h"
#include "Graphemes.h"

#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

namespace {

const QString kNoData = QStringLiteral("No recording data to save");

// Minutes are not carried into hours, so the log can show more than 59 of them: 3,725,000 ms gives
// 62 minutes and 3725 - 3720 = 5 seconds, "62:05".
QString formatDuration(qint64 durationMs)
{
    const qint64 minutes = durationMs / 60000;
    return QString::asprintf("%02lld:%02lld", minutes, durationMs / 1000 - minutes * 60);
}

} // namespace

RecordingSaveService::RecordingSaveService(FileStoring *storage, RecordsRepository *repository)
    : m_storage(storage), m_repository(repository)
{
}

// The shared instance is looked up at each call, so building the service with null does not touch
// it.
FileStoring &RecordingSaveService::storage() const
{
    return m_storage ? *m_storage : FileStorageManager::shared();
}

RecordsRepository &RecordingSaveService::repository() const
{
    return m_repository ? *m_repository : RecordsRepository::shared();
}

QString RecordingSaveService::simpleTitleFallback(const QList<TranscriptionBubble> &bubbles)
{
    if (!bubbles.isEmpty() && !bubbles.first().text.isEmpty()) {
        // Runs of spaces collapse, as empty pieces are skipped and the rest are rejoined with one
        // space: "Hello  team lets start the weekly sync" becomes "Hello team lets start the
        // weekly".
        const QString words = bubbles.first().text.split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                  .mid(0, 6).join(QLatin1Char(' '));
        // 40 characters as a reader counts them: a cut never splits a surrogate pair or an
        // accented letter from its mark.
        const QString title = Graphemes::leading(words, 40);
        // Text made only of spaces leaves no words, so it ends in the fixed title as well; later
        // bubbles are not tried.
        if (!title.isEmpty())
            return title;
    }
    return QStringLiteral("Untitled Recording");
}

QString RecordingSaveService::generateTitle(const QList<TranscriptionBubble> &bubbles,
                                            const std::optional<QString> &language) const
{
    TitleGenerating *generator = Installed<TitleGenerating>::get();
    if (!language || !generator)
        return simpleTitleFallback(bubbles);
    if (const auto title = generator->generateTitle(bubbles, *language)) {
        qCDebug(AppLogger::audio()).noquote() << "AI-generated title:" << *title;
        return *title;
    }
    return simpleTitleFallback(bubbles);
}

std::optional<VoiceRecord> RecordingSaveService::writeRecord(const RecordingData &data, QString *error) const
{
    if (!data.recordId) {
        if (error)
            *error = kNoData;
        return std::nullopt;
    }
    const QString folder = QDir(storage().recordingsURL()).filePath(*data.recordId);
    // Measured before the metadata below is written, so the size leaves out what this call adds.
    const qint64 size = storage().getDirectorySize(folder);
    qCDebug(AppLogger::audio()).noquote() << "Saving streamed recording:" << *data.recordId;

    VoiceRecord record;
    // A calendar title wins and the generator is not run. An event with an empty title gets a
    // generated one, though its id and type are still copied further down.
    if (data.eventContext && !data.eventContext->eventTitle.isEmpty()) {
        record.title = data.eventContext->eventTitle;
        qCDebug(AppLogger::audio()).noquote() << "Using calendar event title:" << record.title;
    } else {
        record.title = generateTitle(data.transcriptionBubbles, data.detectedLanguage);
    }
    record.id = *data.recordId;
    record.createdAt = data.startTime;
    record.durationMs = data.durationMs;
    record.sampleRate = sampleRate;
    record.language = data.detectedLanguage;
    record.hasSpeakerAudio = data.hasSpeakerAudio;
    record.fileSizeBytes = size;
    record.status = RecordStatus::Completed;
    record.transcriptionBubbles = data.transcriptionBubbles;
    record.transcriptIncomplete = data.transcriptIncomplete;
    if (data.eventContext) {
        record.eventId = data.eventContext->eventId;
        record.meetingType = data.eventContext->type;
        record.eventTitle = data.eventContext->eventTitle;
    }
    // The folder's own metadata is written before the index, so a rebuilt index finds the record.
    if (!storage().saveMetadata(record, error))
        return std::nullopt;
    return record;
}

void RecordingSaveService::save(const RecordingData &data, QObject *context, Completion done)
{
    QPointer<QObject> guard(context);
    // The task holds its own copy of the data but only a bare pointer to the service, which must
    // outlive it.
    QThreadPool::globalInstance()->start([this, data, guard, done] {
        QString error;
        const std::optional<VoiceRecord> record = writeRecord(data, &error);
        // With the context gone the save stops here: the metadata may be on disk already, but the
        // repository is not told.
        if (!guard)
            return;
        QMetaObject::invokeMethod(guard, [this, record, error, done] {
            if (!record) {
                done(std::nullopt, error);
                return;
            }
            QString storeError;
            if (!repository().saveRecord(*record, &storeError)) {
                done(std::nullopt, storeError);
                return;
            }
            RecordIndexing *indexer = Installed<RecordIndexing>::get();
            if (SettingsManager::shared().ragAutoIndex() && indexer) {
                // Indexing runs on after this call, so it takes its own copy; its failure is only
                // logged, and the completion does not wait for it.
                const VoiceRecord saved = *record;
                QThreadPool::globalInstance()->start([indexer, saved] {
                    const Result<void> indexed = indexer->indexRecord(saved);
                    if (!indexed)
                        qCWarning(AppLogger::general()).noquote()
                            << QStringLiteral("RAG indexing failed for %1: %2").arg(saved.id, indexed.error().message);
                });
            }
            qCInfo(AppLogger::audio()).noquote()
                << QStringLiteral("Recording saved: %1, duration: %2, size: %3")
                       .arg(record->id, formatDuration(record->durationMs),
                            QLocale::c().formattedDataSize(record->fileSizeBytes, 1, QLocale::DataSizeTraditionalFormat));
            done(record, {});
        }, Qt::QueuedConnection);
    });
}
