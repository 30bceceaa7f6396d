import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu in the frame every popup of the window has, its entries inside the frame's line and
// rounded corners. It opens with the keyboard on its first entry that can be chosen, so Return,
// the arrow keys and Tab go on from there.
Menu {
    id: root

    padding: Theme.spacingXS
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
