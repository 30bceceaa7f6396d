#pragma once

#include <QString>

/**
 * @brief What this desktop session allows for a global push-to-talk key and for typing into other
 * applications, decided from the session type and the desktop portal's interfaces.
 *
 * On X11 the key is watched with XInput2 and the paste is sent with XTest. In a Wayland session
 * X11 clients (XWayland) only see keys while one of their own windows has focus, so the X11 way
 * would silently miss the key in every Wayland application: there the key needs the portal's
 * GlobalShortcuts interface, and the paste its RemoteDesktop interface.
 */
class DesktopSession
{
public:
    enum class SessionType { X11, WaylandWithXWayland, WaylandOnly, None };
    enum class Trigger { X11KeyWatcher, PortalShortcut, Unavailable };
    enum class Paste { XTest, PortalKeyboard, ClipboardOnly };

    /** @brief What the session offers; read from the environment and the session bus. */
    struct Facts
    {
        SessionType session = SessionType::None;
        bool portalGlobalShortcuts = false;
        bool portalRemoteDesktop = false;
    };

    /** @brief How dictation runs here, and why not when it cannot. */
    struct Decision
    {
        Trigger trigger = Trigger::Unavailable;
        Paste paste = Paste::ClipboardOnly;
        /** @brief A fixed English sentence: why the key cannot be watched and the way out; empty when it can. */
        QString reason;
    };

    DesktopSession() = delete;

    /** @brief The session type from XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY. */
    [[nodiscard]] static SessionType sessionTypeFromEnvironment();
    /**
     * @brief Asks the desktop portal on the session bus (service @p service) which interfaces it
     * offers; both false when there is no portal. Blocks for at most @p timeoutMs.
     */
    static void queryPortal(Facts &facts, const QString &service = QStringLiteral("org.freedesktop.portal.Desktop"),
                            int timeoutMs = 2000);
    /** @brief The facts of this session: the environment, and the portal for a Wayland session. */
    [[nodiscard]] static Facts currentFacts();
    /** @brief The decision table. */
    [[nodiscard]] static Decision decide(const Facts &facts);
};
