pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem
import Quilm.Core

// Shown over the record page while a saved recording is transcribed again; the page supplies
// both numbers and takes the overlay away when the run ends.
Item {
    id: root

    /** The step under way and the number of steps. */
    property int current: 0
    property int total: 0

    implicitWidth: card.width
    implicitHeight: card.height

    // A soft shadow: a few dark, slightly larger rounded rectangles behind the card.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            anchors.centerIn: card
            width: card.width + 2 * (index + 1) * 2
            height: card.height + 2 * (index + 1) * 2
            radius: card.radius + (index + 1) * 2
            color: "black"
            opacity: 0.33 / (2 * (index + 2))
        }
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: column.implicitWidth + 40
        height: column.implicitHeight + 40
        radius: 12
        color: Qt.rgba(Theme.quilmSecondaryBackground.r, Theme.quilmSecondaryBackground.g,
                       Theme.quilmSecondaryBackground.b, 0.92)

        Column {
            id: column
            anchors.centerIn: parent
            spacing: 12

            BusyIndicator {
                objectName: "retranscriptionSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                running: true
                scale: 1.2
                // The default ink is dark and would vanish on the dark card.
                palette.dark: Theme.quilmSecondaryText
            }

            Text {
                objectName: "retranscriptionText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("retranscribing_progress").arg(Format.number(root.current)).arg(Format.number(root.total))
                font: QuilmTypography.caption
                color: Theme.quilmSecondaryText
            }
        }
    }
}
