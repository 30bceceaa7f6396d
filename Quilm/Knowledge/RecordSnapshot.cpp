#include "RecordSnapshot.h"

#include "DocumentRepository.h"
#include "RecordsRepository.h"

#include <QCoreApplication>
#include <QThread>

namespace {

/** The store's list, the wait for its load given up once @p stop (when given) is set. */
std::optional<QList<VoiceRecord>> snapshot(const std::atomic_bool *stop)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        RecordsRepository::shared().ensureLoaded();
        return RecordsRepository::shared().records();
    }
    // A store still loading is waited for here, not on the GUI thread, which then publishes it.
    if (!RecordsRepository::shared().waitForLoad(stop))
        return std::nullopt;
    QList<VoiceRecord> copy;
    QMetaObject::invokeMethod(app, [&copy] {
        RecordsRepository::shared().ensureLoaded();
        copy = RecordsRepository::shared().records();
    }, Qt::BlockingQueuedConnection);
    return copy;
}

} // namespace

QList<VoiceRecord> recordStoreSnapshot()
{
    return snapshot(nullptr).value_or(QList<VoiceRecord>());
}

std::optional<QList<VoiceRecord>> stoppableRecordStoreSnapshot(const std::atomic_bool &stop)
{
    return snapshot(&stop);
}

QList<UserDocument> documentLibrarySnapshot()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return DocumentRepository::shared().documents();
    QList<UserDocument> copy;
    QMetaObject::invokeMethod(app, [&copy] { copy = DocumentRepository::shared().documents(); }, Qt::BlockingQueuedConnection);
    return copy;
}
