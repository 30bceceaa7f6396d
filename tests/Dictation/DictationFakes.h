#pragma once

#include "DictationBubblePresenting.h"
#include "PasteSender.h"

/** @brief Counts what the session asks of the bubble. */
class FakeBubble : public DictationBubblePresenting
{
public:
    void show(QuickDictationManager *) override
    {
        ++shows;
        shown = true;
    }
    void dismiss() override
    {
        ++dismisses;
        shown = false;
    }
    int shows = 0;
    int dismisses = 0;
    bool shown = false;
};

/** @brief A paste keystroke that succeeds or fails as the test says. */
class FakePasteSender : public PasteSender
{
public:
    Result<void> sendPaste() override
    {
        ++sent;
        if (fail)
            return Error {Error::Kind::Unavailable, QStringLiteral("paste.noDisplay"), QStringLiteral("No display")};
        return {};
    }
    bool fail = false;
    int sent = 0;
};
