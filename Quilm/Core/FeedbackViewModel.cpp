#include "FeedbackViewModel.h"

#include "AnalyticsManager.h"
#include "SettingsManager.h"

FeedbackViewModel::FeedbackViewModel(QObject *parent)
    : FeedbackViewModel(nullptr, parent)
{
}

FeedbackViewModel::FeedbackViewModel(AnalyticsManager *analytics, QObject *parent)
    : QObject(parent)
    , m_analytics(analytics ? analytics : &AnalyticsManager::shared())
{
    m_dismissTimer.setSingleShot(true);
    m_dismissTimer.setInterval(dismissDelayMs);
    connect(&m_dismissTimer, &QTimer::timeout, this, &FeedbackViewModel::dismissRequested);
}

void FeedbackViewModel::setFeedbackText(const QString &text)
{
    if (text == m_feedbackText)
        return;
    m_feedbackText = text;
    emit stateChanged();
}

bool FeedbackViewModel::canSend() const
{
    return !m_feedbackText.trimmed().isEmpty() && !m_isSubmitting && !m_showSuccess;
}

void FeedbackViewModel::submitFeedback()
{
    if (!canSend())
        return;
    m_isSubmitting = true;
    m_showFailure = false;
    emit stateChanged();

    const QVariant stored = SettingsManager::shared().value(QLatin1String(emailKey));
    const std::optional<QString> email = stored.typeId() == QMetaType::QString && !stored.toString().isEmpty()
        ? std::optional<QString>(stored.toString())
        : std::nullopt;
    const bool sent = m_analytics->captureFeedback(m_feedbackText, email);

    m_isSubmitting = false;
    m_showSuccess = sent;
    m_showFailure = !sent;
    emit stateChanged();
    if (sent)
        m_dismissTimer.start();
}

void FeedbackViewModel::cancel()
{
    m_dismissTimer.stop();
}
