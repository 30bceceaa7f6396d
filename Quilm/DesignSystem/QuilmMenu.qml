import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu in the frame every popup of the window has, its entries inside the frame's line and
// rounded corners.
Menu {
    padding: Theme.spacingXS
    background: SheetBackground {
        implicitWidth: 200
        implicitHeight: 40
    }
}
