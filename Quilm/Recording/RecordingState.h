#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <variant>

/**
 * @brief One meeting recording as the state machine and its views see it.
 *
 * `elapsedTime` counts recording time only (pauses excluded); `pausedAt` is set while paused.
 */
struct RecordingSession
{
    QUuid id = QUuid::createUuid();
    QDateTime startTime = QDateTime::currentDateTimeUtc();
    double elapsedTime = 0;
    std::optional<QDateTime> pausedAt;
    QString transcription;

    [[nodiscard]] QString formattedTime() const;
    friend bool operator==(const RecordingSession &, const RecordingSession &) = default;
};

/**
 * @brief The state of the one recording that can exist at a time.
 *
 * `recording`, `paused`, `saving` and `saved` carry the session; `error` carries the user's message.
 */
class RecordingState
{
public:
    enum class Kind { recording, paused, saving, saved, error, loading, idle };

    RecordingState() = default;
    static RecordingState recording(const RecordingSession &s) { return {Kind::recording, s}; }
    static RecordingState paused(const RecordingSession &s) { return {Kind::paused, s}; }
    static RecordingState saving(const RecordingSession &s) { return {Kind::saving, s}; }
    static RecordingState saved(const RecordingSession &s) { return {Kind::saved, s}; }
    static RecordingState error(const QString &message);
    static RecordingState loading() { return RecordingState(Kind::loading); }
    static RecordingState idle() { return {}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool canPause() const { return m_kind == Kind::recording; }
    [[nodiscard]] bool canResume() const { return m_kind == Kind::paused; }
    [[nodiscard]] bool canSave() const { return m_kind == Kind::paused; }
    [[nodiscard]] bool isActive() const { return m_kind == Kind::recording || m_kind == Kind::paused; }
    [[nodiscard]] bool canDiscard() const { return isActive(); }
    /** @brief The session of recording, paused, saving and saved; nullopt otherwise. */
    [[nodiscard]] std::optional<RecordingSession> session() const { return m_session; }
    /** @brief The message of the error state; empty otherwise. */
    [[nodiscard]] QString errorMessage() const { return m_message; }
    /** @brief The state for log lines: "recording(<session id>)", "error(<message>)", "idle". */
    [[nodiscard]] QString description() const;

    friend bool operator==(const RecordingState &, const RecordingState &) = default;

private:
    explicit RecordingState(Kind kind) : m_kind(kind) {}
    RecordingState(Kind kind, const RecordingSession &session) : m_kind(kind), m_session(session) {}

    Kind m_kind = Kind::idle;
    std::optional<RecordingSession> m_session;
    QString m_message;
};

enum class RecordingAction { start, pause, resume, save, discard, reset };

enum class RecordingStatusColor { neutral, loading, recording, paused, processing, success, error };

namespace RecordingFormat {
/** @brief "mm:ss" below an hour, "h:mm:ss" from an hour on; fractions of a second are dropped. */
[[nodiscard]] QString formatTime(double seconds);
/** @brief Words of saved bubble texts: pieces between space characters, empty pieces ignored. */
[[nodiscard]] qsizetype wordCount(const QStringList &bubbleTexts);
[[nodiscard]] RecordingStatusColor statusColor(const RecordingState &state);
} // namespace RecordingFormat
