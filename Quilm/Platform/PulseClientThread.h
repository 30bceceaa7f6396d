#pragma once

#include <functional>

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
