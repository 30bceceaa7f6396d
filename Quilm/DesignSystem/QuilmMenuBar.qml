import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The window's menu bar: a strip of the secondary background, 28 px tall with a line under it, its
// menus' titles the design system's (QuilmMenuBarItem).
MenuBar {
    id: root

    /** The strip's height; the titles fit inside it. */
    readonly property int barHeight: 28

    delegate: QuilmMenuBarItem {
        objectName: "menuBarItem"
        // barHeight (a delegate is made outside the bar's scope)
        height: 28
    }

    background: Rectangle {
        implicitHeight: root.barHeight
        color: Theme.quilmSecondaryBackground
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.quilmSeparator
        }
    }
}
