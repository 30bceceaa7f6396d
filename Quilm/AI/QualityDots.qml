import QtQuick
import Quilm.DesignSystem

// A model's quality from 1 to 5 as five dots, the first `level` of them green.
Item {
    id: root

    property int level: 0

    implicitWidth: 50
    implicitHeight: 6

    Row {
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: 5
            Rectangle {
                required property int index
                objectName: "dot" + (index + 1)
                width: 6
                height: 6
                radius: 3
                color: index < root.level ? Theme.quilmSuccess : Qt.rgba(0.5, 0.5, 0.5, 0.2)
            }
        }
    }
}
