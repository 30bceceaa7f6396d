#pragma once

#include "AudioBuffer.h"
#include "AudioSource.h"

#include <QDateTime>
#include <QObject>
#include <QVector>

#include <functional>
#include <optional>

/**
 * @brief Follows who is talking, the user (microphone) or the other side (system audio), from
 * the level of each block, and names which stream's transcription should pause or resume.
 * GUI thread only.
 */
class ConversationFlowController : public QObject
{
    Q_OBJECT
    /** @brief Who holds the floor. */
    Q_PROPERTY(SpeechState currentState READ currentState NOTIFY currentStateChanged)
    /** @brief RMS of the last microphone block. */
    Q_PROPERTY(float userActivityLevel READ userActivityLevel NOTIFY userActivityLevelChanged)
    /** @brief RMS of the last system-audio block. */
    Q_PROPERTY(float systemActivityLevel READ systemActivityLevel NOTIFY systemActivityLevelChanged)

public:
    /** @brief Who holds the floor in a conversation. */
    enum class SpeechState {
        Silence,
        UserSpeaking,
        SystemSpeaking,
    };
    Q_ENUM(SpeechState)

    explicit ConversationFlowController(QObject *parent = nullptr);

    [[nodiscard]] SpeechState currentState() const { return m_currentState; }
    [[nodiscard]] float userActivityLevel() const { return m_userActivityLevel; }
    [[nodiscard]] float systemActivityLevel() const { return m_systemActivityLevel; }
    [[nodiscard]] std::optional<QDateTime> lastUserActivity() const { return m_lastUserActivity; }
    [[nodiscard]] std::optional<QDateTime> lastSystemActivity() const { return m_lastSystemActivity; }
    [[nodiscard]] QDateTime stateChangeTime() const { return m_stateChangeTime; }
    [[nodiscard]] QVector<float> recentUserLevels() const { return m_recentUserLevels; }
    [[nodiscard]] QVector<float> recentSystemLevels() const { return m_recentSystemLevels; }

    /** @brief One microphone block. */
    void processUserAudioLevel(const AudioBuffer &buffer);
    /** @brief One system-audio block. */
    void processSystemAudioLevel(const AudioBuffer &buffer);
    /** @brief Mean of the recent levels of @p source; 0 when none was recorded. */
    [[nodiscard]] float getAverageLevel(AudioSource source) const;
    /** @brief Back to silence without telling onStateChange; levels, histories and activity times cleared. */
    void reset();

    /** @brief Told each new state. */
    std::function<void(SpeechState)> onStateChange;
    /** @brief Told which stream's transcription to pause. */
    std::function<void(AudioSource)> onShouldPauseTranscription;
    /** @brief Told which stream's transcription to resume. */
    std::function<void(AudioSource)> onShouldResumeTranscription;

    static constexpr float silenceThreshold = 0.02f;
    static constexpr float speechThreshold = 0.05f;
    static constexpr double silenceDuration = 0.5;
    static constexpr qsizetype levelHistorySize = 10;

Q_SIGNALS:
    void currentStateChanged();
    void userActivityLevelChanged();
    void systemActivityLevelChanged();

private:
    void updateState(SpeechState state);
    void handleUserSpeaking();
    void handleSystemSpeaking();
    void checkForSilence();
    void setCurrentState(SpeechState state);
    static void appendLevel(QVector<float> &history, float level);

    SpeechState m_currentState = SpeechState::Silence;
    float m_userActivityLevel = 0.0f;
    float m_systemActivityLevel = 0.0f;
    std::optional<QDateTime> m_lastUserActivity;
    std::optional<QDateTime> m_lastSystemActivity;
    QDateTime m_stateChangeTime;
    QVector<float> m_recentUserLevels;
    QVector<float> m_recentSystemLevels;
};

using SpeechState = ConversationFlowController::SpeechState;
