/*
 * Turns a desktop-managed global shortcut into press and release signals for push-to-talk. start()
 * asks for a session, sessionCreated() subscribes to its signals and binds the shortcut, and from
 * then on the Activated and Deactivated handlers drive the edges. Failures go through fail(),
 * which tears everything down with reset() before reporting the reason. m_session ties the parts
 * together: it filters incoming signals, names the path to subscribe to, and is empty when no
 * session exists.
 */
#include "PortalShortcutWatcher.h"

#include "AppLogger.h"
#include "PortalRequest.h"
#include "XInputKeyWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace {

const QString globalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Adds the X11 advice to failures where the desktop cannot or will not provide the shortcut. The
// message for an unconfirmed prompt goes without it, because asking again can help there.
QString withWayOut(const char *what)
{
    return QString::fromLatin1(what)
        + QStringLiteral(" Log in to an X11 session (\"GNOME on Xorg\" on the login screen) to dictate with a held key.");
}

/** @brief One entry of BindShortcuts' a(sa{sv}). */
struct ShortcutEntry
{
    QString id;
    QVariantMap properties;
};

// Writes the (sa{sv}) structure, id first and then the properties. The reading operator below must
// keep the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const ShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

PortalShortcutWatcher::PortalShortcutWatcher(const QString &service, QObject *parent)
    : GlobalKeyWatcher(parent)
    , m_bus(QDBusConnection::sessionBus())
    , m_service(service)
{
    // The shortcut list travels inside a QVariant, and QtDBus can marshal it only once the types
    // are registered, so this comes before the first BindShortcuts.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
}

PortalShortcutWatcher::~PortalShortcutWatcher()
{
    reset();
}

QString PortalShortcutWatcher::preferredTrigger(int keycode)
{
    // A name such as "Control_R" is passed on as it is, while one starting with "Key " is taken as
    // a keycode without a real name and becomes an empty trigger.
    const QString name = XInputKeyWatcher::keyName(keycode);
    // Without an X display the keymap cannot be read: the desktop then lets the user choose.
    return name.startsWith(QLatin1String("Key ")) ? QString() : name;
}

void PortalShortcutWatcher::start(int keycode)
{
    // Clears an earlier session and a request still under way, so a late answer to the old start()
    // cannot reach the new one.
    reset();
    m_keycode = keycode;
    // Watching counts from the moment of asking, not from the user's confirmation; fail() takes it
    // back through reset().
    m_watching = true;
    if (!m_bus.isConnected()) {
        fail(withWayOut("The session bus is not available, so the desktop cannot be asked for a global shortcut."));
        return;
    }
    m_request = new PortalRequest(m_bus, m_service, globalShortcuts, QStringLiteral("CreateSession"),
                                  {QVariantMap {{QStringLiteral("session_handle_token"), PortalRequest::newToken(QStringLiteral("shortcuts"))}}},
                                  this);
    connect(m_request, &PortalRequest::finished, this, &PortalShortcutWatcher::sessionCreated);
}

void PortalShortcutWatcher::stop()
{
    reset();
}

void PortalShortcutWatcher::sessionCreated(uint response, const QVariantMap &results, const QString &error)
{
    if (!error.isEmpty()) {
        qCWarning(AppLogger::general).noquote() << "PortalShortcutWatcher: CreateSession failed:" << error;
        fail(withWayOut("The desktop's global shortcuts portal does not answer."));
        return;
    }
    // A refusal and a Success without a handle both leave this empty and are reported alike.
    m_session = response == PortalRequest::Success ? portalSessionHandle(results) : QString();
    if (m_session.isEmpty()) {
        fail(withWayOut("The desktop refused a global shortcuts session."));
        return;
    }
    // Needs m_session, which names the path of the Closed signal. It comes before BindShortcuts so
    // that neither a close during the prompt nor the first key press is missed.
    listenToSession(true);
    // This request is the sender of the signal being handled, so it is cut off now and deleted
    // later, and m_request is free for the next one.
    m_request->disconnect(this);
    m_request->deleteLater();

    QVariantMap properties {{QStringLiteral("description"), QStringLiteral("Hold to dictate with Quilm")}};
    // Without a usable name the property is left out altogether instead of being sent empty.
    if (const QString trigger = preferredTrigger(m_keycode); !trigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), trigger);
    const QList<ShortcutEntry> shortcuts {{QString::fromLatin1(shortcutId), properties}};
    m_request = new PortalRequest(m_bus, m_service, globalShortcuts, QStringLiteral("BindShortcuts"),
                                  {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(), QVariantMap()},
                                  this);
    connect(m_request, &PortalRequest::finished, this, &PortalShortcutWatcher::shortcutsBound);
}

void PortalShortcutWatcher::shortcutsBound(uint response, const QVariantMap &, const QString &error)
{
    if (!error.isEmpty()) {
        qCWarning(AppLogger::general).noquote() << "PortalShortcutWatcher: BindShortcuts failed:" << error;
        fail(withWayOut("The desktop's global shortcuts portal does not answer."));
        return;
    }
    // Kept apart from the other failures because the user declined at the prompt, which calls for
    // asking again rather than for another kind of session.
    if (response == PortalRequest::Cancelled) {
        fail(QStringLiteral("The push-to-talk shortcut was not confirmed at the desktop's prompt. Open the dictation "
                            "permission sheet from the settings to be asked again."));
        return;
    }
    if (response != PortalRequest::Success) {
        fail(withWayOut("The desktop ended the request for the push-to-talk shortcut."));
        return;
    }
    m_request->disconnect(this);
    m_request->deleteLater();
    // Only the request ends here. The session stays open, as the shortcut's signals belong to it.
    m_request = nullptr;
    qCInfo(AppLogger::general) << "PortalShortcutWatcher: Push-to-talk shortcut bound";
}

void PortalShortcutWatcher::handleActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    // The signal comes from the portal's common object, so session and id are both compared.
    // m_held swallows repeats: Activated twice before Deactivated gives one pressed().
    if (!m_watching || session.path() != m_session || id != QLatin1String(shortcutId) || m_held)
        return;
    // Set before the signal, so a slot that calls stop() leaves m_held false and it is not
    // overwritten afterwards.
    m_held = true;
    emit pressed();
}

void PortalShortcutWatcher::handleDeactivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    // A release without a press seen in this session is dropped, which keeps pressed() and
    // released() in strict turn.
    if (!m_watching || session.path() != m_session || id != QLatin1String(shortcutId) || !m_held)
        return;
    m_held = false;
    emit released();
}

void PortalShortcutWatcher::handleClosed(const QVariantMap &)
{
    // The desktop ended the session: it is gone already, so nothing is left to close.
    fail(withWayOut("The desktop closed the global shortcuts session."), false);
}

void PortalShortcutWatcher::fail(const QString &reason, bool closeSession)
{
    // Torn down before the signal, so a slot may call start() right away without its new session
    // being reset on return.
    reset(closeSession);
    emit failed(reason);
}

void PortalShortcutWatcher::listenToSession(bool on)
{
    const QString portal = QString::fromLatin1(PortalRequest::portalPath);
    // One helper serves both directions because a disconnect has to name the same service, path,
    // interface, signal and slot as the connect did.
    const auto hook = [&](const QString &path, const QString &interface, const QString &name, const char *slot) {
        if (on)
            m_bus.connect(m_service, path, interface, name, this, slot);
        else
            m_bus.disconnect(m_service, path, interface, name, this, slot);
    };
    hook(portal, globalShortcuts, QStringLiteral("Activated"), SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    hook(portal, globalShortcuts, QStringLiteral("Deactivated"), SLOT(handleDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // Closed is sent from the session's own path, while the two shortcut signals above come from
    // the portal's object.
    hook(m_session, portalSessionInterface, QStringLiteral("Closed"), SLOT(handleClosed(QVariantMap)));
}

void PortalShortcutWatcher::reset(bool closeSession)
{
    if (m_request) {
        // Possibly the sender of the signal being handled: it goes once that returns.
        m_request->disconnect(this);
        m_request->deleteLater();
        m_request = nullptr;
    }
    if (!m_session.isEmpty()) {
        // Has to run before m_session is cleared, since the Closed subscription is found by that
        // path.
        listenToSession(false);
        // Queued on the bus; the portal also ends the session when our connection goes.
        if (closeSession)
            m_bus.send(QDBusMessage::createMethodCall(m_service, m_session, portalSessionInterface, QStringLiteral("Close")));
        m_session.clear();
    }
    m_watching = false;
    // A key held at this moment is forgotten without released(), and a later Deactivated is
    // ignored.
    m_held = false;
}
