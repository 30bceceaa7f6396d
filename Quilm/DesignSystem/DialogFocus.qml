import QtQuick
import QtQuick.Controls

// Where the keyboard goes when a dialog that asks something opens: to its safe button (the one
// that changes nothing), with the focus ring, so Return never does harm. The dialog calls
// focusSafeButton() once it is open. Closed, the popup gives the keyboard back to what had it.
QtObject {
    id: root

    /** The button that closes the dialog without acting ("Cancel", "OK"). */
    required property Item safeButton

    function focusSafeButton(): void {
        // The dialog hands its focus back to the control that had it the last time it was open,
        // as opened by a popup and so without the ring: taken from it first, it comes back as
        // from the keyboard.
        if (root.safeButton.activeFocus && root.safeButton.visualFocus !== true)
            root.safeButton.focus = false
        root.safeButton.forceActiveFocus(Qt.TabFocusReason)
    }
}
