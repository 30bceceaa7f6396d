import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The application's window: its palette is the design system's, so every control, popup, dialog,
// menu and the menu bar inside it draws with the tokens, whatever the desktop's colour scheme.
// The roles follow what the Basic style draws with them: "button" fills, "dark" frames popups and
// fills highlighted buttons (under "brightText"), "light" and "midlight" mark hovered and pressed
// rows (under "highlightedText" and "windowText"), "mid" draws scroll handles and field borders,
// "highlight" the keyboard focus.
ApplicationWindow {
    id: root

    color: Theme.quilmBackground

    palette {
        window: Theme.quilmBackground
        windowText: Theme.quilmPrimaryText
        base: Theme.quilmSecondaryBackground
        alternateBase: Theme.quilmCard
        text: Theme.quilmPrimaryText
        placeholderText: Theme.quilmTertiaryText
        button: Theme.quilmRaised
        buttonText: Theme.quilmPrimaryText
        brightText: "#ffffff"
        highlight: Theme.quilmAccent
        highlightedText: "#ffffff"
        link: Theme.quilmAccent
        linkVisited: Theme.quilmAccent
        toolTipBase: Theme.quilmRaised
        toolTipText: Theme.quilmPrimaryText
        light: Qt.lighter(Theme.quilmRaised, 1.25)
        midlight: Theme.quilmRaised
        mid: Qt.lighter(Theme.quilmSeparator, 1.2)
        dark: Theme.quilmSeparator
        shadow: "#000000"

        disabled {
            windowText: Theme.quilmTertiaryText
            text: Theme.quilmTertiaryText
            buttonText: Theme.quilmTertiaryText
            button: Theme.quilmCard
            brightText: Theme.quilmTertiaryText
            highlightedText: Theme.quilmTertiaryText
        }
    }

    FocusRing {
        parent: Overlay.overlay
        window: root
    }
}
