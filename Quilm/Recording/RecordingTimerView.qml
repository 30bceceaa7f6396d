pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Quilm.DesignSystem

// The elapsed time of the running or paused recording, behind a dot that says which of the two.
Control {
    id: root

    /** The time as the state machine formats it ("05:07", "1:00:00"); shown as it is. */
    property string formattedTime
    property bool isPaused: false

    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6

    background: Rectangle {
        radius: 8
        color: Qt.rgba(Theme.quilmSecondaryBackground.r, Theme.quilmSecondaryBackground.g,
                       Theme.quilmSecondaryBackground.b, 0.8)
    }

    contentItem: Row {
        spacing: 6

        Rectangle {
            objectName: "timerDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            // Same orange as the paused record button.
            color: root.isPaused ? Qt.rgba(1, 0.58, 0, 1)
                                 : Qt.rgba(Theme.quilmError.r, Theme.quilmError.g, Theme.quilmError.b, 0.8)
        }

        Text {
            objectName: "timerText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.formattedTime
            color: Theme.quilmPrimaryText
            // Fixed-width digits keep the label from jittering as the seconds tick.
            font.family: "monospace"
            font.pixelSize: 16
            font.weight: Font.Medium
        }
    }
}
