import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu in the frame every popup of the window has, its entries inside the frame's line and
// rounded corners. It is as wide as its widest entry (a long label of another language is not cut
// short), and never narrower than the frame's own width. It opens with the keyboard on its first
// entry that can be chosen, so Return, the arrow keys and Tab go on from there.
Menu {
    id: root

    padding: Theme.spacingXS
    implicitWidth: {
        let widest = implicitBackgroundWidth + leftInset + rightInset
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry && entry.visible)
                widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
        }
        return widest
    }
    background: SheetBackground {
        implicitWidth: 200
        implicitHeight: 40
    }

    onOpened: {
        for (let i = 0; i < root.count; ++i) {
            const entry = root.itemAt(i)
            // (a separator is no entry: it cannot be highlighted)
            if (entry && entry.visible && entry.enabled && entry.highlighted !== undefined) {
                root.currentIndex = i
                return
            }
        }
    }
}
