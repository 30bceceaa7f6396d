import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// A menu in the frame every popup of the window has.
Menu {
    background: SheetBackground {
        implicitWidth: 200
        implicitHeight: 40
    }
}
