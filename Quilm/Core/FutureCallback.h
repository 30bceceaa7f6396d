#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <type_traits>
#include <utility>

/**
 * @brief Calls @p callback with @p future on @p context's thread once it is finished or cancelled,
 * unless @p context has been destroyed by then. Unlike QFuture::then(context, ...) in Qt 6.4 this
 * is safe when the context goes away first: the watcher dies with it.
 */
template<typename T, typename Callback>
void whenFinished(QObject *context, const QFuture<T> &future, Callback &&callback)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, callback = std::forward<Callback>(callback)]() mutable {
        watcher->deleteLater();
        callback(watcher->future());
    });
    watcher->setFuture(future);
}

/**
 * @brief The same with the future's result: @p callback gets @p fallback when it was cancelled
 * without one.
 */
template<typename T, typename Callback>
void whenFinished(QObject *context, const QFuture<T> &future, std::type_identity_t<T> fallback, Callback &&callback)
{
    whenFinished(context, future, [fallback = std::move(fallback), callback = std::forward<Callback>(callback)](const QFuture<T> &done) mutable {
        callback(done.resultCount() > 0 ? done.result() : fallback);
    });
}
