pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// A bare symbol button of the paused recording (save, discard). The whole 36 x 36 square takes
// clicks, not only the symbol's ink; the panel adds the tooltip.
AbstractButton {
    id: root

    /** The symbol's name, one of the bundled icons ("trash.fill"). */
    property string systemName
    property color color: Theme.quilmPrimaryText
    /** The button throws the recording away: the keyboard comes to it only by the user's own Tab. */
    property bool destructive: false

    implicitWidth: 36
    implicitHeight: 36
    padding: 0
    Accessible.name: systemName

    background: null
    contentItem: Item {
        IconImage {
            objectName: "actionSymbol"
            anchors.centerIn: parent
            source: root.systemName ? Theme.iconSource(root.systemName) : ""
            sourceSize.width: 18
            sourceSize.height: 18
            color: root.color
        }
    }
}
