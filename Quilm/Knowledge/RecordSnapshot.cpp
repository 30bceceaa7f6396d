#include "RecordSnapshot.h"

#include "DocumentRepository.h"
#include "RecordsRepository.h"

#include <QCoreApplication>
#include <QThread>

QList<VoiceRecord> recordStoreSnapshot()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        RecordsRepository::shared().ensureLoaded();
        return RecordsRepository::shared().records();
    }
    // A store still loading is waited for here, not on the GUI thread, which then publishes it.
    RecordsRepository::shared().waitForLoad();
    QList<VoiceRecord> copy;
    QMetaObject::invokeMethod(app, [&copy] {
        RecordsRepository::shared().ensureLoaded();
        copy = RecordsRepository::shared().records();
    }, Qt::BlockingQueuedConnection);
    return copy;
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
