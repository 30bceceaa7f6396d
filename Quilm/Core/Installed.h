#pragma once

#include <atomic>

/**
 * @brief The implementation of an interface that a lower subsystem declares and a higher one
 * provides (a calendar source for the control panel, a title generator for the save pipeline).
 *
 * The application's composition root installs every implementation once at start-up; the lower
 * subsystem reads it where it needs it and degrades as its design says when none is installed.
 * Tests install fakes and remove them (nullptr) in their clean-up. The installer keeps ownership.
 */
template<typename Interface>
class Installed
{
public:
    /** @brief The installed implementation, or nullptr. Safe from any thread. */
    [[nodiscard]] static Interface *get() { return slot().load(std::memory_order_acquire); }

    /** @brief Installs @p implementation; nullptr removes it. */
    static void set(Interface *implementation) { slot().store(implementation, std::memory_order_release); }

private:
    static std::atomic<Interface *> &slot()
    {
        static std::atomic<Interface *> installed{nullptr};
        return installed;
    }
};
