pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// A borderless icon button. The whole 32 x 32 square takes clicks, not only the symbol's ink.
AbstractButton {
    id: root

    /** The symbol's name, one of the bundled icons ("gearshape"). */
    property string systemName
    property color color

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    Accessible.name: systemName

    contentItem: Item {
        IconImage {
            anchors.centerIn: parent
            source: root.systemName ? Theme.iconSource(root.systemName) : ""
            sourceSize.width: 16
            sourceSize.height: 16
            color: root.color
        }
    }
}
