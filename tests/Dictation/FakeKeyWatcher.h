#pragma once

#include "GlobalKeyWatcher.h"

/** @brief A key watcher the test presses and releases; remembers the key it was asked to watch. */
class FakeKeyWatcher : public GlobalKeyWatcher
{
    Q_OBJECT

public:
    using GlobalKeyWatcher::GlobalKeyWatcher;

    void start(int keycode) override
    {
        m_keycode = keycode;
        ++starts;
    }
    void stop() override { m_keycode = 0; }
    [[nodiscard]] bool isWatching() const override { return m_keycode != 0; }
    [[nodiscard]] int keycode() const { return m_keycode; }

    void press() { emit pressed(); }
    void release() { emit released(); }
    void chord() { emit chorded(); }
    void fail() { emit failed(QStringLiteral("gone")); }

    int starts = 0;

private:
    int m_keycode = 0;
};
