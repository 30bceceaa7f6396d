/*
 * Works out in two stages how dictation can run in this session. currentFacts() gathers the facts
 * from the environment and, under Wayland, from the portal with blocking D-Bus calls; decide()
 * then picks trigger and paste from those facts alone. Nothing is cached, so each call of
 * currentFacts() asks again.
 */
#include "DesktopSession.h"

#include "LanguageManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusArgument>

DesktopSession::SessionType DesktopSession::sessionTypeFromEnvironment()
{
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE").toLower();
    // Either sign is enough for Wayland, and DISPLAY then tells whether XWayland is there too:
    // type "wayland" with DISPLAY ":0" gives WaylandWithXWayland, while type "tty" with only
    // DISPLAY set gives X11.
    const bool wayland = type == QLatin1String("wayland") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (wayland)
        return x11 ? SessionType::WaylandWithXWayland : SessionType::WaylandOnly;
    return x11 ? SessionType::X11 : SessionType::None;
}

void DesktopSession::queryPortal(Facts &facts, const QString &service, int timeoutMs)
{
    // Cleared first, so that the early return without a session bus leaves no flags from an
    // earlier query in a reused Facts.
    facts.portalGlobalShortcuts = false;
    facts.portalRemoteDesktop = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Introspection lists the interfaces the running portal implements; the interface's own
    // "version" property is only readable when the backend supports it, which is what counts.
    const auto versionOf = [&](const char *interface) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QString::fromLatin1(interface) << QStringLiteral("version");
        const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        // An absent portal, an unknown interface and a time-out all end up as version 0, which the
        // callers below read as not offered.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0u;
        // Properties.Get wraps its result in a D-Bus variant, which has to be unpacked before the
        // number can be read.
        return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt();
    };
    facts.portalGlobalShortcuts = versionOf("org.freedesktop.portal.GlobalShortcuts") > 0;
    facts.portalRemoteDesktop = versionOf("org.freedesktop.portal.RemoteDesktop") > 0;
}

DesktopSession::Facts DesktopSession::currentFacts()
{
    Facts facts;
    facts.session = sessionTypeFromEnvironment();
    // decide() ignores the portal flags on X11, so the blocking query is spared there.
    if (facts.session == SessionType::WaylandWithXWayland || facts.session == SessionType::WaylandOnly)
        queryPortal(facts);
    return facts;
}

DesktopSession::Decision DesktopSession::decide(const Facts &facts)
{
    switch (facts.session) {
    case SessionType::X11:
        return {Trigger::X11KeyWatcher, Paste::XTest, QString()};
    case SessionType::WaylandWithXWayland:
    case SessionType::WaylandOnly:
        // The shortcut interface decides first. With it but without RemoteDesktop the key works
        // and the text stays on the clipboard; RemoteDesktop alone changes nothing.
        if (facts.portalGlobalShortcuts)
            return {Trigger::PortalShortcut, facts.portalRemoteDesktop ? Paste::PortalKeyboard : Paste::ClipboardOnly, QString()};
        return {Trigger::Unavailable, Paste::ClipboardOnly,
                LanguageManager::interfaceText(facts.session == SessionType::WaylandWithXWayland
                                                   ? QStringLiteral("dictation_unavailable_xwayland")
                                                   : QStringLiteral("dictation_unavailable_wayland"))};
    case SessionType::None:
        break;
    }
    return {Trigger::Unavailable, Paste::ClipboardOnly, LanguageManager::interfaceText(QStringLiteral("dictation_unavailable_no_session"))};
}
