pragma Singleton
import QtQuick

// Where the keyboard goes when a dialog that asks something opens: to its safe button (the one
// that changes nothing), with the focus ring, so Return never does harm. Closed, the popup gives
// the keyboard back to what had it. Nothing hands the keyboard to a destructive control (one that
// deletes, disconnects or throws away: its `destructive` is true): only the user's own Tab reaches it.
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

    /** Whether @p item deletes, disconnects or throws away. */
    function isDestructive(item): bool {
        return item !== null && item !== undefined && item.destructive === true
    }

    /**
     * Whether @p item is a control the keyboard can be handed to now: a Tab stop, shown, enabled
     * and not destructive. (From a hidden item the focus chain gives its nearest shown ancestor, a
     * layout or a loader, which is no Tab stop.)
     */
    function canTake(item): bool {
        return item !== null && item !== undefined && item.activeFocusOnTab === true && item.visible && item.enabled
               && !root.isDestructive(item)
    }

    /**
     * The first control along the Tab order from @p from (itself included when @p inclusive) that
     * can take the keyboard (canTake()); when @p within is given, only one inside it. Null when there
     * is none.
     */
    function safeControl(from: Item, inclusive: bool, within: Item): Item {
        if (!from)
            return null
        if (inclusive && root.canTake(from) && (!within || root.isInside(from, within)))
            return from
        let item = from
        let first = null
        // Once round the chain: back at where it began, or at its first stop when it began at a
        // control no longer in it (hidden).
        for (let step = 0; step < 500; ++step) {
            item = item.nextItemInFocusChain(true)
            if (!item || item === from || item === first)
                return null
            if (!first)
                first = item
            if (root.canTake(item) && (!within || root.isInside(item, within)))
                return item
        }
        return null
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
