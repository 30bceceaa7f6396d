#pragma once

#include "Installed.h"

/**
 * @brief The user's work that only a quit's clean-up saves or finishes: a recording under way,
 * paused or held after a failed save, a dictation being taken down, documents being taken into the
 * library and the library's index waiting to be written.
 *
 * The code that holds such work says so for as long as it holds it (a Hold); the application
 * installs the one implementation (Installed<UnsavedWork>) and reads it from any thread. A quit
 * that the GUI thread has not taken up within a moment (a frame holds that thread) ends the
 * process from the side only while nothing is held; otherwise the GUI thread's quit saves it.
 * Without an implementation installed nothing is told.
 */
class UnsavedWork
{
public:
    enum class Kind { Recording, Dictation, Documents };
    static constexpr int kindCount = 3;

    virtual ~UnsavedWork() = default;

    /** @brief One more hold of @p kind; from any thread. Holds count: each is released once. */
    virtual void hold(Kind kind) = 0;
    /** @brief Ends one hold of @p kind; from any thread. */
    virtual void release(Kind kind) = 0;

    /**
     * @brief A hold of @p kind on the installed implementation, for the object's lifetime (the
     * implementation installed when it was made; none: nothing is held).
     */
    class Hold
    {
    public:
        explicit Hold(Kind kind)
            : m_kind(kind)
            , m_work(Installed<UnsavedWork>::get())
        {
            if (m_work)
                m_work->hold(m_kind);
        }
        ~Hold()
        {
            if (m_work)
                m_work->release(m_kind);
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        Kind m_kind;
        UnsavedWork *m_work;
    };
};
