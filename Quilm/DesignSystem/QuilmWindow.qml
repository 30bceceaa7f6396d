import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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
    // popup giving the focus back to one hidden meanwhile) nor falls to nothing (a control
    // destroyed, a sheet closed that had taken it from nowhere: Qt leaves it with the screen's
    // loader, a layout, a scroll view or the window's content item, which show no ring and take
    // no key). Once the
    // change is over, and unless something else took the focus meanwhile, it goes on to the next
    // control shown, as Tab would, with the ring when the keyboard had brought it there, and never
    // to a destructive one (DialogFocus.safeControl()).
    //
    // A control that hid hands over to what follows it at that moment; one that shows up later
    // between the two (a "Try again" standing in for the "Cancel" pressed, shown once the
    // cancellation is through) takes the keyboard over from it, so where the keyboard ends up does
    // not depend on which came first. The hand-over lasts until the keyboard moves by other means,
    // or the control it came from is shown again or destroyed.

    /** The control (a Tab stop) that last had the keyboard, and whether it showed the ring. */
    property Item lastHolder: null
    property bool lastHolderRing: false
    /**
     * A control has had the keyboard: until then (a window just shown, its content item holding
     * it) it is left where it is, so the first Tab still goes to the first control and Return
     * presses nothing.
     */
    property bool keyboardHeld: false
    /** A hand-over under way: the hidden control it came from, and the control it gave the keyboard to. */
    property Item handedFrom: null
    property Item handedTo: null
    /**
     * Where the keyboard is lost while no control can take it (all of them hidden or disabled for
     * a moment, a recording being saved): it goes on once one can.
     */
    property Item stranded: null

    onActiveFocusItemChanged: {
        const item = root.activeFocusItem
        if (item !== root.handedTo) {
            root.handedFrom = null
            root.handedTo = null
        }
        if (item !== root.stranded)
            root.stranded = null
        if (item && item.visible && item.activeFocusOnTab) {
            // (a control given the keyboard back by a popup, which gives it without the ring, keeps
            // the ring it had)
            root.lastHolderRing = DialogFocus.showsRing(item) || (item === root.lastHolder && root.lastHolderRing)
            root.lastHolder = item
            root.keyboardHeld = true
        }
        root.keepKeyboardInSight()
    }
    Connections {
        target: root.activeFocusItem
        function onVisibleChanged(): void { root.keepKeyboardInSight() }
    }
    Connections {
        target: root.handedFrom
        function onVisibleChanged(): void {
            root.handedFrom = null
            root.handedTo = null
        }
    }
    Connections {
        target: (root.handedTo && root.handedFrom) || root.stranded ? root : null
        function onAfterAnimating(): void {
            if (root.stranded)
                root.moveKeyboardOn()
            else
                root.handOverAgain()
        }
    }

    /**
     * Whether @p item holds the keyboard without being anything that takes a key: a loader, a
     * layout, a scroll view (a page whose control was destroyed), the content item.
     */
    function isNothing(item: Item): bool {
        return item === root.contentItem || item instanceof Loader || item instanceof RowLayout || item instanceof ColumnLayout
               || item instanceof GridLayout || item instanceof ScrollView
    }

    function keepKeyboardInSight(): void {
        const item = root.activeFocusItem
        if (item && (!item.visible || root.isNothing(item)))
            Qt.callLater(root.moveKeyboardOnLater)
    }

    // A turn later still: what closed or was built in the change places the keyboard itself in the
    // turn after it (a popup giving it back to the button that opened it, a screen to the control
    // that opened it before), and the window takes over only where that left it lost.
    function moveKeyboardOnLater(): void {
        Qt.callLater(root.moveKeyboardOn)
    }

    function moveKeyboardOn(): void {
        const at = root.activeFocusItem
        if (!at || (at.visible && !root.isNothing(at)) || !root.keyboardHeld)
            return
        // On from the control that hid, still in its place among the others; from where the
        // keyboard fell when the last control has gone (destroyed) or lay in a popup now closed.
        const last = root.lastHolder
        const from = !at.visible ? at
                   : last && !last.visible && DialogFocus.isInside(last, root.contentItem) ? last : at
        const showRing = at.visible ? root.lastHolderRing : at["visualFocus"] === true || root.lastHolderRing
        const next = DialogFocus.safeControl(from, false, null)
        root.stranded = next ? null : at
        if (!next)
            return
        root.handedTo = next
        root.handedFrom = from.visible ? null : from
        next.forceActiveFocus(showRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    /** A control shown since between the hidden one and the one handed the keyboard takes it over. */
    function handOverAgain(): void {
        const from = root.handedFrom
        const to = root.handedTo
        if (!from || !to || root.activeFocusItem !== to)
            return
        const nearer = DialogFocus.safeControl(from, false, null)
        if (!nearer || nearer === to)
            return
        root.handedTo = nearer
        nearer.forceActiveFocus(DialogFocus.showsRing(to) ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
}
