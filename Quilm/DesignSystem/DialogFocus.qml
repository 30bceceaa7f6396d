import QtQuick
import QtQuick.Controls

// Where the keyboard goes around a dialog that asks something: once the dialog is open, to its
// safe button (the one that changes nothing), so Return never does harm; once it is closed without
// its action (Escape, the safe button), back to what had the keyboard when it opened, with the
// focus ring again if that showed one. The dialog calls remember() as it is about to show,
// focusSafeButton() once it is open and giveBack() when it closed without acting.
QtObject {
    id: root

    /** The button that closes the dialog without acting ("Cancel", "OK"). */
    required property Item safeButton

    property Item _opener: null
    property bool _openerShowedRing: false

    function remember(): void {
        const item = root.safeButton.Window.activeFocusItem
        // An item of a popup (the menu that opened the dialog, closing now) is gone by the time the
        // dialog closes: the window's own focus then stays as the popups leave it.
        root._opener = item && !root.inPopup(item) ? item : null
        root._openerShowedRing = item !== null && item.visualFocus === true
    }

    function focusSafeButton(): void {
        // The dialog hands its focus back to the control that had it the last time it was open,
        // as opened by a popup and so without the ring: taken from it first, it comes back as
        // from the keyboard.
        if (root.safeButton.activeFocus && root.safeButton.visualFocus !== true)
            root.safeButton.focus = false
        root.safeButton.forceActiveFocus(Qt.TabFocusReason)
    }

    function giveBack(): void {
        const opener = root._opener
        root._opener = null
        if (opener && opener.visible && opener.enabled)
            opener.forceActiveFocus(root._openerShowedRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    function inPopup(item: Item): bool {
        const overlay = root.safeButton.Overlay.overlay
        for (let inside = item; inside; inside = inside.parent) {
            if (inside === overlay)
                return true
        }
        return false
    }
}
