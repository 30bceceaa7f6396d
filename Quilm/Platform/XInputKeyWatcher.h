#pragma once

#include "GlobalKeyWatcher.h"

#include <memory>

class QThread;

/**
 * @brief The X11 watcher: XInput2 raw key events of the root window, read on a thread of its own
 * with its own display connection, so no key is grabbed and the GUI thread never blocks on X.
 */
class XInputKeyWatcher : public GlobalKeyWatcher
{
    Q_OBJECT

public:
    explicit XInputKeyWatcher(QObject *parent = nullptr);
    ~XInputKeyWatcher() override;

    /** @brief How long stop() waits for the watch's thread; one still running then is left behind. */
    static constexpr int stopBoundMs = 1500;

    void start(int keycode) override;
    /** @brief Ends the watch, waiting for its thread at most stopBoundMs. */
    void stop() override;
    [[nodiscard]] bool isWatching() const override;

    /** @brief The key's name in the current keymap ("Control_R"); "Key <code>" when unknown. */
    [[nodiscard]] static QString keyName(int keycode);

private:
    class Loop;
    std::unique_ptr<Loop> m_loop;
};
