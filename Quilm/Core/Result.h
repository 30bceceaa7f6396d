#pragma once

#include <QString>
#include <utility>
#include <variant>

/**
 * @brief The failure of a fallible call: what kind of failure it is (for the caller's decision),
 * a stable code (for tests and logs) and a fixed English message (for the user and the log).
 */
struct Error
{
    enum class Kind {
        InvalidInput,  ///< the caller's or the user's input cannot be used
        NotFound,      ///< a file, model, record or program is missing
        Unavailable,   ///< a service or device is not there or not ready now; a later try may work
        Io,            ///< reading or writing a file failed
        Network,       ///< an HTTP request failed or answered with an error
        Process,       ///< a child process failed to start or ended badly
        Cancelled,     ///< the user or the caller cancelled it
        Internal,      ///< a fault of our own
    };

    Kind kind = Kind::Internal;
    QString code;
    QString message;

    friend bool operator==(const Error &, const Error &) = default;
};

/**
 * @brief The value of a fallible call, or its Error.
 * @code
 * Result<Model> loaded = loadModel(path);
 * if (!loaded) return loaded.error();
 * use(*loaded);
 * @endcode
 */
template<typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T &value() & { return std::get<0>(m_value); }
    [[nodiscard]] const T &value() const & { return std::get<0>(m_value); }
    [[nodiscard]] T &&value() && { return std::get<0>(std::move(m_value)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    /** @brief The failure; only valid when !ok(). */
    [[nodiscard]] const Error &error() const { return std::get<1>(m_value); }

private:
    std::variant<T, Error> m_value;
};

/** @brief A fallible call without a value. */
template<>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    [[nodiscard]] bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Error &error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};
