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

    // The keyboard never stays with a control gone from sight (a button its own press hid, a
    // popup giving the focus back to one hidden meanwhile): once the change is over, and unless
    // something else took the focus meanwhile, it goes on to the next control shown, as Tab would,
    // with the ring when the keyboard had brought it there.
    onActiveFocusItemChanged: root.keepKeyboardInSight()
    Connections {
        target: root.activeFocusItem
        function onVisibleChanged(): void { root.keepKeyboardInSight() }
    }

    function keepKeyboardInSight(): void {
        if (root.activeFocusItem && !root.activeFocusItem.visible)
            Qt.callLater(root.moveKeyboardOn)
    }

    function moveKeyboardOn(): void {
        const gone = root.activeFocusItem
        if (!gone || gone.visible)
            return
        const next = gone.nextItemInFocusChain(true)
        if (next && next !== gone && next.visible)
            next.forceActiveFocus(gone["visualFocus"] === true ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
}
