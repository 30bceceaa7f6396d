/*
 * Pastes into whatever application has the focus by having the desktop portal inject Ctrl+V.
 * Opening a session is a chain of three portal requests, CreateSession, SelectDevices and Start,
 * where each handler checks the answer and issues the next request, and a failure at any step ends
 * the chain in opened(). Pastes that arrive during the chain queue in m_waiting and are answered
 * together when it ends. m_state decides what a new paste does: send at once, queue, start the
 * chain, or get the stored refusal back.
 */
#include "PortalPasteSender.h"

#include "AppLogger.h"
#include "PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

namespace {

const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// A bit in the portal's device mask, sent as "types" and tested against "devices" in the answer.
// It is a uint because the QVariant's type decides the D-Bus type on the wire.
constexpr uint keyboardDevice = 1;
constexpr int keysymControlL = 0xffe3;
constexpr int keysymV = 0x0076;

Error unavailable(const char *code, const char *message)
{
    return Error {Error::Kind::Unavailable, QString::fromLatin1(code), QString::fromLatin1(message)};
}

} // namespace

PortalPasteSender::PortalPasteSender(const QString &service, QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
    , m_service(service)
{
}

PortalPasteSender::~PortalPasteSender()
{
    // Pastes still waiting are dropped without an answer, so no callback runs into a caller that
    // is being torn down too.
    m_waiting.clear();
    if (m_request)
        m_request->disconnect(this);
    forgetSession(true);
}

Result<void> PortalPasteSender::sendPaste()
{
    if (m_state != State::Open)
        return unavailable("paste.portalNotOpen", "The desktop has not given Quilm its keyboard yet.");
    // Sends one key event and waits up to 2000 ms for the reply, so the next key goes out only
    // after the portal has answered for this one.
    const auto key = [this](int keysym, uint state) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, QString::fromLatin1(PortalRequest::portalPath), remoteDesktop,
                                                           QStringLiteral("NotifyKeyboardKeysym"));
        call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << keysym << state;
        return m_bus.call(call, QDBus::Block, 2000);
    };
    // State 1 is down and 0 is up: Control down, V down, V up, Control up. V has to go down and up
    // inside the Control pair to be read as Ctrl+V.
    const std::pair<int, uint> keys[] = {{keysymControlL, 1}, {keysymV, 1}, {keysymV, 0}, {keysymControlL, 0}};
    for (const auto &[keysym, state] : keys) {
        const QDBusMessage reply = key(keysym, state);
        if (reply.type() == QDBusMessage::ReplyMessage)
            continue;
        qCWarning(AppLogger::general).noquote() << "PortalPasteSender: Key not sent:" << reply.errorMessage();
        // A key left down would change whatever the user types next.
        key(keysymV, 0);
        // Control goes down first, so it may be held even when the very next key was refused. The
        // replies to both releases are ignored, since the paste is reported as failed either way.
        key(keysymControlL, 0);
        return unavailable("paste.notSent", "The desktop refused the paste keystroke.");
    }
    return {};
}

// The callback may run before this returns: it does when the session is open, when it was refused,
// and when there is no session bus. Otherwise it runs once the opening chain has ended.
void PortalPasteSender::sendPasteWhenReady(std::function<void(Result<void>)> done)
{
    switch (m_state) {
    case State::Open:
        done(sendPaste());
        return;
    case State::Refused:
        done(m_refusal);
        return;
    case State::Opening:
        m_waiting.push_back(std::move(done));
        return;
    case State::Closed:
        break;
    }
    m_waiting.push_back(std::move(done));
    // Queued and marked Opening before anything can fail, because opened() answers from m_waiting,
    // and a second paste during the prompt must join the queue instead of creating another
    // session.
    m_state = State::Opening;
    if (!m_bus.isConnected()) {
        opened(unavailable("paste.portalUnavailable", "The session bus is not available to reach the desktop's keyboard."), State::Closed);
        return;
    }
    request(QStringLiteral("CreateSession"),
            {QVariantMap {{QStringLiteral("session_handle_token"), PortalRequest::newToken(QStringLiteral("paste"))}}},
            &PortalPasteSender::sessionCreated);
}

void PortalPasteSender::request(const QString &method, QVariantList arguments,
                                void (PortalPasteSender::*next)(uint, const QVariantMap &, const QString &))
{
    // The previous request is usually the sender of the signal being handled, so it is deleted
    // later rather than at once.
    if (m_request) {
        m_request->disconnect(this);
        m_request->deleteLater();
    }
    m_request = new PortalRequest(m_bus, m_service, remoteDesktop, method, std::move(arguments), this);
    // The answer comes through the event loop, so connecting after the constructor has made the
    // call misses nothing.
    connect(m_request, &PortalRequest::finished, this, next);
}

void PortalPasteSender::sessionCreated(uint response, const QVariantMap &results, const QString &error)
{
    // An empty handle stands for every failure here: a bus error, a response other than Success,
    // or a Success without a handle.
    m_session = error.isEmpty() && response == PortalRequest::Success ? portalSessionHandle(results) : QString();
    if (m_session.isEmpty()) {
        if (!error.isEmpty())
            qCWarning(AppLogger::general).noquote() << "PortalPasteSender: CreateSession failed:" << error;
        opened(unavailable("paste.portalUnavailable", "The desktop's remote keyboard portal does not answer."), State::Closed);
        return;
    }
    // Subscribed as soon as the path is known, so a session the desktop closes between here and
    // the end of Start is noticed as well.
    m_bus.connect(m_service, m_session, portalSessionInterface, QStringLiteral("Closed"), this, SLOT(handleClosed(QVariantMap)));
    request(QStringLiteral("SelectDevices"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap {{QStringLiteral("types"), keyboardDevice}}},
            &PortalPasteSender::devicesSelected);
}

void PortalPasteSender::devicesSelected(uint response, const QVariantMap &, const QString &error)
{
    if (!error.isEmpty() || response != PortalRequest::Success) {
        if (!error.isEmpty())
            qCWarning(AppLogger::general).noquote() << "PortalPasteSender: SelectDevices failed:" << error;
        // Ending in Closed rather than Refused lets the next paste try the whole chain again.
        opened(unavailable("paste.portalUnavailable", "The desktop's remote keyboard portal does not offer a keyboard."), State::Closed);
        return;
    }
    request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_session)), QString(), QVariantMap()}, &PortalPasteSender::started);
}

void PortalPasteSender::started(uint response, const QVariantMap &results, const QString &error)
{
    if (!error.isEmpty()) {
        qCWarning(AppLogger::general).noquote() << "PortalPasteSender: Start failed:" << error;
        opened(unavailable("paste.portalUnavailable", "The desktop's remote keyboard portal does not answer."), State::Closed);
        return;
    }
    // Refused once, not asked again in this run: every dictation would raise the prompt anew.
    if (response != PortalRequest::Success) {
        opened(unavailable("paste.portalRefused", "The desktop did not allow Quilm to type into other applications."), State::Refused);
        return;
    }
    // The user may grant the session without the keyboard. A mask of 2 gives 2 & 1 = 0 and is
    // refused, 3 gives 1 and passes; an answer without "devices" counts as granted.
    if (results.contains(QStringLiteral("devices")) && !(results.value(QStringLiteral("devices")).toUInt() & keyboardDevice)) {
        opened(unavailable("paste.portalRefused", "The desktop did not allow Quilm to use the keyboard."), State::Refused);
        return;
    }
    opened(std::nullopt, State::Open);
}

void PortalPasteSender::opened(const std::optional<Error> &error, State state)
{
    if (m_request) {
        m_request->disconnect(this);
        m_request->deleteLater();
        m_request = nullptr;
    }
    if (error) {
        qCWarning(AppLogger::general).noquote() << "PortalPasteSender:" << error->message;
        // Must run while m_session is still set, so that a half-opened session is closed at the
        // portal. After handleClosed() it is already empty and this does nothing.
        forgetSession(true);
        m_refusal = *error;
    }
    // Set before the callbacks run, since sendPaste() refuses to work in a state other than Open.
    m_state = state;
    std::vector<std::function<void(Result<void>)>> waiting;
    // Swapped out first because a callback may call sendPasteWhenReady() again, which could push
    // into m_waiting during the loop. Each waiting paste sends its own keystroke: three queued
    // pastes give three Ctrl+V.
    waiting.swap(m_waiting);
    for (auto &done : waiting)
        done(error ? Result<void>(*error) : sendPaste());
}

// A close during the opening has to answer the queued pastes with an error. A close of an open
// session only resets the state, and the next paste opens a new one.
void PortalPasteSender::handleClosed(const QVariantMap &)
{
    qCInfo(AppLogger::general) << "PortalPasteSender: The desktop closed the keyboard session";
    forgetSession(false);
    if (m_state == State::Opening)
        opened(unavailable("paste.portalUnavailable", "The desktop closed the keyboard session."), State::Closed);
    else if (m_state == State::Open)
        m_state = State::Closed;
}

// An empty m_session means there is no session, so calling this twice does no harm. The argument
// is false when the desktop has already ended it, and Close would have nothing to act on.
void PortalPasteSender::forgetSession(bool close)
{
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(m_service, m_session, portalSessionInterface, QStringLiteral("Closed"), this, SLOT(handleClosed(QVariantMap)));
    if (close)
        m_bus.send(QDBusMessage::createMethodCall(m_service, m_session, portalSessionInterface, QStringLiteral("Close")));
    m_session.clear();
}
