/*
 * Turns the level of each block into a turn between the two streams and calls the pause and resume
 * hooks when the turn changes. A block first updates its stream's level and history; above
 * speechThreshold it also stamps the activity time and asks for the turn. The microphone can take
 * the turn from either other state, the system audio only from Silence. The way back to Silence is
 * tested on quiet microphone blocks, so it needs that stream to keep delivering.
 */
#include "ConversationFlowController.h"

#include "AudioLevelCalculator.h"

ConversationFlowController::ConversationFlowController(QObject *parent)
    : QObject(parent)
    , m_stateChangeTime(QDateTime::currentDateTime())
{
    updateState(SpeechState::Silence);
}

void ConversationFlowController::processUserAudioLevel(const AudioBuffer &buffer)
{
    const float rms = AudioLevelCalculator::calculateRMS(buffer.data);
    if (rms != m_userActivityLevel) {
        m_userActivityLevel = rms;
        Q_EMIT userActivityLevelChanged();
    }
    // Every block counts here, even one whose level did not change.
    appendLevel(m_recentUserLevels, rms);
    // The comparison is strict, so a level equal to the threshold counts as quiet.
    if (rms > speechThreshold) {
        m_lastUserActivity = QDateTime::currentDateTime();
        handleUserSpeaking();
    } else {
        checkForSilence();
    }
}

void ConversationFlowController::processSystemAudioLevel(const AudioBuffer &buffer)
{
    const float rms = AudioLevelCalculator::calculateRMS(buffer.data);
    if (rms != m_systemActivityLevel) {
        m_systemActivityLevel = rms;
        Q_EMIT systemActivityLevelChanged();
    }
    appendLevel(m_recentSystemLevels, rms);
    // A quiet system-audio block never ends a turn: only the microphone side tests for silence.
    if (rms > speechThreshold) {
        // Stamped even while the user has the floor, so continuing system audio also holds off the
        // return to Silence in checkForSilence().
        m_lastSystemActivity = QDateTime::currentDateTime();
        handleSystemSpeaking();
    }
}

float ConversationFlowController::getAverageLevel(AudioSource source) const
{
    const QVector<float> &levels = source == AudioSource::Microphone ? m_recentUserLevels : m_recentSystemLevels;
    if (levels.isEmpty())
        return 0.0f;
    float sum = 0.0f;
    for (float level : levels)
        sum += level;
    return sum / static_cast<float>(levels.size());
}

void ConversationFlowController::reset()
{
    // setCurrentState() emits the signal but leaves m_stateChangeTime as it was.
    setCurrentState(SpeechState::Silence);
    if (m_userActivityLevel != 0.0f) {
        m_userActivityLevel = 0.0f;
        Q_EMIT userActivityLevelChanged();
    }
    if (m_systemActivityLevel != 0.0f) {
        m_systemActivityLevel = 0.0f;
        Q_EMIT systemActivityLevelChanged();
    }
    m_recentUserLevels.clear();
    m_recentSystemLevels.clear();
    m_lastUserActivity.reset();
    m_lastSystemActivity.reset();
}

void ConversationFlowController::updateState(SpeechState state)
{
    if (state == m_currentState)
        return;
    setCurrentState(state);
    // Set after currentStateChanged is emitted: a directly connected slot still reads the old
    // time, while onStateChange reads the new one.
    m_stateChangeTime = QDateTime::currentDateTime();
    if (onStateChange)
        onStateChange(state);
}

void ConversationFlowController::setCurrentState(SpeechState state)
{
    if (state == m_currentState)
        return;
    m_currentState = state;
    Q_EMIT currentStateChanged();
}

void ConversationFlowController::handleUserSpeaking()
{
    // The hooks run on entry to the state only, not for each loud block.
    if (m_currentState == SpeechState::UserSpeaking)
        return;
    updateState(SpeechState::UserSpeaking);
    if (onShouldPauseTranscription)
        onShouldPauseTranscription(AudioSource::Speaker);
    if (onShouldResumeTranscription)
        onShouldResumeTranscription(AudioSource::Microphone);
}

void ConversationFlowController::handleSystemSpeaking()
{
    // The user keeps the floor while talking; the other side only takes it from silence.
    if (m_currentState != SpeechState::Silence)
        return;
    updateState(SpeechState::SystemSpeaking);
    if (onShouldResumeTranscription)
        onShouldResumeTranscription(AudioSource::Speaker);
    if (onShouldPauseTranscription)
        onShouldPauseTranscription(AudioSource::Microphone);
}

void ConversationFlowController::checkForSilence()
{
    const QDateTime now = QDateTime::currentDateTime();
    const auto inactive = [&now](const std::optional<QDateTime> &last) {
        // A stream never heard counts as inactive. Otherwise the gap must exceed 500 ms: 500 is
        // still active, 501 is not.
        return !last || last->msecsTo(now) > static_cast<qint64>(silenceDuration * 1000.0);
    };
    if (!inactive(m_lastUserActivity) || !inactive(m_lastSystemActivity) || m_currentState == SpeechState::Silence)
        return;
    updateState(SpeechState::Silence);
    // Either stream may have been paused by the turn that ended, so both are resumed.
    if (onShouldResumeTranscription) {
        onShouldResumeTranscription(AudioSource::Microphone);
        onShouldResumeTranscription(AudioSource::Speaker);
    }
}

void ConversationFlowController::appendLevel(QVector<float> &history, float level)
{
    history.append(level);
    // One removal is enough because each call adds one level: the eleventh pushes out the oldest.
    if (history.size() > levelHistorySize)
        history.removeFirst();
}
