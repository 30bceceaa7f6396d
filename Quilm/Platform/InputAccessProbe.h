#pragma once

#include <QString>

/**
 * @brief Whether this session lets Quilm watch the keyboard everywhere and type into other
 * windows: an X11 display with the XInput2 (2.2 or later) and XTest extensions.
 *
 * The probe opens its own short-lived connection to the display, so it may run on any thread.
 */
class InputAccessProbe
{
public:
    enum class Outcome {
        Available,          ///< X11 with XInput2 and XTest
        NoDisplay,          ///< no display reachable at all
        WaylandWithoutX,    ///< a Wayland session without an X server (no XWayland)
        MissingExtension,   ///< an X display without XInput2 2.2 or without XTest
    };

    struct Result
    {
        Outcome outcome = Outcome::NoDisplay;
        /** @brief A fixed English sentence saying why input access is missing; empty when available. */
        QString explanation;
        [[nodiscard]] bool available() const { return outcome == Outcome::Available; }
    };

    InputAccessProbe() = delete;

    /** @brief Probes the display named by DISPLAY (and WAYLAND_DISPLAY for the explanation). */
    [[nodiscard]] static Result probe();
};
