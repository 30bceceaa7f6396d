#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <utility>

/**
 * @brief Calls @p callback with the result of @p future on @p context's thread once it is finished
 * (@p fallback when it was cancelled without a result), unless @p context has been destroyed by then. Unlike QFuture::then(context, ...) in Qt 6.4 this
 * is safe when the context goes away first: the watcher dies with it.
 */
template<typename T, typename Callback>
void whenFinished(QObject *context, const QFuture<T> &future, T fallback, Callback &&callback)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, fallback, callback = std::forward<Callback>(callback)]() mutable {
        watcher->deleteLater();
        const QFuture<T> done = watcher->future();
        callback(done.resultCount() > 0 ? done.result() : fallback);
    });
    watcher->setFuture(future);
}
