// The re-transcription of the whole saved recording, kept apart from the analyses.
#include "RecordDetailViewModel.h"

#include "AppLogger.h"
#include "RecordsRepository.h"

#include <QFutureWatcher>

// Both fields are set before the one signal, so a listener reading them never sees a new running
// state with old progress. A finished run passes std::nullopt, which clears the counts.
void RecordDetailViewModel::setRetranscription(bool running, std::optional<std::pair<int, int>> progress)
{
    m_isRetranscribing = running;
    m_progress = progress;
    emit retranscriptionChanged();
}

// Marks the run as begun, hands the record to the service, and finishes in the watcher's lambda:
// updateBubbles() when this page still exists, a direct write to the store when it does not.
void RecordDetailViewModel::retranscribeSession()
{
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("▶️ ViewModel.retranscribeSession() called");
    const bool possible = canRetranscribe();
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("   isRetranscribing=%1, canRetranscribe=%2").arg(int(m_isRetranscribing)).arg(int(possible));
    if (m_isRetranscribing) {
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   ⏹️ Already retranscribing, ignoring");
        return;
    }
    if (!canRetranscribe()) {
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   ⏹️ Cannot retranscribe, ignoring");
        return;
    }

    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   Starting retranscription task...");
    // Set before the service starts, because a second call is turned away by this flag and
    // progress reports are dropped while it is false. A record of 12 bubbles starts at (0, 12).
    setRetranscription(true, std::make_pair(0, int(m_record.transcriptionBubbles.size())));
    emit canRetranscribeChanged();

    // The run can outlast the page, so the callbacks hold a QPointer, which turns null when the
    // page is destroyed, rather than a bare this.
    QPointer<RecordDetailViewModel> self(this);
    RetranscriptionService::Progress progress = [self](int current, int total) {
        // A report that comes after the end would bring back a stale overlay: dropped.
        if (self && self->m_isRetranscribing)
            self->setRetranscription(true, std::make_pair(current, total));
    };
    // A function set in m_retranscribe takes the place of the shared service; both get the same
    // record and progress callback.
    QFuture<RetranscriptionService::Outcome> future = m_retranscribe
        ? m_retranscribe(m_record, progress)
        : RetranscriptionService::shared().retranscribeSession(m_record, progress);

    RecordsRepository *store = &repository();
    QPointer<RecordsRepository> storePointer(store);
    // Id and bubble count are copied now, since m_record is gone with the page when the result
    // arrives late.
    const QString recordId = m_record.id;
    const qsizetype startCount = m_record.transcriptionBubbles.size();
    // The store is the watcher's parent and the connection's context, so closing the page neither
    // deletes the watcher nor cuts the connection.
    auto *watcher = new QFutureWatcher<RetranscriptionService::Outcome>(store);
    connect(watcher, &QFutureWatcher<RetranscriptionService::Outcome>::finished, store, [watcher, self, storePointer, recordId, startCount]() {
        watcher->deleteLater();
        const QFuture<RetranscriptionService::Outcome> finished = watcher->future();
        RetranscriptionService::Outcome outcome;
        // result() may be read only when there is one, so a cancelled or empty future becomes an
        // error text instead.
        if (finished.isCanceled() || finished.resultCount() == 0)
            outcome.error = QStringLiteral("The re-transcription was cancelled.");
        else
            outcome = finished.result();

        if (outcome.succeeded()) {
            qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   Service returned %1 bubbles").arg(outcome.bubbles.size());
            if (self) {
                self->updateBubbles(outcome.bubbles, outcome.stillIncomplete);
            } else if (storePointer) {
                // The page was closed meanwhile: the new text still goes into the stored record.
                std::optional<VoiceRecord> stored = storePointer->record(recordId);
                // With the page gone, the result is written only if the record still exists with
                // as many bubbles as at the start: begun with 12 and now holding 13, it is left as
                // it is.
                if (stored && stored->transcriptionBubbles.size() == startCount) {
                    stored->transcriptionBubbles = outcome.bubbles;
                    stored->transcriptIncomplete = outcome.stillIncomplete;
                    QString error;
                    if (!storePointer->saveRecord(*stored, &error))
                        qCWarning(AppLogger::general).noquote() << QStringLiteral("❌ Failed to save retranscription: %1").arg(error);
                }
            }
        } else {
            qCWarning(AppLogger::transcription).noquote() << QStringLiteral("❌ Session retranscription failed: %1").arg(outcome.error);
        }
        // Reached after success and failure alike; otherwise the flag would stay set and block
        // each later run.
        if (self) {
            self->setRetranscription(false, std::nullopt);
            emit self->canRetranscribeChanged();
        }
        qCInfo(AppLogger::transcription).noquote() << QStringLiteral("✅ ViewModel.retranscribeSession() complete");
    });
    // Attached last, after finished is connected, so that even a future already done is reported.
    watcher->setFuture(future);
}

void RecordDetailViewModel::updateBubbles(const QList<TranscriptionBubble> &bubbles, bool stillIncomplete)
{
    qCInfo(AppLogger::transcription).noquote()
        << QStringLiteral("💾 updateBubbles: saving %1 bubbles to record %2").arg(bubbles.size()).arg(m_record.id);
    // The latest record, so analyses written while the service ran are kept.
    VoiceRecord copy = m_record;
    copy.analyses = m_analyses;
    copy.transcriptionBubbles = bubbles;
    copy.transcriptIncomplete = stillIncomplete;
    QString error;
    // Saving comes before m_record is replaced: when it fails, the page keeps its old transcript
    // and no change is signalled.
    if (!repository().saveRecord(copy, &error)) {
        qCWarning(AppLogger::general).noquote() << QStringLiteral("❌ Failed to save retranscription: %1").arg(error);
        return;
    }
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   ✅ Saved to repository");
    m_record = copy;
    emit recordChanged();
    emit canRetranscribeChanged();
    qCInfo(AppLogger::transcription).noquote() << QStringLiteral("   ✅ Updated viewModel.record, sent objectWillChange");
}
