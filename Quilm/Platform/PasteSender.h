#pragma once

#include "Result.h"

#include <functional>

/** @brief Sends the paste keystroke to whatever window has the keyboard focus. */
class PasteSender
{
public:
    virtual ~PasteSender() = default;
    /** @brief Sends Ctrl+V; an Error when no keystroke could be sent. */
    [[nodiscard]] virtual Result<void> sendPaste() = 0;
    /**
     * @brief Sends Ctrl+V and calls @p done with the outcome on the caller's thread, possibly later:
     * a sender that needs the desktop's consent first waits for it without blocking. By default
     * the keystroke is sent at once.
     */
    virtual void sendPasteWhenReady(std::function<void(Result<void>)> done) { done(sendPaste()); }
};
