#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <utility>

/**
 * @brief The thread, for the life of the process, that makes the audio client's calls into
 * libpulse (the server object's and its record streams'), in the order they were asked for.
 *
 * Each call takes the threaded main loop's lock, which a pulse thread held up (kept off the
 * processor, stopped inside a callback) keeps for as long as it is held: this thread waits for it
 * instead of the GUI thread. It is never joined. What a call has to tell comes back to the GUI
 * thread as a queued call.
 */
class PulseClientThread
{
public:
    /** @brief Runs @p task on the client thread after every task posted before it. */
    static void post(std::function<void()> task);
};

/**
 * @brief Runs @p call on the GUI thread with the object that @p link leads to (its member @p target),
 * if it still exists then: the object cuts the link, on the GUI thread, when it is destroyed.
 */
template<typename Link, typename Target, typename Call>
void postThroughLink(const std::shared_ptr<Link> &link, Target *Link::*target, Call call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [link, target, call = std::move(call)] {
        if (Target *object = (*link).*target)
            call(object);
    }, Qt::QueuedConnection);
}
