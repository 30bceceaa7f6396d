import QtQuick
import Quilm.DesignSystem

// Keeps the control that has the keyboard focus in view: when the focus moves to an item inside
// the flickable's content (a ScrollView's, a list's), the flickable scrolls just enough that the
// item and its focus ring lie wholly inside it, up or down, left or right. Controls in popups and
// outside the flickable are left alone.
// (The functions carry no type annotations: Qt 6.4's compiler to C++ gets them wrong, the
// interpreter does not.)
QtObject {
    id: root

    /** The view that scrolls: a Flickable, a ListView, or a ScrollView's contentItem. */
    property Flickable flickable: null
    /** Room kept around the item, so its focus ring shows too. */
    property real margin: Theme.spacingS + Theme.focusRingWidth
    property bool enabled: true

    /** The view scrolled to show @p item. */
    signal revealed(Item item)

    /** Scrolls just enough that @p item lies wholly in view; true when the view moved. */
    function reveal(item) {
        const flick = root.flickable
        if (!flick || !item || !root.inside(item))
            return false
        const at = item.mapToItem(flick.contentItem, 0, 0)
        const beforeX = flick.contentX
        const beforeY = flick.contentY
        root.flickable.contentY = root.placed(flick.contentY, flick.height, flick.originY, flick.contentHeight,
                                     at.y - root.margin, at.y + item.height + root.margin)
        root.flickable.contentX = root.placed(flick.contentX, flick.width, flick.originX, flick.contentWidth,
                                     at.x - root.margin, at.x + item.width + root.margin)
        const moved = flick.contentX !== beforeX || flick.contentY !== beforeY
        if (moved)
            root.revealed(item)
        return moved
    }

    /** The scroll position along one axis that shows [start, end], moving as little as it can. */
    function placed(position, size, origin, extent, start, end) {
        const last = Math.max(origin, origin + extent - size)
        if (start < position)
            return Math.max(origin, Math.min(start, last))
        if (end > position + size)
            return Math.max(origin, Math.min(end - size, last))
        return position
    }

    function inside(item) {
        for (let above = item.parent; above; above = above.parent) {
            if (above === root.flickable.contentItem)
                return true
        }
        return false
    }

    property Connections watcher: Connections {
        target: root.enabled && root.flickable ? root.flickable.Window.window : null
        function onActiveFocusItemChanged(): void {
            const window = root.flickable.Window.window
            if (window && root.flickable.visible)
                root.reveal(window.activeFocusItem)
        }
    }
}
