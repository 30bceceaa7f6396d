import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu in the frame every popup of the window has, its entries inside the frame's line and
// rounded corners. It is as wide as its widest entry (a long label of another language is not cut
// short), and never narrower than the frame's own width.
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
}
