import QtQuick
import Quilm.DesignSystem

// The ring around whatever control has the keyboard focus, drawn once for the whole window above
// its content: a control reached with Tab or the arrow keys shows it, one clicked with the mouse
// does not (the controls' own visualFocus; a row that takes Tab declares one of its own). A text
// field shows it however it got the focus, since that is where typing goes. It follows the control
// while it moves or scrolls. A control whose visible frame is larger than the part that takes the
// keyboard (a search field's box around its text line and magnifier) names that frame in
// `focusFrame`: the ring goes round the whole control. The ring stays inside the window: around a
// row as wide as the window it is drawn along the window's edges, not cut off by them.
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
    /** What the ring goes round: the target, or the frame it names. */
    readonly property Item frame: root.frameOf(root.target)

    radius: root.cornerOf(root.frame) > 0 ? root.cornerOf(root.frame) + Theme.focusRingWidth : Theme.buttonCornerRadius + 2

    // (untyped: the target is any item, some of which name a frame or round their corners)
    function frameOf(item) {
        return item && item.focusFrame instanceof Item ? item.focusFrame : item
    }
    function cornerOf(item) {
        return item && item.radius > 0 ? item.radius : 0
    }
    border.width: Theme.focusRingWidth
    border.color: Theme.quilmFocusRing
    visible: target !== null && target.visible && target.width > 0

    function place(): void {
        const frame = root.frame
        if (!frame || !root.parent)
            return
        const margin = Theme.focusRingWidth + 1
        const corner = frame.mapToItem(root.parent, 0, 0)
        const left = Math.max(0, corner.x - margin)
        const top = Math.max(0, corner.y - margin)
        root.x = left
        root.y = top
        root.width = Math.min(root.parent.width, corner.x + frame.width + margin) - left
        root.height = Math.min(root.parent.height, corner.y + frame.height + margin) - top
    }

    onFrameChanged: place()
    Connections {
        target: root.window
        // Each frame, so the ring follows a control that scrolls or animates.
        function onAfterAnimating(): void { if (root.target) root.place() }
    }
}
