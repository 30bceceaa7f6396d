import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The one sheet of the window: a modal frame centred over the window that holds the keyboard
// while it is open. Tab and Shift+Tab walk only its own controls, nothing behind it takes a key,
// and Escape closes it. Its first control that takes Tab has the focus once it is open.
Popup {
    id: root

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: Theme.spacingL

    background: SheetBackground {}

    /** Gives the keyboard to the sheet's first control that takes Tab and is not destructive (or to the sheet). */
    function takeFocus(): void {
        const first = root.contentItem ? DialogFocus.safeControl(root.contentItem, false, root.contentItem) : null
        if (first && first !== root.contentItem && root.holds(first))
            first.forceActiveFocus(Qt.TabFocusReason)
        else
            root.forceActiveFocus(Qt.PopupFocusReason)
    }

    /** Whether @p item lies inside the sheet. */
    function holds(item: Item): bool {
        return DialogFocus.isInside(item, root.contentItem)
    }

    /** Whether @p item lies in a popup (this sheet, or a menu or list opened from it). */
    function inPopup(item: Item): bool {
        return DialogFocus.isInside(item, root.parent)
    }

    onOpened: root.takeFocus()

    // A screen loaded under the open sheet asks for the focus too: the sheet takes it back.
    Connections {
        target: root.contentItem ? root.contentItem.Window.window : null
        enabled: root.opened
        function onActiveFocusItemChanged(): void {
            const item = root.contentItem.Window.activeFocusItem
            if (!root.activeFocus && !(item && root.inPopup(item)))
                root.forceActiveFocus(Qt.PopupFocusReason)
        }
    }
}
