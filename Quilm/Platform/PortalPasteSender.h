#pragma once

#include "PasteSender.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <optional>
#include <vector>

class PortalRequest;

/**
 * @brief Ctrl+V through the desktop portal's RemoteDesktop interface, for Wayland sessions. The
 * first paste opens a remote-desktop session with the keyboard only (the desktop asks the user
 * once); the session is kept for later pastes and closed when the sender goes. GUI thread.
 */
class PortalPasteSender : public QObject, public PasteSender
{
    Q_OBJECT

public:
    explicit PortalPasteSender(const QString &service = QStringLiteral("org.freedesktop.portal.Desktop"), QObject *parent = nullptr);
    ~PortalPasteSender() override;

    /** @brief Sends the keystroke in the open session; an Error when no session is open yet. */
    [[nodiscard]] Result<void> sendPaste() override;
    /** @brief Opens the session first when needed, then sends the keystroke. */
    void sendPasteWhenReady(std::function<void(Result<void>)> done) override;

private Q_SLOTS:
    void handleClosed(const QVariantMap &details);

private:
    enum class State { Closed, Opening, Open, Refused };

    void request(const QString &method, QVariantList arguments, void (PortalPasteSender::*next)(uint, const QVariantMap &, const QString &));
    void sessionCreated(uint response, const QVariantMap &results, const QString &error);
    void devicesSelected(uint response, const QVariantMap &results, const QString &error);
    void started(uint response, const QVariantMap &results, const QString &error);
    /** @brief Ends the opening with @p error (none: the session is open) and answers every waiting paste. */
    void opened(const std::optional<Error> &error, State state);
    void forgetSession(bool close);

    QDBusConnection m_bus;
    QString m_service;
    State m_state = State::Closed;
    QString m_session;
    Error m_refusal;
    QPointer<PortalRequest> m_request;
    std::vector<std::function<void(Result<void>)>> m_waiting;
};
