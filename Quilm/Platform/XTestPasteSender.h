#pragma once

#include "PasteSender.h"

/** @brief Ctrl+V through the XTest extension, on a display connection of its own per paste. */
class XTestPasteSender : public PasteSender
{
public:
    [[nodiscard]] Result<void> sendPaste() override;
};
