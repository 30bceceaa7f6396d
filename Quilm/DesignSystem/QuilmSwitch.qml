import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Quilm.DesignSystem

// The window's one switch: a 30 by 16 track, filled with the accent while on and with the raised
// surface and a visible edge while off, a white knob, and the label (if any) after it, led by its
// symbol when one is given (icon.source, in icon.color).
Switch {
    id: control

    implicitWidth: leftPadding + indicator.implicitWidth + (text !== "" ? spacing + contentItem.implicitWidth : 0) + rightPadding
    implicitHeight: Math.max(indicator.implicitHeight, text !== "" ? contentItem.implicitHeight : 0) + topPadding + bottomPadding
    padding: 2
    spacing: Theme.spacingS

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 30
        implicitHeight: 16
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 8
        color: control.checked ? Theme.quilmAccentFill : Theme.quilmRaised
        border.width: 1
        border.color: control.checked ? Theme.quilmAccentFill : Theme.quilmSecondaryText
        opacity: control.enabled ? 1 : 0.5

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 12
            height: 12
            radius: 6
            color: "#ffffff"
            Behavior on x { enabled: !control.pressed; NumberAnimation { duration: 120 } }
        }
    }

    icon.width: 12
    icon.height: 12

    contentItem: Row {
        leftPadding: control.text !== "" ? control.indicator.width + control.spacing : 0
        spacing: 6
        visible: control.text !== ""
        IconImage {
            objectName: "switchIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: String(control.icon.source) !== ""
            source: control.icon.source
            sourceSize.width: control.icon.width
            sourceSize.height: control.icon.height
            color: control.icon.color
            opacity: control.enabled ? 1 : 0.5
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font: control.font
            color: control.enabled ? Theme.quilmPrimaryText : Theme.quilmTertiaryText
        }
    }
}
