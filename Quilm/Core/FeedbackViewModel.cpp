/*
 * Takes one feedback message from typed text to a sent or failed state and, after a success, asks
 * for the sheet to close once a single-shot timer runs out. submitFeedback() sets the flags that
 * canSend() reads, so a sent message blocks a second one while a failed one can be tried again.
 */
#include "FeedbackViewModel.h"

#include "AnalyticsManager.h"
#include "Installed.h"
#include "SignedInAccount.h"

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
    // Unchanged text emits nothing, so a two-way binding does not echo.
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

    // The signed-in state decides, not the stored key: a session that failed to renew still has its
    // key, and its e-mail must not travel with the feedback.
    const SignedInAccount *account = Installed<SignedInAccount>::get();
    std::optional<QString> email = account ? account->signedInEmail() : std::nullopt;
    // An empty address counts as none, so the feedback goes out without an e-mail.
    if (email && email->isEmpty())
        email.reset();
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
    // Without this, a timer started by a success could still emit dismissRequested() after the
    // sheet has closed.
    m_dismissTimer.stop();
}
