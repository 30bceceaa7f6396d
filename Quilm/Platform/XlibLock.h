#pragma once

#include <mutex>

/**
 * @brief The one lock of every Xlib connection Quilm opens itself (the input probe, the paste
 * sender, the key watcher and its key names): Xlib's extension tables (libXext's per-display
 * lists, libXi's and libXtst's) are process-wide and are corrupted by connections opened, queried
 * or closed on two threads at once, even after XInitThreads(). Held for each open-query-close and
 * for each batch of events read, never while waiting for the server.
 */
namespace XlibLock {
[[nodiscard]] std::mutex &mutex();
} // namespace XlibLock
