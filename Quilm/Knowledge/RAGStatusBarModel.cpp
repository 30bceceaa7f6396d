/*
 * Mirrors the state of an indexer and of the embedding model's download into properties for the
 * status bar. The constructor connects each source to a handler that compares the source's value
 * with the copy held here and signals only a change, then runs the handlers once for the state
 * that already exists. reindexAll() runs a pass on a pool thread and posts its progress and its
 * end to the GUI thread, where the members are changed. The error texts are built from the stored
 * copies at each read, so a change of language only has to repeat their signals.
 */
#include "RAGStatusBarModel.h"

#include "AppLogger.h"
#include "DocumentError.h"
#include "LanguageManager.h"
#include "LocalFormat.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

RAGStatusBarModel::RAGStatusBarModel(QObject *parent)
    : RAGStatusBarModel(RAGIndexer::shared(), parent)
{
}

// The indexer is not owned and is also used by the pool thread in reindexAll(), so it must outlive
// this model and any pass still running.
RAGStatusBarModel::RAGStatusBarModel(RAGIndexer &indexer, QObject *parent)
    : QObject(parent)
    , m_indexer(&indexer)
{
    // Queued so that the slot runs from the event loop of this object's thread, whichever thread
    // emits.
    connect(&indexer, &RAGIndexer::ragIndexingCompleted, this, &RAGStatusBarModel::refreshCount, Qt::QueuedConnection);
    connect(&SettingsManager::shared(), &SettingsManager::ragEnabledChanged, this, &RAGStatusBarModel::refreshCount);
    connect(&indexer, &RAGIndexer::indexedCountChanged, this, &RAGStatusBarModel::refreshCount, Qt::QueuedConnection);
    const auto showDamage = [this](const QString &aside) {
        if (aside == m_damagedStoreCopy)
            return;
        m_damagedStoreCopy = aside;
        emit damagedStoreCopyChanged();
    };
    connect(&indexer, &RAGIndexer::storeRebuilt, this, showDamage, Qt::QueuedConnection);
    // Read after connecting: a rebuild before the connection is seen here and a later one arrives
    // as a signal. In the reverse order, one in between would be lost. The pairs below follow the
    // same order.
    showDamage(indexer.damagedStoreCopy());
    // Read again on the GUI thread: the last write decides, whichever report arrives last.
    const auto showStatusError = [this] {
        const QString error = m_indexer->statusSaveError();
        if (error == m_statusSaveError)
            return;
        m_statusSaveError = error;
        emit statusSaveErrorChanged();
    };
    connect(&indexer, &RAGIndexer::statusSaveErrorChanged, this, showStatusError, Qt::QueuedConnection);
    showStatusError();
    const auto showOpenError = [this] {
        const QString error = m_indexer->openError();
        if (error == m_storeOpenError)
            return;
        m_storeOpenError = error;
        emit storeOpenErrorChanged();
    };
    connect(&indexer, &RAGIndexer::openErrorChanged, this, showOpenError, Qt::QueuedConnection);
    showOpenError();
    EmbeddingModelDownload &download = EmbeddingService::shared().modelDownload();
    // Holds a reference to the shared service's download, which must outlive this model.
    const auto showDownload = [this, &download] {
        const EmbeddingModelDownload::State state = download.state();
        // Progress is compared by percent(), so a report that does not move the percentage causes
        // no signal.
        if (state.active == m_modelDownload.active && state.percent() == m_modelDownload.percent()
            && state.failure == m_modelDownload.failure && state.failureDetail == m_modelDownload.failureDetail
            && state.failureReason == m_modelDownload.failureReason)
            return;
        m_modelDownload = state;
        emit modelDownloadChanged();
    };
    connect(&download, &EmbeddingModelDownload::changed, this, showDownload, Qt::QueuedConnection);
    // The stored codes and messages stay the same in another language, but the texts made from
    // them do not; repeating the signals makes QML read those getters again.
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, &RAGStatusBarModel::modelDownloadChanged);
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, &RAGStatusBarModel::statusSaveErrorChanged);
    connect(&LanguageManager::shared(), &LanguageManager::currentLanguageChanged, this, &RAGStatusBarModel::storeOpenErrorChanged);
    showDownload();
    refreshCount();
}

namespace {

/** The text of @p key in the interface language, its "%1" the cause of @p message (DocumentError::causeKey()). */
QString withCause(const char *key, const QString &message)
{
    if (message.isEmpty())
        return {};
    const LanguageManager &language = LanguageManager::shared();
    return language.localized(QString::fromLatin1(key)).arg(language.localized(DocumentError::causeKey(message)));
}

} // namespace

QString RAGStatusBarModel::statusSaveErrorText() const
{
    return withCause("rag_status_save_failed", m_statusSaveError);
}

QString RAGStatusBarModel::storeOpenErrorText() const
{
    return withCause("rag_store_open_failed", m_storeOpenError);
}

QString RAGStatusBarModel::modelFailureText() const
{
    // modelFailure() is empty while a download is active, so the text of an earlier failure
    // disappears during a new attempt.
    const QString failure = modelFailure();
    if (failure.isEmpty())
        return {};
    const auto text = [](const char *key) { return LanguageManager::shared().localized(QString::fromLatin1(key)); };
    if (failure == QLatin1String("network"))
        return text("rag_model_failed_network");
    if (failure == QLatin1String("http"))
        return text("rag_model_failed_http").arg(modelFailureDetail());
    // the system's and the model's own words are for the log: the cause is said in the interface language
    const QString reason = LanguageManager::shared().localized(
        m_modelDownload.failureReason.isEmpty() ? QStringLiteral("error_unexpected") : m_modelDownload.failureReason);
    // The reason is a localization key turned into text above, with a general one in its place
    // when the failure gave none.
    if (failure == QLatin1String("disk"))
        return text("rag_model_failed_disk").arg(reason);
    if (failure == QLatin1String("tooLarge"))
        return text("rag_model_failed_too_large");
    // Takes "other" and any code not handled above, so a failure is not left without a text.
    return text("rag_model_failed_other").arg(reason);
}

void RAGStatusBarModel::setTotalRecordings(int total)
{
    if (total == m_totalRecordings)
        return;
    m_totalRecordings = total;
    emit totalRecordingsChanged();
}

void RAGStatusBarModel::refreshCount()
{
    const int count = m_indexer->getIndexedCount();
    if (count == m_indexedCount)
        return;
    m_indexedCount = count;
    emit indexedCountChanged();
}

QString RAGStatusBarModel::progressText(const IndexingProgress &p)
{
    const auto n = [](int value) { return LocalFormat::number(value); };
    return QStringLiteral("%1/%2: %3/%4").arg(n(p.currentRecord), n(p.totalRecords), n(p.currentChunk), n(p.totalChunks));
}

double RAGStatusBarModel::progressValue(const IndexingProgress &p)
{
    // Without records there is nothing to divide by, and the bar stays at 0.
    if (p.totalRecords < 1)
        return 0;
    // currentRecord counts from 1, so the records before it are complete. Record 2 of 5 at chunk 3
    // of 8 gives 1/5 + 3/8/5 = 0.275.
    double value = double(p.currentRecord - 1) / p.totalRecords;
    // Until the current record's chunks are counted it adds nothing, which also avoids a division
    // by zero.
    if (p.totalChunks >= 1)
        value += double(p.currentChunk) / p.totalChunks / p.totalRecords;
    return value;
}

QString RAGStatusBarModel::progressText() const
{
    return m_progress ? progressText(*m_progress) : QString();
}

double RAGStatusBarModel::progressValue() const
{
    return m_progress ? progressValue(*m_progress) : 0.0;
}

void RAGStatusBarModel::setProgress(std::optional<IndexingProgress> progress)
{
    m_progress = std::move(progress);
    // Also the change signal of isIndexing, so a caller that changes m_isIndexing must do so
    // before calling this.
    emit indexingChanged();
}

void RAGStatusBarModel::reindexAll()
{
    // One pass at a time for this model. The flag needs no lock, as it is read and written on the
    // GUI thread only.
    if (m_isIndexing)
        return;
    m_isIndexing = true;
    setProgress(std::nullopt);
    // The model may be destroyed while the pass runs; the pointer then becomes null and the posted
    // functions do nothing.
    const QPointer<RAGStatusBarModel> self(this);
    RAGIndexer *indexer = m_indexer;
    QThreadPool::globalInstance()->start([self, indexer] {
        // Reports come from the indexing thread; each becomes a GUI-thread update of its own.
        const Result<int> done = indexer->indexAllUnindexed([self](const IndexingProgress &progress) {
            // Posted to the application object because the model may be gone by then. The guard is
            // tested inside the posted function, on the thread the model lives on, so it cannot be
            // deleted between test and use.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, progress] {
                // Drops a report handled after the end of the pass, which would otherwise bring
                // the progress back.
                if (self && self->m_isIndexing)
                    self->setProgress(progress);
            }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, done] {
            if (!self)
                return;
            if (done)
                self->refreshCount();
            else
                qCWarning(AppLogger::general()).noquote() << QStringLiteral("❌ Re-indexing failed: %1").arg(done.error().message);
            // Cleared after success and failure alike, or later calls would return at the top;
            // setProgress() then announces both changes with one signal.
            self->m_isIndexing = false;
            self->setProgress(std::nullopt);
        }, Qt::QueuedConnection);
    });
}
