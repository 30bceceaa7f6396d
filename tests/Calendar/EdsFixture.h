#pragma once

#include <string>
#include <vector>

/**
 * @brief A local Evolution Data Server calendar made for one test: created in the session's
 * registry, filled with iCalendar events, removed again.
 */
class EdsFixture
{
public:
    EdsFixture() = default;
    ~EdsFixture();
    EdsFixture(const EdsFixture &) = delete;
    EdsFixture &operator=(const EdsFixture &) = delete;

    /**
     * @brief Creates the calendar "@p name"; the error's text on failure, empty on success. With a
     * @p backend other than "local" (one not installed, say) the calendar is only registered, not
     * connected, and takes no events. A calendar given an @p owner address is that person's: the
     * events it organises are the user's own.
     */
    std::string create(const std::string &name, const std::string &backend = "local", const std::string &owner = {});
    /** @brief Adds one VEVENT (the text between BEGIN:VEVENT and END:VEVENT included). */
    std::string addEvent(const std::string &vevent);
    [[nodiscard]] std::string uid() const { return m_uid; }
    void remove();

private:
    void *m_registry = nullptr;
    void *m_source = nullptr;
    void *m_client = nullptr;
    std::string m_uid;
};
