pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// A borderless icon button. The whole square takes clicks, not only the symbol's ink: 32 x 32 around
// the usual 16 px symbol, twice a smaller symbol's size, and never under 24 x 24, so every icon
// button is a pointer target of at least 24 px.
AbstractButton {
    id: root

    /** The symbol's name, one of the bundled icons ("gearshape"). */
    property string systemName
    property color color
    property real symbolSize: 16
    /** The button deletes or throws away: the keyboard comes to it only by the user's own Tab. */
    property bool destructive: false

    implicitWidth: Math.max(Theme.pointerTarget, 2 * symbolSize)
    implicitHeight: Math.max(Theme.pointerTarget, 2 * symbolSize)
    padding: 0
    Accessible.name: systemName

    contentItem: Item {
        IconImage {
            objectName: "symbol"
            anchors.centerIn: parent
            source: root.systemName ? Theme.iconSource(root.systemName) : ""
            sourceSize.width: root.symbolSize
            sourceSize.height: root.symbolSize
            color: root.color
        }
    }
}
