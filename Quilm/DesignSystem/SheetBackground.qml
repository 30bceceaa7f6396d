import QtQuick
import Quilm.DesignSystem

// The one frame of everything that opens above the window (sheets, dialogs, popovers, menus and
// pickers' lists): the sheet radius and a one-pixel separator line around the window's background.
Rectangle {
    objectName: "sheetBackground"
    radius: Theme.sheetRadius
    color: Theme.quilmBackground
    border.width: Theme.sheetBorderWidth
    border.color: Theme.quilmSeparator
}
