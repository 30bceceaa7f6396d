pragma Singleton
import QtQuick

// Where the keyboard goes when a dialog that asks something opens: to its safe button (the one
// that changes nothing), with the focus ring, so Return never does harm. Closed, the popup gives
// the keyboard back to what had it.
QtObject {
    id: root

    /** Gives the keyboard to the item named @p name under @p container (the dialog's footer). */
    function focusSafeButton(container: Item, name: string): void {
        const button = root.find(container, name)
        if (button)
            root.focusWithRing(button)
    }

    /** Gives the keyboard to @p item as Tab would, so it shows the focus ring. */
    function focusWithRing(item: Item): void {
        // A popup hands its focus back to the control that had it the last time it was open (or
        // before it opened), as a popup's focus and so without the ring: taken from it first, it
        // comes back as from the keyboard.
        if (item.activeFocus && !root.showsRing(item))
            item.focus = false
        item.forceActiveFocus(Qt.TabFocusReason)
    }

    /** Whether @p item is @p ancestor or lies inside it. */
    function isInside(item: Item, ancestor: Item): bool {
        for (let inside = item; inside; inside = inside.parent) {
            if (inside === ancestor)
                return true
        }
        return false
    }

    function showsRing(item): bool {
        return item.visualFocus === true
    }

    function find(item: Item, name: string): Item {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
}
