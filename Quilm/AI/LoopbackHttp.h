#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

/**
 * @brief One blocking HTTP exchange with the local server, for the worker threads of the model
 * runtime. It spins its own event loop, so it must not run on the GUI thread while that thread is
 * needed by the same exchange (it never is: the exchange owns everything it uses).
 */
namespace LoopbackHttp {

struct Response
{
    bool transportOk = false;  ///< an HTTP answer arrived
    QString transportError;    ///< the network layer's description when it did not
    bool timedOut = false;     ///< no answer came within the time-out
    int status = 0;
    QByteArray body;
};

/** @brief GET (empty @p method or "GET") or POST @p body to @p url, giving up after @p timeoutMs. */
[[nodiscard]] Response request(const QByteArray &method, const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                               const QByteArray &body, int timeoutMs);

} // namespace LoopbackHttp
