#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AnalyticsManager;

/**
 * @brief State of one presentation of the feedback sheet: the typed text, sending, and the
 * confirmation that closes the sheet a moment later. The message goes to the crash-reporting
 * service with the signed-in e-mail; when no feedback channel is configured the sheet says so
 * instead of confirming. One message per presentation.
 */
class FeedbackViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString feedbackText READ feedbackText WRITE setFeedbackText NOTIFY stateChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY stateChanged)
    /** @brief The message was handed to the feedback channel. */
    Q_PROPERTY(bool showSuccess READ showSuccess NOTIFY stateChanged)
    /** @brief The last send found no feedback channel; nothing was sent. */
    Q_PROPERTY(bool showFailure READ showFailure NOTIFY stateChanged)
    /** @brief Text with something visible, not sending, not yet sent. */
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY stateChanged)

public:
    static constexpr int dismissDelayMs = 1200;

    /** @brief Sends through @p analytics (the shared manager when null). */
    explicit FeedbackViewModel(QObject *parent = nullptr);
    FeedbackViewModel(AnalyticsManager *analytics, QObject *parent);

    [[nodiscard]] QString feedbackText() const { return m_feedbackText; }
    void setFeedbackText(const QString &text);
    [[nodiscard]] bool isSubmitting() const { return m_isSubmitting; }
    [[nodiscard]] bool showSuccess() const { return m_showSuccess; }
    [[nodiscard]] bool showFailure() const { return m_showFailure; }
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] bool canEdit() const { return !m_isSubmitting && !m_showSuccess; }

    /** @brief Sends the text exactly as typed; blank text does nothing. */
    Q_INVOKABLE void submitFeedback();
    /** @brief The sheet is closing: no dismissal may follow from this presentation. */
    Q_INVOKABLE void cancel();

signals:
    void stateChanged();
    /** @brief The confirmation has been shown long enough; close the sheet. */
    void dismissRequested();

private:
    AnalyticsManager *m_analytics;
    QString m_feedbackText;
    bool m_isSubmitting = false;
    bool m_showSuccess = false;
    bool m_showFailure = false;
    QTimer m_dismissTimer;
};
