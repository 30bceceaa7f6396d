#include "SecretStore.h"

#include <QPromise>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

using Reply = SecretStore::Reply;

template<class JobType>
QFuture<Reply> run(JobType *job, const QString &key, std::function<void(JobType *)> prepare)
{
    auto promise = std::make_shared<QPromise<Reply>>();
    promise->start();
    QFuture<Reply> future = promise->future();

    // The default is already off; said again because a plain-text file is never acceptable here.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(key);
    if (prepare)
        prepare(job);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *finished) {
        Reply reply;
        reply.code = int(finished->error());
        switch (finished->error()) {
        case QKeychain::NoError:
            reply.status = SecretStore::Status::Ok;
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                reply.value = read->textData();
            break;
        case QKeychain::EntryNotFound:
            reply.status = SecretStore::Status::NotFound;
            break;
        default:
            reply.status = SecretStore::Status::Failed;
            reply.message = finished->errorString();
            break;
        }
        promise->addResult(reply);
        promise->finish();
    });
    job->start();
    return future;
}

} // namespace

SecretStore::SecretStore(const QString &service)
    : m_service(service)
{
}

QFuture<Reply> SecretStore::write(const QString &key, const QString &value) const
{
    // libsecret's store replaces the item with the same attributes, so no delete step is needed
    // (and none can leave the old secret behind when the write fails).
    return run<QKeychain::WritePasswordJob>(new QKeychain::WritePasswordJob(m_service), key,
                                            [value](QKeychain::WritePasswordJob *job) { job->setTextData(value); });
}

QFuture<Reply> SecretStore::read(const QString &key) const
{
    return run<QKeychain::ReadPasswordJob>(new QKeychain::ReadPasswordJob(m_service), key, {});
}

QFuture<Reply> SecretStore::remove(const QString &key) const
{
    return run<QKeychain::DeletePasswordJob>(new QKeychain::DeletePasswordJob(m_service), key, {});
}
