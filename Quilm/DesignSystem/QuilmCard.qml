pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The card: padded content on the card fill, rounded, with a soft shadow below its outline.
Pane {
    id: root

    padding: Theme.cardPadding

    background: Item {
        // A few widening, faint outlines stand in for a blurred shadow (radius 4, 2 px down);
        // they follow the rounded outline, so the shadow never shows square corners.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                readonly property real spread: index + 1
                x: -spread
                y: 2 - spread
                width: parent.width + 2 * spread
                height: parent.height + 2 * spread
                radius: Theme.cornerRadius + spread
                color: Qt.rgba(0, 0, 0, 0.15 / 4)
            }
        }
        Rectangle {
            objectName: "cardFill"
            anchors.fill: parent
            radius: Theme.cornerRadius
            color: Theme.quilmCard
        }
    }
}
