#pragma once

class QuickDictationManager;

/** @brief Where the dictation session shows its progress: the floating bubble. */
class DictationBubblePresenting
{
public:
    virtual ~DictationBubblePresenting() = default;
    /** @brief Shows the bubble for @p manager (again: keeps the window, follows the manager). */
    virtual void show(QuickDictationManager *manager) = 0;
    /** @brief Removes the bubble; harmless when none is shown. */
    virtual void dismiss() = 0;
};
