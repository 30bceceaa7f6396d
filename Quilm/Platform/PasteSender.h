#pragma once

#include "Result.h"

/** @brief Sends the paste keystroke to whatever window has the keyboard focus. */
class PasteSender
{
public:
    virtual ~PasteSender() = default;
    /** @brief Sends Ctrl+V; an Error when no keystroke could be sent. */
    [[nodiscard]] virtual Result<void> sendPaste() = 0;
};
