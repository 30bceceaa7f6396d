#pragma once

/**
 * @brief Xlib's answer to a broken display connection is exit(), from whichever thread made the call
 * (the renderer's, in the middle of a frame): the process would end there, without the quit that saves
 * the recording, while other threads still run. Watched by this, the Xlib connection @p display (a
 * Display *) calls @p onLoss instead: at once when the main thread noticed, otherwise queued to the
 * main thread, the thread that noticed then waiting for the process to end (it must not go back into
 * the library with a dead connection). @p onLoss ends the process itself. Xlib's process-wide
 * handler of broken connections is replaced by one that leaves the decision to each connection's own.
 */
namespace DisplayLoss {
void watch(void *display, void (*onLoss)());
} // namespace DisplayLoss
