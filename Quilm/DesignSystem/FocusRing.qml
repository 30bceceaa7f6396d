import QtQuick
import Quilm.DesignSystem

// The ring around whatever control has the keyboard focus, drawn once for the whole window above
// its content: a control reached with Tab or the arrow keys shows it, one clicked with the mouse
// does not (the controls' own visualFocus; a row that takes Tab declares one of its own). A text
// field shows it however it got the focus, since that is where typing goes. It follows the control
// while it moves or scrolls.
Rectangle {
    id: root

    required property Window window
    readonly property Item target: {
        const item = root.window ? root.window.activeFocusItem : null
        if (!item)
            return null
        if (item.visualFocus === true)
            return item
        return (item instanceof TextInput || item instanceof TextEdit) && !item.readOnly ? item : null
    }

    objectName: "focusRing"
    z: 1000000
    color: "transparent"
    radius: Theme.buttonCornerRadius + 2
    border.width: Theme.focusRingWidth
    border.color: Theme.quilmFocusRing
    visible: target !== null && target.visible && target.width > 0

    function place(): void {
        if (!root.target || !root.parent)
            return
        const margin = Theme.focusRingWidth + 1
        const corner = root.target.mapToItem(root.parent, 0, 0)
        root.x = corner.x - margin
        root.y = corner.y - margin
        root.width = root.target.width + 2 * margin
        root.height = root.target.height + 2 * margin
    }

    onTargetChanged: place()
    Connections {
        target: root.window
        // Each frame, so the ring follows a control that scrolls or animates.
        function onAfterAnimating(): void { if (root.target) root.place() }
    }
}
