#include "RecordSnapshot.h"

#include "DocumentRepository.h"
#include "RecordsRepository.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace {

/** The copy a worker waits for, handed over by the GUI thread; the worker may have given up meanwhile. */
struct Handover
{
    std::mutex mutex;
    std::condition_variable taken;
    std::optional<QList<VoiceRecord>> records;
    bool done = false;
    bool abandoned = false;
};

/** The store's list, the wait for it given up once @p stop (when given) is set. */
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
    // The copy is taken on the GUI thread, where the list lives (a copy shares its records). A
    // stoppable wait for it is no blocking call: a quit may come while the GUI thread is busy, and
    // the worker then leaves without it. Nor does a stopped load make the GUI thread read the
    // whole library again for a worker that is leaving.
    const auto handover = std::make_shared<Handover>();
    const bool stoppable = stop != nullptr;
    QMetaObject::invokeMethod(app, [handover, stoppable] {
        bool abandoned = false;
        {
            const std::lock_guard lock(handover->mutex);
            abandoned = handover->abandoned;
        }
        std::optional<QList<VoiceRecord>> copy;
        RecordsRepository &store = RecordsRepository::shared();
        const bool wanted = !stoppable || (!abandoned && (store.isLoaded() || !store.isLoadStopped()));
        if (wanted) {
            store.ensureLoaded();
            copy = store.records();
        }
        const std::lock_guard lock(handover->mutex);
        handover->records = std::move(copy);
        handover->done = true;
        handover->taken.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lock(handover->mutex);
    while (!handover->done) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            handover->abandoned = true;
            return std::nullopt;
        }
        if (stop)
            handover->taken.wait_for(lock, std::chrono::milliseconds(10));
        else
            handover->taken.wait(lock);
    }
    return std::move(handover->records);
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
